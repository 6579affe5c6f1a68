// The Windows program's host of the web view, under Wine, with the runtime double beside it and
// Chromium behind the relay: the page served from memory, the bridge and its answers, the
// navigation, window and permission policies, the settings, the bounds following the window, the
// process failures, and Close with no reference left over.
//
//   node --test tests/windows/runtime/host.test.js
//
// Needs the Windows build (build-windows/, or ORVANE_WINDOWS_BUILD), Wine, Xvfb, Debian's Chromium
// and npm ci.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By } from 'selenium-webdriver';
import chrome from 'selenium-webdriver/chrome.js';
import { readRecord, startRelay } from './devtools_relay.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = path.resolve(repoRoot, process.env.ORVANE_WINDOWS_BUILD ?? 'build-windows');
const program = path.join(build, 'orvane.exe');
const double = path.join(build, 'tests/runtime-double/WebView2Loader.dll');
const origin = 'https://app.orvane.invalid';
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const chromedriver = process.env.CHROMEDRIVER ?? '/usr/bin/chromedriver';

async function waitFor(probe, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// An X server of the file's own, its screen taller than the window at 150% (Wine's null driver
// has a screen of 1024×768, which would cut the window short), gone when the tests end.
async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x2100x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  process.on('exit', () => xvfb.kill());
  let number = '';
  xvfb.stdio[3].on('data', (chunk) => (number += chunk));
  await waitFor(() => number.includes('\n') || xvfb.exitCode !== null, 'Xvfb');
  if (!number.includes('\n')) throw new Error(`Xvfb ended with ${xvfb.exitCode}`);
  return { name: `:${number.trim()}`, stop: () => xvfb.kill() };
}
const display = await startDisplay();
after(() => display.stop());

// A Wine prefix of its own, its windows on that X server.
function makePrefix(dir) {
  const prefix = path.join(dir, 'prefix');
  fs.mkdirSync(prefix);
  fs.writeFileSync(
    path.join(prefix, 'user.reg'),
    [
      'WINE REGISTRY Version 2',
      ';; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000',
      '',
      '[Software\\\\Wine\\\\Drivers] 1700000000',
      '"Graphics"="x11"',
      '',
    ].join('\n'),
  );
  const env = {
    ...process.env,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    DISPLAY: display.name,
  };
  // The server stays for the prefix's life; its output is not waited for.
  spawnSync('wineserver', ['-p'], { env, stdio: 'ignore' });
  spawnSync('wine', ['wineboot', '--init'], { env, stdio: 'ignore' });
  return env;
}

// orvane.exe started under Wine beside the double, with the relay and Chromium behind it.
class HostRun {
  output = '';

