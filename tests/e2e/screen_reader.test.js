// What a screen reader hears of the window: the client runs with the accessibility bus of a D-Bus
// session of its own, and its tree there is read as a reader reads it (AT-SPI, through pyatspi).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { By, Key } from 'selenium-webdriver';
import { clientPids, freshClient, onWayland, onWindows, repoRoot, waitFor } from './harness.js';
import { quietManifest, serve, startPlatform, startStandInPlatform } from './platform.js';

const probeScript = path.join(repoRoot, 'tests/e2e/atspi_tree.py');
const launcherBin = '/usr/libexec/at-spi-bus-launcher';
// Every process of the bus ends by itself by then, even if the test is cut short.
const lifetime = '600';

// Only the accessibility bus's launcher on it: nothing else of the desktop is started on demand.
const sessionConfig = (folder) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// Processes that were started on the session at `address` (the bus's own helpers inherit it).
function sessionPids(address) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`DBUS_SESSION_BUS_ADDRESS=${address}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids.filter((pid) => {
    try {
      return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
    } catch {
      return false;
    }
  });
}

// A D-Bus session with the accessibility bus up on it; stop() ends every process it started.
async function startAccessibilityBus() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-a11y-'));
  const config = path.join(folder, 'session.conf');
  fs.writeFileSync(config, sessionConfig(folder));
  fs.mkdirSync(path.join(folder, 'runtime'), { mode: 0o700 });
  const daemon = spawn(
    'timeout',
    [lifetime, 'dbus-daemon', `--config-file=${config}`, '--nofork', '--print-address=1'],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let log = '';
  daemon.stderr.on('data', (chunk) => (log += chunk));
  let launcher;
  let address;
  const bus = {
    env: {},
    async stop() {
      for (const child of [launcher, daemon]) if (child && child.exitCode === null) child.kill('SIGTERM');
      if (address) {
        await waitFor(() => sessionPids(address).length === 0, { what: 'the bus to end', timeout: 10000 }).catch(() =>
          sessionPids(address).forEach((pid) => process.kill(pid, 'SIGKILL')),
        );
      }
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  try {
    address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`dbus-daemon did not start: ${log}`)), 10000);
      daemon.once('exit', (code) => reject(new Error(`dbus-daemon exited (${code}): ${log}`)));
      readline.createInterface({ input: daemon.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
    });
    // Without a display the launcher leaves no address on the X server's root window, so that
    // the client finds the bus through the session, as on a Wayland desktop.
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: path.join(folder, 'runtime') };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    launcher = spawn('timeout', [lifetime, launcherBin, '--launch-immediately'], { env, stdio: 'ignore' });
    await waitFor(
      () =>
        call(address, 'dbus-send', [
          '--session',
          '--print-reply',
          '--dest=org.a11y.Bus',
          '/org/a11y/bus',
          'org.a11y.Bus.GetAddress',
        ]),
      {
        what: 'the accessibility bus',
        timeout: 10000,
      },
    );
    bus.address = address;
    // NO_AT_BRIDGE, which the other window tests set, is dropped: undefined leaves it out.
    bus.env = { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: undefined };
    return bus;
  } catch (err) {
    await bus.stop();
    throw err;
  }
}

function call(address, bin, args) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
    delete env.DISPLAY;
    execFile(bin, args, { env, timeout: 20000, maxBuffer: 16 * 1024 * 1024 }, (err, stdout, stderr) =>
      err ? reject(new Error(`${bin}: ${err.message} ${stderr}`)) : resolve(stdout),
    );
  });
}

// The window's tree as the bus shows it now: { name, role, tree: [{ depth, role, name, ... }] }.
async function readTree(bus, client) {
  const [pid] = clientPids(client.dirs);
  return JSON.parse(await call(bus.address, '/usr/bin/python3', [probeScript, String(pid)]));
}

// Reads the bus's events from now on, as a screen reader already running would:
// { events: [{ type, id, role, live, text }], stop() }; live and text only for an element added to
// a live region: id and role are then the region's, text what a reader reads out.
async function listenToBus(bus, lifetimeSecs) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  delete env.DISPLAY;
  const listener = spawn('/usr/bin/python3', [probeScript, '--events', String(lifetimeSecs)], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const events = [];
  let stderr = '';
  listener.stderr.on('data', (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => listener.once('exit', resolve));
  const stop = async () => {
    if (listener.exitCode === null && listener.signalCode === null) listener.kill('SIGTERM');
    await ended;
  };
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the event probe did not start')), 15000);
      listener.once('exit', (code) => reject(new Error(`the event probe ended (${code}): ${stderr}`)));
      readline.createInterface({ input: listener.stdout }).on('line', (line) => {
        if (line !== 'listening') events.push(JSON.parse(line));
        else {
          clearTimeout(timer);
          resolve();
        }
      });
    });
  } catch (err) {
    await stop();
    throw err;
  }
  return { events, stop };
}

const CONTROL_ROLES = new Set(['entry', 'password text', 'push button', 'link', 'check box', 'combo box']);

// What a reader offers to act on in the page, by element id: [role, name].
function controls(app) {
  return Object.fromEntries(
    app.tree
      .filter((n) => CONTROL_ROLES.has(n.role) && n.attributes.id !== undefined)
      .map((n) => [n.attributes.id, [n.role, n.name]]),
  );
}

// The regions a reader speaks by itself when they change, by element id: [role, politeness, text].
function liveRegions(app) {
  return Object.fromEntries(
    app.tree.filter((n) => n.attributes.live).map((n) => [n.attributes.id, [n.role, n.attributes.live, n.text]]),
  );
}

const byId = (app, id) => app.tree.find((n) => n.attributes.id === id);

// The client on a session with the accessibility bus and a reader listening since before it
// started, as a reader running since log-in (the engine's web process learns which events are
// listened to when it starts); everything stops after the test.
async function readerSession(t, platformStarted) {
  const bus = await startAccessibilityBus();
  const session = { bus };
  t.after(async () => {
    await session.client?.stop();
    await session.reader?.stop();
    await session.platform?.stop();
    await bus.stop();
  });
  session.reader = await listenToBus(bus, 300);
  session.platform = await platformStarted();
  session.client = await freshClient({ apiBase: session.platform.apiBase, env: session.bus.env });
  await session.client.waitForView('view-login');
  return session;
}

const manifest = { ...quietManifest, latestVersion: '0.2.0', announcement: '新版本 0.2.0 已发布' };
const linuxOnly = onWindows && "the accessibility bus is the Linux desktop's; Windows readers use UI Automation";

test(
  'a screen reader hears the application by its name, and every view and overlay by its labels',
  { skip: linuxOnly },
  async (t) => {
    const { bus, reader, platform, client } = await readerSession(t, () => startPlatform({ manifest }));

    // The page's tree reaches the bus a little after the page changes.
    const readWhen = (ready, what) =>
      waitFor(
        async () => {
          const app = await readTree(bus, client);
          return ready(app) && app;
        },
        { what, timeout: 15000, interval: 250 },
      );

    await t.test('the application by its product name, the window and the page by the title', async () => {
      const app = await readWhen((a) => byId(a, 'username'), 'the sign-in view on the bus');
      assert.deepEqual([app.role, app.name], ['application', 'Orvane']);
      const [frame] = app.tree;
      assert.deepEqual([frame.role, frame.name], ['frame', 'Orvane 智能终端']);
      assert.ok(frame.states.includes('active'), `frame states: ${frame.states}`);
      const page = app.tree.filter((n) => n.role === 'document web').map((n) => n.name);
      assert.deepEqual(page, ['Orvane 智能终端']);
      // On Wayland GTK draws the title bar itself, and its close button (named in the session's
      // language) is the window's; on X11 the window manager's title bar is not the client's.
      const titleBar = app.tree.filter((n) => CONTROL_ROLES.has(n.role) && n.attributes.id === undefined);
      assert.deepEqual(
        titleBar.map((n) => n.role),
        onWayland ? ['push button'] : [],
      );
    });

    await t.test(
      'sign-in: the fields by their labels, the button, the link; the message slot is an assertive live region',
      async () => {
        await client.click('login-btn');
        await client.waitForText('login-error', '请输入账号和密码');
        const app = await readWhen((a) => byId(a, 'login-error')?.text, 'the message on the bus');
        assert.deepEqual(controls(app), {
          username: ['entry', '账号'],
          password: ['password text', '密码'],
          'login-btn': ['push button', '登录'],
          'to-register': ['link', '注册'],
        });
        assert.deepEqual(liveRegions(app), {
          announcement: ['status bar', 'polite', '新版本 0.2.0 已发布'],
          'login-error': ['notification', 'assertive', '请输入账号和密码'],
        });
      },
    );

    await t.test('registration: its three fields, the button, the link back; its message slot', async () => {
      await client.click('to-register');
      await client.waitForView('view-register');
      await client.fill('reg-username', 'ab');
      await client.click('register-btn');
      await client.waitForText('register-msg', '用户名至少 3 位');
      const app = await readWhen((a) => byId(a, 'register-msg')?.text, 'the registration view on the bus');
      assert.deepEqual(controls(app), {
        'reg-username': ['entry', '账号（至少 3 位）'],
        'reg-password': ['password text', '密码（至少 6 位）'],
        'reg-password2': ['password text', '确认密码'],
        'register-btn': ['push button', '注册'],
        'to-login': ['link', '返回登录'],
      });
      assert.deepEqual(liveRegions(app), {
        announcement: ['status bar', 'polite', '新版本 0.2.0 已发布'],
        'register-msg': ['notification', 'assertive', '用户名至少 3 位'],
      });
    });

    await t.test('home: the account name, the update hint as a button, sign-out', async () => {
      await client.click('to-login');
      await client.fill('username', platform.demo.username);
      await client.fill('password', platform.demo.password);
      await client.click('login-btn');
      await client.waitForView('view-home');
      const app = await readWhen((a) => byId(a, 'logout-btn') && byId(a, 'update-toast'), 'the home view on the bus');
      assert.deepEqual(controls(app), {
        'update-toast': ['push button', '有新版本 0.2.0，点击更新'],
        'logout-btn': ['push button', '退出登录'],
      });
      assert.equal(byId(app, 'home-user').text, platform.demo.username);
      assert.deepEqual(Object.keys(liveRegions(app)), ['announcement']);
    });

    // While an overlay shows, the page behind it is out of the reader's reach: the dialog is all the
    // document holds.
    const dialogOnly = (app) => {
      const document = app.tree.find((n) => n.role === 'document web');
      return app.tree.filter((n) => n.depth === document.depth + 1).map((n) => n.attributes.id);
    };

    // [what, manifest, the dialog's name and description, its buttons, what takes the focus]
    for (const [label, served, name, description, buttons, focused] of [
      [
        'update required',
        { ...manifest, minVersion: '0.2.0' },
        '需要更新',
        '有新版本，请更新后继续使用。（当前 0.1.0 → 0.2.0）',
        { 'overlay-btn': ['push button', '立即更新'] },
        'overlay-btn',
      ],
      ['maintenance', { ...manifest, maintenance: true }, '平台维护中', '新版本 0.2.0 已发布', {}, 'overlay'],
    ]) {
      await t.test(`the ${label} overlay: a modal dialog named by its title, described by its message`, async () => {
        const seen = reader.events.length;
        await serve(platform, client, served);
        // The reader learns of the dialog when the focus moves into it.
        await waitFor(
          () => reader.events.slice(seen).some((e) => e.type === 'object:state-changed:focused' && e.id === focused),
          { what: `the focus on ${focused} on the bus`, timeout: 15000 },
        );
        const app = await readWhen((a) => byId(a, 'overlay')?.name === name, `the ${label} overlay on the bus`);
        const overlay = byId(app, 'overlay');
        assert.deepEqual([overlay.role, overlay.name, overlay.description], ['dialog', name, description]);
        assert.ok(overlay.states.includes('modal'), `dialog states: ${overlay.states}`);
        assert.deepEqual(controls(app), buttons);
        assert.deepEqual(dialogOnly(app), ['overlay']);
        assert.deepEqual(liveRegions(app), { 'overlay-msg': ['section', 'polite', description] });
      });
    }
  },
);

test(
  "a screen reader following the focus hears each form's message when it appears, repeats included",
  { skip: linuxOnly },
  async (t) => {
    // Sign-in is refused; registration answers '已收到', and approves names starting with "now" at once.
    const { reader, client } = await readerSession(t, () => startStandInPlatform({ message: '已收到' }));

    // Typed and pressed as a keyboard user does, who hears where the focus is before typing: the
    // reader follows the focus and reads nothing else.
    const type = async (id, ...keys) => {
      const seen = reader.events.length;
      const moved = await client.driver.executeScript(
        `const field = document.getElementById(arguments[0]);
         const moved = document.activeElement !== field;
         field.focus();
         return moved;`,
        id,
      );
      if (moved) {
        await waitFor(
          () => reader.events.slice(seen).some((e) => e.type === 'object:state-changed:focused' && e.id === id),
          { what: `the focus on ${id} on the bus`, timeout: 15000 },
        );
      }
      await client.driver.findElement(By.id(id)).sendKeys(...keys);
    };
    const clear = (...ids) =>
      client.driver.executeScript('for (const id of arguments[0]) document.getElementById(id).value = ""', ids);

    // [what, the user's keys, the message slot, the message]
    for (const [what, act, slot, message] of [
      ['sign-in with empty fields', () => type('username', Key.ENTER), 'login-error', '请输入账号和密码'],
      ['the same again', () => type('password', Key.ENTER), 'login-error', '请输入账号和密码'],
      [
        'a refused sign-in',
        async () => {
          await type('username', 'someone');
          await type('password', 'secret', Key.ENTER);
        },
        'login-error',
        '用户名或密码错误',
      ],
      [
        'registration with a short name',
        async () => {
          await type('to-register', Key.ENTER);
          await client.waitForView('view-register');
          await type('reg-username', 'ab', Key.ENTER);
        },
        'register-msg',
        '用户名至少 3 位',
      ],
      [
        'registration that waits for approval',
        async () => {
          await clear('reg-username');
          await type('reg-username', 'later-user');
          await type('reg-password', 'secret-1');
          await type('reg-password2', 'secret-1', Key.ENTER);
        },
        'register-msg',
        '已收到',
      ],
      [
        'registration approved at once, on the sign-in view',
        async () => {
          await clear('reg-username');
          await type('reg-username', 'now-user', Key.ENTER);
        },
        'login-error',
        '已收到',
      ],
    ]) {
      await t.test(`${what}: ${message} from ${slot}`, async () => {
        const seen = reader.events.length;
        await act();
        const heard = await waitFor(
          () =>
            reader.events
              .slice(seen)
              .find((e) => e.type === 'object:children-changed:add' && e.id === slot && e.text === message),
          { what: `${message} from ${slot} on the bus`, timeout: 15000 },
        );
        assert.deepEqual([heard.role, heard.live], ['notification', 'assertive']);
      });
    }
  },
);
