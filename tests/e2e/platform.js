// The development platform for the window tests: started on a free loopback port with a manifest
// file of the test's own, driven through its operator endpoints, stopped by the test.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { devplatformBin, freshClient, waitFor } from './harness.js';

export const quietManifest = {
  latestVersion: '0.1.0',
  minVersion: '0.1.0',
  downloadUrl: '',
  notes: '',
  maintenance: false,
  announcement: '',
  heartbeatSec: 5,
};

// Serves the next manifest and waits until the page has applied it: the heartbeat or manifest tick
// delivers it at most 5 s later.
export async function serve(platform, client, m) {
  await client.countEvents('manifest-update');
  await platform.setManifest(m);
  await waitFor(
    async () => (await client.events('manifest-update')).some((p) => JSON.stringify(p) === JSON.stringify(m)),
    { what: 'the manifest to arrive', timeout: 15000 },
  );
}

export async function startPlatform({ manifest = quietManifest, autoApprove = false } = {}) {
  if (!fs.existsSync(devplatformBin)) throw new Error(`development platform missing: ${devplatformBin}`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-platform-'));
  const manifestFile = path.join(folder, 'manifest.json');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest));

  const args = ['--port', '0', '--manifest', manifestFile];
  if (autoApprove) args.push('--auto-approve');
  const child = spawn(devplatformBin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));

  const lines = readline.createInterface({ input: child.stdout });
  const apiBase = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the development platform did not start')), 10000);
    child.once('exit', (code) => reject(new Error(`the development platform exited (${code}): ${stderr}`)));
    lines.on('line', (line) => {
      const match = line.match(/^listening on (http:\/\/127\.0\.0\.1:\d+\/api)$/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  }).catch((err) => {
    child.kill('SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
    throw err;
  });
  const origin = new URL(apiBase).origin;

  const post = async (route, body) => {
    const res = await fetch(origin + route, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${route}: ${res.status} ${text}`);
    return JSON.parse(text);
  };

  return {
    apiBase,
    demo: { username: 'demo', password: 'demo123', typedUsername: 'DEMO' },
    // Puts every member of `m` in force.
    setManifest: (m) => post('/dev/manifest', m),
    revokeAll: () => post('/dev/revoke', {}),
    // A stored login of the demo account, as the client would write it.
    async session() {
      const answer = await post('/api/auth/login', { username: 'demo', password: 'demo123' });
      return { access_token: answer.accessToken, username: answer.user.username, role: answer.user.role };
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        await new Promise((resolve) => {
          const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
          child.once('exit', () => {
            clearTimeout(timer);
            resolve();
          });
          child.kill('SIGTERM');
        });
      }
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// A stand-in platform on a free loopback port, for answers the development platform does not give:
// registration answers carry `message` (names starting with "now" are approved at once), and
// sign-in and registration answers wait while the gate is held. Counts the calls it receives.
export async function startStandInPlatform({ message = '' } = {}) {
  let release = () => {};
  let gate = Promise.resolve();
  const calls = { login: 0, register: 0 };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      res.setHeader('content-type', 'application/json');
      if (req.method === 'GET' && req.url === '/api/client/manifest') {
        res.end(JSON.stringify(quietManifest));
      } else if (req.method === 'POST' && req.url === '/api/auth/login') {
        calls.login++;
        await gate;
        res.statusCode = 401;
        res.end(JSON.stringify({ message: 'refused' }));
      } else if (req.method === 'POST' && req.url === '/api/auth/register') {
        calls.register++;
        await gate;
        const { username } = JSON.parse(body);
        const now = username.startsWith('now');
        res.end(JSON.stringify({ ok: true, status: now ? 'active' : 'pending', autoApproved: now, message }));
      } else {
        res.statusCode = 404;
        res.end(JSON.stringify({ message: 'not here' }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    apiBase: `http://127.0.0.1:${server.address().port}/api`,
    calls,
    hold() {
      gate = new Promise((resolve) => (release = resolve));
    },
    release: () => release(),
    stop: () =>
      new Promise((resolve) => {
        release();
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// A development platform and a fresh client window pointed at it, both stopped when the test ends.
// session: a stored login to start with, or a function of the platform that makes one.
export async function startWithClient(t, { manifest, autoApprove, session } = {}) {
  const platform = await startPlatform({ manifest, autoApprove });
  t.after(() => platform.stop());
  const stored = typeof session === 'function' ? await session(platform) : session;
  const client = await freshClient({ apiBase: platform.apiBase, session: stored });
  t.after(() => client.stop());
  return { platform, client };
}