  async start() {
    // A platform that takes connections and never answers: a call to it stays out until
    // hangUp() ends them.
    this.held = new Set();
    this.connections = 0;
    this.platform = net.createServer((socket) => {
      this.connections += 1;
      this.held.add(socket);
      socket.on('close', () => this.held.delete(socket));
      socket.on('error', () => {});
    });
    this.platform.listen(0, '127.0.0.1');
    await once(this.platform, 'listening');
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-host-'));
    const app = path.join(this.dir, 'app');
    fs.mkdirSync(app);
    fs.copyFileSync(program, path.join(app, 'orvane.exe'));
    fs.copyFileSync(double, path.join(app, 'WebView2Loader.dll'));
    this.wineEnv = makePrefix(this.dir);
    this.relay = await startRelay({ lifetime: 300 });
    this.client = spawn('wine', ['orvane.exe'], {
      cwd: app,
      env: {
        ...this.wineEnv,
        ORVANE_RUNTIME_RELAY: String(this.relay.port),
        ORVANE_RUNTIME_RECORD: this.recordFile(),
        PLATFORM_API_BASE: `http://127.0.0.1:${this.platform.address().port}`,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.client.stdout.on('data', (chunk) => (this.output += chunk));
    this.client.stderr.on('data', (chunk) => (this.output += chunk));
    this.exitCode = undefined;
    this.exit = new Promise((resolve) =>
      this.client.on('exit', (code) => {
        this.exitCode = code;
        resolve(code);
      }),
    );
    await waitFor(async () => {
      if (this.exitCode !== undefined) {
        throw new Error(`orvane.exe ended with ${this.exitCode} before its page was up: ${this.output}`);
      }
      return (
        (await this.evaluate('[location.href, document.readyState].join(" ")')) === `${origin}/index.html complete`
      );
    }, 'the page');
  }

  hangUp() {
    for (const socket of this.held) socket.destroy();
  }

  async stop() {
    this.platform?.close();
    this.hangUp();
    // Wine's helper processes inherit the program's output and keep it open past its end.
    this.client?.stdout.destroy();
    this.client?.stderr.destroy();
    await this.relay?.stop();
    if (this.wineEnv) {
      spawnSync('wineserver', ['-k'], { env: this.wineEnv, stdio: 'ignore' });
      spawnSync('wineserver', ['-w'], { env: this.wineEnv, stdio: 'ignore' });
    }
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  recordFile() {
    return path.join(this.dir, 'record.jsonl');
  }

  // The double's record so far, one object a line.
  record() {
    return readRecord(this.recordFile());
  }

  async evaluate(expression, { userGesture = false } = {}) {
    const { result, exceptionDetails } = await this.relay.cdp.send('Runtime.evaluate', {
      expression,
      userGesture,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
    return result.value;
  }

  // The program's exit code, or 'still running' after twenty seconds.
  async ended() {
    let timer;
    const code = await Promise.race([
      this.exit,
      new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), 20000))),
    ]);
    clearTimeout(timer);
    return code;
  }
}

// Close came once, no breach was recorded and no reference was left after Close or at exit.
function assertClosedCleanly(events) {
  assert.equal(events.filter((event) => event.event === 'close').length, 1);
  assert.deepEqual(
    events.filter((event) => event.event === 'violation' || event.event === 'unimplemented'),
    [],
  );
  assert.deepEqual(
    events.filter((event) => event.event === 'references').map(({ when, left }) => [when, left]),
    [
      ['after close', []],
      ['exit', []],
    ],
  );
}

describe('the Windows host over the runtime double', { timeout: 120000 }, () => {
  const run = new HostRun();
  const record = () => run.record();
  const evaluate = (...args) => run.evaluate(...args);
  let relay;

  before(async () => {
    await run.start();
    relay = run.relay;
  });
  after(() => run.stop());

  it('puts the settings it means and no others, before the page loads', () => {
    const events = record();
    const settings = events.filter((event) => event.event === 'setting').map(({ name, value }) => [name, value]);
    // A release build: no developer tools; the context menu stays at the runtime's default.
    assert.deepEqual(settings, [
      ['IsWebMessageEnabled', true],
      ['AreHostObjectsAllowed', false],
      ['AreDevToolsEnabled', false],
    ]);
    assert.deepEqual(
      events.filter((event) => event.event === 'filter').map(({ uri, context }) => [uri, context]),
      [[`${origin}/*`, 0]],
    );
    const order = events.map((event) => event.event);
    assert.ok(order.indexOf('script') < order.indexOf('navigate'), 'the bridge is in place first');
  });

  it('serves the page and its assets through WebResourceRequested, and 404 for what it lacks', async () => {
    assert.equal(await evaluate('location.href'), `${origin}/index.html`);
    assert.equal(await evaluate('document.title'), 'Orvane 智能终端');
    assert.deepEqual(
      await evaluate("['username', 'password', 'login-btn'].map((id) => !!document.getElementById(id))"),
      [true, true, true],
    );
    const responses = record().filter((event) => event.event === 'response');
    const index = responses.find((event) => event.uri === `${origin}/index.html`);
    assert.equal(index.status, 200);
    assert.equal(index.headers, 'Content-Type: text/html');
    assert.ok(index.length > 0);
    for (const asset of responses.filter((event) => event.uri.includes('/assets/'))) {
      assert.equal(asset.status, 200, asset.uri);
      assert.match(asset.headers, /^Content-Type: text\/(css|javascript)$/, asset.uri);
    }
    // The modules the page imports by their own names arrive byte for byte as they are in web/.
    for (const name of ['native.js', 'forms.js', 'versions.js', 'manifest.js']) {
      const served = await evaluate(
        `fetch('${origin}/assets/${name}').then((r) => r.arrayBuffer()).then((b) => [...new Uint8Array(b)])`,
      );
      assert.deepEqual(Buffer.from(served), fs.readFileSync(path.join(repoRoot, 'web', name)), name);
    }
    const missing = await evaluate(`fetch('${origin}/no-such-file.txt').then((r) => [r.status, r.statusText])`);
    assert.deepEqual(missing, [404, 'Not Found']);
  });

  it('answers a bridge call', async () => {
    const state = await evaluate("window.orvane.invoke('get_state')");
    assert.deepEqual(state, { logged_in: false, username: null, role: null, version: '0.1.0' });
  });

  it('answers a call only to the document that made it', async () => {
    const posted = (since) =>
      record()
        .slice(since)
        .filter((event) => event.event === 'post')
        .map((event) => JSON.parse(event.data));
    // Signs in against the platform that never answers; resolves with the call's id once its
    // request is out.
    const loginOut = async () => {
      const since = record().length;
      const connections = run.connections;
      await evaluate("window.orvane.invoke('login', { username: 'u', password: 'p' }).catch(() => {}); true");
      const call = await waitFor(
        () =>
          record()
            .slice(since)
            .filter((event) => event.event === 'message')
            .map((event) => JSON.parse(JSON.parse(event.json)))
            .find((message) => message.name === 'login'),
        'the login call',
      );
      await waitFor(() => run.connections > connections, 'the login request');
      return call.id;
    };

    // Left in place, the document gets its (failed) login's answer once the platform hangs up.
    let since = record().length;
    const first = await loginOut();
    run.hangUp();
    await waitFor(() => posted(since).some((message) => message.id === first), 'the answer');

    // Reloaded while the call is out, the new document must not get it. Its own calls (the
    // manifest on load) are answered.
    since = record().length;
    const second = await loginOut();
    const connections = run.connections;
    await evaluate('location.reload(); true');
    await waitFor(
      () =>
        record()
          .slice(since)
          .some((event) => event.event === 'navigation'),
      'the reload',
    );
    const reloaded = record().length;
    await waitFor(() => run.connections > connections, "the new document's own request");
    run.hangUp();
    await waitFor(() => posted(reloaded).some((message) => message.id !== undefined), "the new document's answer");
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(
      posted(reloaded).filter((message) => message.id === second),
      [],
    );
  });

  it('ignores a message of another type or from another origin', async () => {
    const call = (id) => JSON.stringify({ id, name: 'get_state', args: {} });
    const answered = (id) => record().some((event) => event.event === 'post' && JSON.parse(event.data).id === id);
    const received = (json) => record().filter((event) => event.event === 'message' && event.json === json).length;

    // An object, not the call's text.
    await evaluate(`window.chrome.webview.postMessage(${call(424242)}); true`);
    await waitFor(() => received(call(424242)) === 1, 'the object message');
    relay.webMessage({
      source: 'https://elsewhere.example/',
      json: JSON.stringify(call(434343)),
      string: call(434343),
    });
    // The same from the page's own origin is answered: the two above have had their time.
    relay.webMessage({ source: `${origin}/index.html`, json: JSON.stringify(call(434344)), string: call(434344) });
    await waitFor(() => answered(434344), 'the answer from the own origin');
    assert.equal(received(JSON.stringify(call(434343))), 1);
    assert.equal(answered(424242), false);
    assert.equal(answered(434343), false);
  });

  it('denies permission requests', async () => {
    const COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2;
    const COREWEBVIEW2_PERMISSION_STATE_DENY = 2;
    const answer = await relay.requestPermission({
      uri: `${origin}/index.html`,
      kind: COREWEBVIEW2_PERMISSION_KIND_CAMERA,
    });
    assert.equal(answer.state, COREWEBVIEW2_PERMISSION_STATE_DENY);
  });

  it('lets ChromeDriver attach to the page', async () => {
    const options = new chrome.Options().debuggerAddress(`127.0.0.1:${relay.debuggingPort}`);
    // Named, so that Selenium looks for no browser or driver of its own.
    options.setChromeBinaryPath(chromium);
    const driver = await new Builder()
      .forBrowser('chrome')
      .setChromeOptions(options)
      .setChromeService(new chrome.ServiceBuilder(chromedriver).setPort(0))
      .build();
    try {
      assert.equal(await driver.getTitle(), 'Orvane 智能终端');
      assert.equal(await driver.findElement(By.id('username')).getTagName(), 'input');
    } finally {
      await driver.quit();
    }
  });

  it('cancels a navigation to another origin and keeps the page', async () => {
    await evaluate('window.__kept = true');
    await evaluate("location.href = 'https://example.com/'");
    await waitFor(
      () => record().find((event) => event.event === 'navigation' && event.uri === 'https://example.com/'),
      'the navigation',
    );
    const navigation = record().find((event) => event.event === 'navigation' && event.uri === 'https://example.com/');
    assert.equal(navigation.cancel, true);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await evaluate('location.href'), `${origin}/index.html`);
    assert.equal(await evaluate('window.__kept'), true);
  });

  it('cancels a frame navigation to another origin', async () => {
    await evaluate(`(() => {
      const frame = document.createElement('iframe');
      frame.src = 'https://example.com/framed';
      document.body.append(frame);
      return true;
    })()`);
    const framed = await waitFor(
      () => record().find((event) => event.event === 'navigation' && event.uri === 'https://example.com/framed'),
      'FrameNavigationStarting',
    );
    assert.deepEqual([framed.frame, framed.cancel], [true, true]);
    assert.equal(await evaluate('location.href'), `${origin}/index.html`);
  });

  it('hides the view when minimised and fits it to the client area on every resize', async () => {
    const since = record().length;
    const lastBounds = () =>
      record()
        .filter((event) => event.event === 'bounds')
        .at(-1);
    const lastVisible = () =>
      record()
        .filter((event) => event.event === 'visible')
        .at(-1);

    await relay.hostWindow('minimize');
    await waitFor(() => lastVisible()?.window.minimized, 'the minimised window');
    assert.equal(lastVisible().value, false);

    await relay.hostWindow('restore');
    await waitFor(() => lastVisible()?.value, 'the restored window');
    assert.deepEqual(lastBounds().bounds, lastBounds().client);

    const sized = await relay.hostWindow('size', { width: 700, height: 900 });
    const [width, height] = sized.window.client;
    assert.deepEqual(lastBounds().bounds, [0, 0, width, height]);
    assert.deepEqual(await evaluate('[window.innerWidth, window.innerHeight]'), [width, height]);

    // The window moved to a monitor at 144 dpi takes the rectangle Windows suggests: the
    // configured 420×660 at 150%.
    await relay.hostWindow('dpi', { dpi: 144, width: 630, height: 990 });
    assert.deepEqual(lastBounds().bounds, [0, 0, 630, 990]);
    assert.deepEqual(lastBounds().bounds, lastBounds().client);

    // Every bounds put matched the client area of its moment; a minimised window got none.
    for (const event of record().slice(since)) {
      if (event.event === 'bounds') assert.deepEqual(event.bounds, event.client);
      if (event.event === 'bounds') assert.equal(event.window.minimized, false);
    }
  });

  it('opens no new window', async () => {
    const pages = async () =>
      (await relay.cdp.send('Target.getTargets')).targetInfos.filter((target) => target.type === 'page').length;
    // As a click would: without one, Chromium blocks the pop-up itself.
    await evaluate(`window.open('${origin}/index.html'); true`, { userGesture: true });
    await waitFor(() => record().find((event) => event.event === 'new-window'), 'NewWindowRequested');
    assert.deepEqual(
      record()
        .filter((event) => event.event === 'new-window')
        .map(({ handled }) => handled),
      [true],
    );
    await waitFor(async () => (await pages()) === 1, 'the new window closed');
  });

  it('reloads the page when its renderer has crashed', async () => {
    await evaluate('window.__beforeCrash = true');
    await relay.cdp.send('Page.crash').catch(() => {});
    await waitFor(() => record().find((event) => event.event === 'reload'), 'the reload');
    const failed = record().filter((event) => event.event === 'process-failed');
    assert.deepEqual(
      failed.map(({ kind }) => kind),
      [1], // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
    );
    await waitFor(
      async () =>
        (await evaluate('[location.href, document.readyState].join(" ")').catch(() => '')) ===
        `${origin}/index.html complete`,
      'the page again',
    );
    assert.equal(await evaluate('window.__beforeCrash'), undefined);
    assert.equal((await evaluate("window.orvane.invoke('get_state')")).version, '0.1.0');
  });

  it('closes the web view once, while its window exists, and holds no reference after', async () => {
    await relay.hostWindow('close');
    assert.equal(await run.ended(), 0, run.output);
    assertClosedCleanly(record());
  });
});

describe('the Windows host when the browser process ends', { timeout: 120000 }, () => {
  const run = new HostRun();
  before(() => run.start());
  after(() => run.stop());

  it('closes its web view, says why and ends with 101', async () => {
    run.relay.endBrowser();
    assert.equal(await run.ended(), 101, run.output);
    assert.match(run.output, /the Edge web view's browser process ended/);
    const events = run.record();
    assert.deepEqual(
      events.filter((event) => event.event === 'process-failed').map(({ kind }) => kind),
      [0], // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
    );
    assertClosedCleanly(events);
  });
});
