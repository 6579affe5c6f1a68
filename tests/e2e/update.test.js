// The update action's answers in the real window: "已是最新" when the update host offers nothing;
// on Linux "重启生效…" after a signed package replaced the executable, on Windows the signed setup
// program started with the update's arguments as the client ends. Needs a client built for the
// development update host: the dev-update preset on Linux, windows-dev-update on Windows
// (ORVANE_DEV_UPDATE_BIN names another), whose update endpoint is a loopback address and whose keys
// lie beside it in update-keys/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { freshClient, onWindows, repoRoot, waitFor } from './harness.js';
import { quietManifest, startPlatform } from './platform.js';

const devUpdateBin = path.resolve(
  repoRoot,
  process.env.ORVANE_DEV_UPDATE_BIN ?? (onWindows ? 'build-windows-dev-update/orvane.exe' : 'build-dev-update/orvane'),
);
const keys = path.join(path.dirname(devUpdateBin), 'update-keys');
const publishScript = path.join(repoRoot, 'tools/devplatform/make-update-keys.sh');
// The NSIS setup program's stand-in, which writes its command line to ORVANE_RECORD_FILE.
const setupStandIn = path.resolve(
  repoRoot,
  process.env.ORVANE_WINDOWS_BUILD ?? 'build-windows',
  'tests/record-command-line.exe',
);
const skip = fs.existsSync(devUpdateBin)
  ? false
  : `no client built for the development update host at ${devUpdateBin} (cmake --preset ${
      onWindows ? 'windows-dev-update' : 'dev-update'
    })`;

function updateEndpoint() {
  const cache = fs.readFileSync(path.join(path.dirname(devUpdateBin), 'CMakeCache.txt'), 'utf8');
  return new URL(cache.match(/^ORVANE_UPDATE_ENDPOINT:[A-Z]+=(.*)$/m)[1]);
}

// The update host at the build's endpoint: root/latest.json with "{{origin}}" filled in, or 204;
// root/<name> for the packages.
async function startUpdateHost(root) {
  const endpoint = updateEndpoint();
  const origin = endpoint.origin;
  const server = https.createServer(
    { cert: fs.readFileSync(path.join(keys, 'server.pem')), key: fs.readFileSync(path.join(keys, 'server.key')) },
    (req, res) => {
      const name = req.url === endpoint.pathname ? 'latest.json' : req.url.replace(/^\/download\//, '');
      const file = path.join(root, path.basename(name));
      if (!fs.existsSync(file)) {
        res.writeHead(name === 'latest.json' ? 204 : 404);
        return res.end();
      }
      let body = fs.readFileSync(file);
      if (name === 'latest.json') body = body.toString().replaceAll('{{origin}}', origin);
      res.writeHead(200, { 'content-type': name === 'latest.json' ? 'application/json' : 'application/octet-stream' });
      res.end(body);
    },
  );
  await new Promise((resolve, reject) => {
    server.once('error', (err) => reject(new Error(`update host on ${origin}: ${err.message}`)));
    server.listen(Number(endpoint.port), '127.0.0.1', resolve);
  });
  return () =>
    new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    });
}

// A private copy of the client, since a successful update replaces the running executable. (The
// Windows program always runs from a copy of its own.)
function copyClient(folder) {
  if (onWindows) return devUpdateBin;
  const copy = path.join(folder, 'orvane');
  fs.copyFileSync(devUpdateBin, copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

// Opens the update-required overlay and waits for the first tick, after which no manifest comes
// for an hour, so nothing rewrites the button while the test looks at it.
async function clientUnderOverlay(platform, bin, env) {
  const client = await freshClient({ apiBase: platform.apiBase, bin, env });
  await client.countEvents('manifest-update');
  await waitFor(async () => (await client.events('manifest-update')).length === 1, {
    what: 'the first tick',
    timeout: 15000,
  });
  assert.equal(await client.text('overlay-btn'), '立即更新');
  return client;
}

test('the update action against the development update host', { skip }, async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-update-e2e-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const root = path.join(folder, 'host');
  fs.mkdirSync(root);
  const stopHost = await startUpdateHost(root);
  t.after(stopHost);
  const required = { ...quietManifest, minVersion: '0.2.0', latestVersion: '0.2.0', heartbeatSec: 3600 };
  const platform = await startPlatform({ manifest: required });
  t.after(() => platform.stop());

  await t.test('nothing newer offered: "已是最新" on a disabled button', async (t) => {
    const client = await clientUnderOverlay(platform, copyClient(folder));
    t.after(() => client.stop());
    await client.click('overlay-btn');
    await client.waitForText('overlay-btn', '已是最新', 30000);
    assert.equal((await client.elements('overlay-btn'))['overlay-btn'].disabled, true);
    assert.deepEqual(await client.style('overlay-btn', 'opacity'), { opacity: '0.6' });
  });

  await t.test('a signed newer package replaces the executable: "重启生效…"', { skip: onWindows }, async (t) => {
    const bin = copyClient(folder);
    const client = await clientUnderOverlay(platform, bin);
    t.after(() => client.stop());
    const packageFile = path.join(folder, 'package');
    fs.copyFileSync('/bin/true', packageFile);
    execFileSync(publishScript, ['publish', keys, root, packageFile, '0.2.0'], { stdio: 'ignore' });

    await client.click('overlay-btn');
    await client.waitForText('overlay-btn', '重启生效…', 30000);
    assert.equal((await client.elements('overlay-btn'))['overlay-btn'].disabled, true);
    assert.ok(fs.readFileSync(bin).equals(fs.readFileSync('/bin/true')), 'the executable was replaced');
    await client.screenshot('overlay-update-installed');
  });

  await t.test(
    'a signed newer setup program starts with the update arguments as the client ends',
    {
      skip: !onWindows,
    },
    async (t) => {
      const record = path.join(folder, 'record');
      const client = await clientUnderOverlay(platform, devUpdateBin, {
        ORVANE_RECORD_FILE: execFileSync('winepath', ['-w', record], { encoding: 'utf8' }).trim(),
      });
      t.after(() => client.stop());
      execFileSync(publishScript, ['publish', keys, root, setupStandIn, '0.2.0'], { stdio: 'ignore' });

      await client.click('overlay-btn');
      let timer;
      const code = await Promise.race([
        client.windowsRun.exit,
        new Promise((resolve) => (timer = setTimeout(resolve, 30000, 'still running after 30 s'))),
      ]);
      clearTimeout(timer);
      assert.equal(code, 0);
      await waitFor(() => fs.existsSync(record), { what: 'the setup program to start' });
      assert.match(fs.readFileSync(record, 'utf8'), /\\setup\.exe"? \/P \/R \/UPDATE \/ARGS$/);
    },
  );
});
