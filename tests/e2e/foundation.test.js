// The window, the stored login and the single running copy, seen from the real page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import {
  appId,
  freePort,
  freshClient,
  makeUserDirs,
  onWayland,
  onWindows,
  spawnClient,
  startClient,
  waitFor,
  waylandAppId,
  windowIconSizes,
  x11WindowProperty,
} from './harness.js';

// A platform address where nothing listens: the client stays offline and quiet.
const offlineBase = async () => `http://127.0.0.1:${await freePort()}/api`;

test('a fresh start shows the sign-in view, the version and the fixed window', async (t) => {
  const client = await freshClient({ apiBase: await offlineBase() });
  t.after(() => client.stop());

  await client.waitForView('view-login');
  const els = await client.elements('ver-login', 'ver-register', 'ver-home', 'username', 'password', 'login-error');
  assert.equal(els['ver-login'].text, 'v0.1.0');
  assert.equal(els['ver-register'].text, 'v0.1.0');
  assert.equal(els['ver-home'].text, 'v0.1.0');
  assert.equal(els.username.value, '');
  assert.equal(els.password.value, '');
  assert.equal(els['login-error'].text, '');

  assert.equal(await client.driver.getTitle(), 'Orvane 智能终端');
  assert.deepEqual(await client.driver.executeScript('return [window.innerWidth, window.innerHeight]'), [420, 660]);
  // The icon is set just after the window is shown, in the sizes task bars use. On Windows it is
  // the executable's icon resource; on Wayland a window offers no icon of its own: the desktop
  // takes it from the desktop entry its app id names (<app id>.desktop).
  if (onWayland) {
    assert.equal(await waitFor(() => waylandAppId('Orvane 智能终端'), { what: 'the window in weston' }), appId);
  } else if (!onWindows) {
    const icons = await waitFor(() => windowIconSizes('Orvane 智能终端').join(' '), { what: 'the window icon' });
    assert.equal(icons, '16x16 32x32 48x48 64x64 128x128');
  }

  const state = await client.invoke('get_state');
  assert.deepEqual(state, { ok: true, value: { logged_in: false, username: null, role: null, version: '0.1.0' } });
  await client.screenshot('login');
});

test('a stored login opens on the home view; logout deletes it', async (t) => {
  const session = { access_token: 'tok-1', username: '测试 User', role: 'member' };
  const client = await freshClient({ apiBase: await offlineBase(), session });
  t.after(() => client.stop());

  await client.waitForView('view-home');
  assert.equal(await client.text('home-user'), '测试 User');
  assert.deepEqual((await client.invoke('get_state')).value, {
    logged_in: true,
    username: '测试 User',
    role: 'member',
    version: '0.1.0',
  });

  assert.deepEqual(await client.invoke('logout'), { ok: true, value: null });
  assert.equal(fs.existsSync(client.dirs.sessionFile), false);
  assert.deepEqual((await client.invoke('get_state')).value, {
    logged_in: false,
    username: null,
    role: null,
    version: '0.1.0',
  });
});

test('a second copy for the same user hands over and exits 0; the first keeps running', async (t) => {
  const dirs = makeUserDirs();
  dirs.writeSession({ access_token: 'tok-2', username: 'first', role: 'member' });
  const apiBase = await offlineBase();
  const client = await startClient(dirs, apiBase);
  t.after(async () => {
    await client.stop();
    dirs.cleanup();
  });
  await client.waitForView('view-home');

  const second = spawnClient(dirs, apiBase);
  const exit = await new Promise((resolve) => {
    const timer = setTimeout(() => {
      second.kill('SIGKILL');
      resolve('still running after 15 s');
    }, 15000);
    second.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(signal ?? code);
    });
  });
  assert.equal(exit, 0);

  assert.equal(await client.visibleView(), 'view-home');
  assert.equal(await client.text('home-user'), 'first');
  assert.equal((await client.invoke('get_state')).value.username, 'first');
});

// Launched as a desktop launches, with an XDG activation token on Wayland and a startup-notification
// id on X11, a second copy hands the token over and the running window presents itself with it.
// weston has no XDG activation, so on Wayland the running copy's own word (GLib's debug output, on
// its standard output)
// shows it; on X11 GTK also puts the id on the window for the window manager. Windows passes no
// token (the later copy lets the running one take the foreground instead).
test(
  'a second copy hands over its activation token, and the running window presents itself with it',
  {
    skip: onWindows && 'no activation token on Windows',
  },
  async (t) => {
    const dirs = makeUserDirs();
    const apiBase = await offlineBase();
    const first = spawnClient(dirs, apiBase, { G_MESSAGES_DEBUG: 'orvane' }, ['ignore', 'pipe', 'ignore']);
    let output = '';
    first.stdout.on('data', (chunk) => (output += chunk));
    t.after(async () => {
      first.kill('SIGTERM');
      await waitFor(() => first.exitCode !== null || first.signalCode !== null, {
        what: 'the first copy to end',
      }).catch(() => first.kill('SIGKILL'));
      dirs.cleanup();
    });
    const title = 'Orvane 智能终端';
    await waitFor(() => (onWayland ? waylandAppId(title) : x11WindowProperty(title, 'WM_NAME')), {
      what: 'the first window',
      timeout: 15000,
    });

    const token = `orvane-e2e-${process.pid}-${Date.now()}`;
    const second = spawnClient(
      dirs,
      apiBase,
      onWayland ? { XDG_ACTIVATION_TOKEN: token } : { DESKTOP_STARTUP_ID: token },
    );
    const [code] = await once(second, 'exit');
    assert.equal(code, 0);
    await waitFor(() => output.includes(`presenting the window with activation token ${token}`), {
      what: 'the running copy to use the token',
    });
    if (!onWayland) {
      assert.equal(x11WindowProperty(title, '_NET_STARTUP_ID'), `_NET_STARTUP_ID(UTF8_STRING) = "${token}"\n`);
    }
  },
);
