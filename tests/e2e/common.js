// What the harness and its Windows start share: the repository's root, polling, free ports, helper
// processes, and a WebDriver session on the client's page.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until `probe` answers something truthy; answers that value.
export async function waitFor(probe, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Ends a child process with `signal`, and with SIGKILL if it is still there 5 s later.
export function stopProcess(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal);
  });
}

// Starts a WebDriver server (`name` for messages) as `command` with `args` followed by --port, and
// waits until it answers. Answers its process, its address and what it has written to stderr so far.
export async function startDriver(name, command, args, env = process.env) {
  const port = await freePort();
  const child = spawn(command, [...args, `--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  const driver = { process: child, url: `http://127.0.0.1:${port}`, log: () => log };
  try {
    await waitFor(() => fetch(`${driver.url}/status`).then((r) => r.ok), { what: name, timeout: 15000 });
  } catch (err) {
    await stopProcess(child);
    throw new Error(`${err.message}\n${log}`);
  }
  return driver;
}

// A session of the driver at `url`, once the client's page has loaded and its bridge is up.
export async function openSession(url, capabilities) {
  const session = WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  await session.getSession();
  await waitFor(() => session.executeScript('return document.readyState === "complete" && !!window.orvane'), {
    what: 'the page to load',
    timeout: 15000,
  });
  return session;
}
