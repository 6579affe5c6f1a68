// The window tests' Windows start: the Windows build (ORVANE_WINDOWS_BUILD, default build-windows/)
// runs under Wine in the prefix WINEPREFIX names, with the runtime double beside it, its DevTools
// relay and Chromium behind it, and ChromeDriver attached to that Chromium
// (tests/e2e/run-windows.sh sets this up).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Capabilities } from 'selenium-webdriver';
import { readRecord, startRelay } from '../windows/runtime/devtools_relay.js';
import { openSession, repoRoot, sleep, startDriver, stopProcess, waitFor } from './common.js';

const windowsBuild = path.resolve(repoRoot, process.env.ORVANE_WINDOWS_BUILD ?? 'build-windows');
export const windowsClientBin = path.join(windowsBuild, 'orvane.exe');
const runtimeDouble = path.join(windowsBuild, 'tests/runtime-double/WebView2Loader.dll');
const chromedriverBin = process.env.CHROMEDRIVER ?? '/usr/bin/chromedriver';
const pageOrigin = 'https://app.orvane.invalid';

// The prefix's roaming application-data folder (C:\users\<name>\AppData\Roaming).
export function wineAppData() {
  const prefix = process.env.WINEPREFIX;
  if (!prefix) throw new Error('ORVANE_E2E_SYSTEM=windows needs WINEPREFIX: run tests/e2e/run-windows.sh');
  const users = path.join(prefix, 'drive_c/users');
  const user = fs.readdirSync(users).find((name) => name !== 'Public');
  if (!user) throw new Error(`no user folder in ${users}`);
  return path.join(users, user, 'AppData/Roaming');
}

// The folder the Windows program runs from, the runtime double beside it.
function appFolder(dirs, bin) {
  const folder = path.join(dirs.root, 'app');
  if (!fs.existsSync(folder)) {
    if (!fs.existsSync(runtimeDouble)) throw new Error(`runtime double missing: ${runtimeDouble}`);
    fs.mkdirSync(folder);
    fs.copyFileSync(bin, path.join(folder, 'orvane.exe'));
    fs.copyFileSync(runtimeDouble, path.join(folder, 'WebView2Loader.dll'));
  }
  return folder;
}

// Starts a copy of the program with no driver, as a user would; answers its process.
export function spawnWindowsClient(dirs, env, stdio) {
  return spawn('wine', ['orvane.exe'], { cwd: appFolder(dirs, windowsClientBin), env, stdio });
}

// Starts the program in `env` with a relay of its own, waits for its page, and attaches ChromeDriver
// to the relay's Chromium. Answers the WebDriver session, the driver's process and the run, which
// stopWindowsClient() ends.
export async function startWindowsClient(dirs, bin, env) {
  const folder = appFolder(dirs, bin);
  const relay = await startRelay({ lifetime: 900 });
  const run = { relay, output: '', exitCode: undefined, record: path.join(dirs.root, 'runtime-record.jsonl') };
  run.process = spawn('wine', ['orvane.exe'], {
    cwd: folder,
    env: { ...env, ORVANE_RUNTIME_RELAY: String(relay.port), ORVANE_RUNTIME_RECORD: run.record },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  run.process.stdout.on('data', (chunk) => (run.output += chunk));
  run.process.stderr.on('data', (chunk) => (run.output += chunk));
  run.exit = new Promise((resolve) =>
    run.process.on('exit', (code, signal) => {
      run.exitCode = signal ?? code;
      resolve(run.exitCode);
    }),
  );
  let driver;
  try {
    const shown = await waitFor(
      async () => {
        if (run.exitCode !== undefined) return 'ended';
        const { result } = await relay.cdp.send('Runtime.evaluate', {
          expression: '[location.href, document.readyState].join(" ")',
          returnByValue: true,
        });
        return result.value === `${pageOrigin}/index.html complete` && 'shown';
      },
      { what: 'the page in orvane.exe', timeout: 30000 },
    );
    if (shown === 'ended') throw new Error(`orvane.exe ended with ${run.exitCode} before its page was up`);

    // Bounded like the relay, so that a run cut short leaves no driver listening.
    driver = await startDriver('ChromeDriver', 'timeout', ['900', chromedriverBin]);
    const session = await openSession(
      driver.url,
      new Capabilities({
        browserName: 'chrome',
        'goog:chromeOptions': { debuggerAddress: `127.0.0.1:${relay.debuggingPort}` },
      }),
    );
    return { session, driverProcess: driver.process, run };
  } catch (err) {
    if (driver) await stopProcess(driver.process);
    await endRun(run);
    throw new Error(`${err.message}\n${run.output}\n${driver?.log() ?? ''}`);
  }
}

// Closes the program's window as its close button would and waits for the program to end (or kills
// it); stops the relay and Chromium. Answers the program's exit.
async function endRun(run) {
  if (run.exitCode === undefined && run.relay.connected() && !run.relay.disconnected()) {
    await Promise.race([run.relay.hostWindow('close'), sleep(5000)]);
  }
  let timer;
  const code = await Promise.race([
    run.exit,
    new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), 10000))),
  ]);
  clearTimeout(timer);
  if (code === 'still running') run.process.kill('SIGKILL');
  // Wine's helper processes inherit the program's output and keep it open past its end.
  run.process.stdout.destroy();
  run.process.stderr.destroy();
  await run.relay.stop();
  return code;
}

// Ends the run and its driver; what the runtime double saw the program do against the runtime's
// contract fails the test.
export async function stopWindowsClient(run, driverProcess) {
  const code = await endRun(run);
  await stopProcess(driverProcess);
  const breaches = readRecord(run.record).filter(
    (event) =>
      event.event === 'violation' ||
      event.event === 'unimplemented' ||
      (event.event === 'references' && event.left.length > 0),
  );
  if (breaches.length > 0) {
    throw new Error(`orvane.exe (ended with ${code}) broke the runtime's contract: ${JSON.stringify(breaches)}`);
  }
}
