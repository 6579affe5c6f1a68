// Runs the real client window and talks to its page; starts the development platform the client is
// pointed at. The Linux build runs under WebKitWebDriver, as an X11 window or a Wayland client; with
// ORVANE_E2E_SYSTEM=windows the Windows build runs under Wine (./windows.js).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Capabilities } from 'selenium-webdriver';
import { openSession, repoRoot, startDriver, stopProcess, waitFor } from './common.js';
import { spawnWindowsClient, startWindowsClient, stopWindowsClient, wineAppData, windowsClientBin } from './windows.js';

export { freePort, repoRoot, sleep, waitFor } from './common.js';

export const system = process.env.ORVANE_E2E_SYSTEM === 'windows' ? 'windows' : 'linux';
export const onWindows = system === 'windows';
// The Linux window as a Wayland client of the compositor at WAYLAND_DISPLAY (tests/e2e/run.sh's
// Wayland pass) instead of an X11 window.
export const onWayland = !onWindows && process.env.ORVANE_E2E_DISPLAY === 'wayland';
export const clientBin = onWindows
  ? windowsClientBin
  : path.resolve(repoRoot, process.env.ORVANE_BIN ?? 'build/orvane');
export const devplatformBin = path.resolve(repoRoot, process.env.ORVANE_DEVPLATFORM ?? 'build/orvane-devplatform');
// The Windows and Wayland runs' pictures apart, so that they never stand in for the README's.
export const screenshotDir = path.join(
  repoRoot,
  'tests/e2e/screenshots',
  onWindows ? 'windows' : onWayland ? 'wayland' : '',
);
const driverBin = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

// The application identifier the client was built with names its data folder.
export const appId = process.env.ORVANE_APP_ID ?? readCacheValue('ORVANE_APP_ID') ?? 'invalid.orvane.client';

function readCacheValue(name) {
  try {
    const cache = fs.readFileSync(path.join(path.dirname(clientBin), 'CMakeCache.txt'), 'utf8');
    const match = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
    return match ? match[1] : undefined;
  } catch {
    return undefined;
  }
}

// Probes of the display: what it shows of the Linux window.

// The app id of the Wayland window titled `title`, as the compositor's scene graph names it.
export function waylandAppId(title) {
  const graph = execFileSync('weston-debug', ['scene-graph'], { encoding: 'utf8', timeout: 10000 });
  const match = graph.match(new RegExp(`top-level window '${title}' of (\\S+),`));
  return match ? match[1] : undefined;
}

// Where a client is shown scaled by 2: on X11 GTK's GDK_SCALE, on Wayland an output of scale 2 (a
// second weston). Answers the client's extra environment and how to end it.
export async function scaledDisplay() {
  if (!onWayland) return { env: { GDK_SCALE: '2' }, stop: async () => {} };
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-weston-'));
  const [socket, pid] = execFileSync(path.join(repoRoot, 'tests/e2e/start-weston'), [path.join(folder, 'run'), '2'], {
    encoding: 'utf8',
  })
    .trim()
    .split(' ');
  const kill = () => {
    try {
      process.kill(Number(pid));
    } catch {
      // already gone
    }
  };
  process.on('exit', kill);
  return {
    env: { WAYLAND_DISPLAY: socket },
    stop: async () => {
      kill();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// A property of the X11 window titled `title`, as xprop prints it; undefined while there is no such
// window.
export function x11WindowProperty(title, name) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes(`"${title}"`));
  if (!line) return undefined;
  return execFileSync('xprop', ['-id', line.trim().split(/\s+/)[0], name], {
    encoding: 'utf8',
    maxBuffer: 16 * 1024 * 1024,
  });
}

// Sizes of the icons the window titled `title` offers the desktop (its _NET_WM_ICON), as '16x16'.
export function windowIconSizes(title) {
  const props = x11WindowProperty(title, '_NET_WM_ICON') ?? '';
  return [...props.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
}

// A user environment of its own: data and runtime folders, removed by cleanup(). On Windows the data
// folder is %APPDATA% in the Wine prefix, the same for every client of the run; only our
// application's folder in it is made fresh and removed.
export function makeUserDirs() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-e2e-'));
  const dataHome = onWindows ? wineAppData() : path.join(root, 'data');
  const runtimeDir = path.join(root, 'runtime');
  if (onWindows) fs.rmSync(path.join(dataHome, appId), { recursive: true, force: true });
  else fs.mkdirSync(dataHome, { mode: 0o700 });
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  return {
    root,
    dataHome,
    runtimeDir,
    sessionFile: path.join(dataHome, appId, 'session.json'),
    writeSession(session) {
      fs.mkdirSync(path.dirname(this.sessionFile), { recursive: true, mode: 0o700 });
      fs.writeFileSync(this.sessionFile, JSON.stringify(session), { mode: 0o600 });
    },
    cleanup() {
      if (onWindows) fs.rmSync(path.join(dataHome, appId), { recursive: true, force: true });
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// The environment the client runs in: the user folders, the platform address, no accessibility bus,
// and any further variables of the test's own.
export function clientEnv(dirs, apiBase, extra = {}) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_RUNTIME_DIR: dirs.runtimeDir,
    NO_AT_BRIDGE: '1',
    ...(onWayland ? { GDK_BACKEND: 'wayland' } : {}),
    ...extra,
  };
  // Nothing falls back to the X server the Wayland compositor itself runs on.
  if (onWayland) delete env.DISPLAY;
  if (apiBase === undefined) delete env.PLATFORM_API_BASE;
  else env.PLATFORM_API_BASE = apiBase;
  return env;
}

// Client processes of `bin` started for this user environment (by the driver or by a test). An
// executable replaced by an update reads as "<path> (deleted)".
export function clientPids(dirs, bin = clientBin) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      if (exe !== bin && exe !== `${bin} (deleted)`) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_RUNTIME_DIR=${dirs.runtimeDir}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

// Starts the client window under its own WebKitWebDriver, or on Windows under Wine with ChromeDriver
// attached; answers a Client.
export async function startClient(dirs, apiBase, { bin = clientBin, env = {} } = {}) {
  if (!fs.existsSync(bin)) throw new Error(`client binary missing: ${bin}`);
  if (onWindows) {
    const { session, driverProcess, run } = await startWindowsClient(dirs, bin, clientEnv(dirs, apiBase, env));
    return new Client(session, driverProcess, dirs, bin, run);
  }
  const driver = await startDriver('WebKitWebDriver', driverBin, ['--host=127.0.0.1'], clientEnv(dirs, apiBase, env));
  try {
    const capabilities = new Capabilities({ 'webkitgtk:browserOptions': { binary: bin, args: [] } });
    return new Client(await openSession(driver.url, capabilities), driver.process, dirs, bin);
  } catch (err) {
    await stopProcess(driver.process);
    killClients(dirs, bin);
    throw new Error(`${err.message}\n${driver.log()}`);
  }
}

// Starts another copy of the client for the same user environment, as a user would, with no driver
// (env: further variables; stdio as spawn takes it); answers its process.
export function spawnClient(dirs, apiBase, env = {}, stdio = 'ignore') {
  if (onWindows) return spawnWindowsClient(dirs, clientEnv(dirs, apiBase, env), stdio);
  return spawn(clientBin, [], { env: clientEnv(dirs, apiBase, env), stdio });
}

function killClients(dirs, bin) {
  for (const pid of clientPids(dirs, bin)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

const VIEWS = ['view-login', 'view-register', 'view-home'];

export class Client {
  constructor(driver, driverProcess, dirs, bin, windowsRun) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.dirs = dirs;
    this.bin = bin;
    this.windowsRun = windowsRun;
  }

  // Ends the session (which closes the window and the process) and waits until the process is gone.
  // On Windows the session only detaches: the window is closed as a user would, and what the
  // runtime double saw the program do against the runtime's contract fails the test.
  async stop() {
    await this.driver.quit().catch(() => {});
    if (this.windowsRun) return stopWindowsClient(this.windowsRun, this.driverProcess);
    await waitFor(() => clientPids(this.dirs, this.bin).length === 0, {
      what: 'the client to exit',
      timeout: 10000,
    }).catch(() => killClients(this.dirs, this.bin));
    await stopProcess(this.driverProcess);
  }

  // Calls a command through the page's bridge: { ok: true, value } or { ok: false, error }.
  invoke(name, args = {}) {
    return this.driver.executeAsyncScript(
      `const [name, args, done] = arguments;
       window.orvane.invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      name,
      args,
    );
  }

  // Counts the page's deliveries of an event in window.__events[name] from now on.
  async countEvents(name) {
    await this.driver.executeScript(
      `const name = arguments[0];
       window.__events = window.__events || {};
       window.__events[name] = [];
       window.orvane.listen(name, (payload) => window.__events[name].push(JSON.stringify(payload)));`,
      name,
    );
  }

  // The payloads delivered so far. They travel as JSON text: WebDriver would not keep member order.
  async events(name) {
    const texts = await this.driver.executeScript('return (window.__events || {})[arguments[0]] || []', name);
    return texts.map((text) => (text === undefined ? undefined : JSON.parse(text)));
  }

  // Text, classes, enabled state and value of the named elements, in one round trip.
  elements(...ids) {
    return this.driver.executeScript(
      `const out = {};
       for (const id of arguments[0]) {
         const el = document.getElementById(id);
         out[id] = el && { text: el.textContent, classes: [...el.classList], disabled: !!el.disabled,
                           value: el.value, hidden: el.classList.contains('hidden'),
                           display: getComputedStyle(el).display };
       }
       return out;`,
      ids,
    );
  }

  async text(id) {
    return (await this.elements(id))[id].text;
  }

  // The one visible view, or null while none shows.
  async visibleView() {
    const els = await this.elements(...VIEWS);
    const shown = VIEWS.filter((id) => !els[id].hidden);
    if (shown.length > 1) throw new Error(`several views visible: ${shown}`);
    return shown[0] ?? null;
  }

  waitForView(id, timeout = 10000) {
    return waitFor(async () => (await this.visibleView()) === id, { what: `view ${id}`, timeout });
  }

  waitForText(id, text, timeout = 10000) {
    return waitFor(async () => (await this.text(id)) === text, {
      what: `${id} to read ${JSON.stringify(text)}`,
      timeout,
    });
  }

  // Sets a field's value as typed text would (through script, so any character can be used).
  fill(id, value) {
    return this.driver.executeScript(
      `const el = document.getElementById(arguments[0]);
       el.value = arguments[1];
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
      id,
      value,
    );
  }

  async click(id) {
    await this.driver.findElement(By.id(id)).click();
  }

  style(id, ...properties) {
    return this.driver.executeScript(
      `const cs = getComputedStyle(document.getElementById(arguments[0]));
       return Object.fromEntries(arguments[1].map((p) => [p, cs.getPropertyValue(p)]));`,
      id,
      properties,
    );
  }

  // The client paints without compositing, and then the engine's driver answers a screenshot only
  // after the page's next paint, which a page at rest never makes. A pixel in the corner, too faint
  // to change the picture, keeps repainting while the screenshot is taken.
  async screenshot(name) {
    fs.mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${name}.png`);
    await this.driver.executeScript(
      `const pixel = document.createElement('div');
       pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.002;pointer-events:none';
       document.documentElement.appendChild(pixel);
       let dark = false;
       const timer = setInterval(() => { dark = !dark; pixel.style.background = dark ? '#000' : '#fff'; }, 16);
       window.__stopRepaint = () => { clearInterval(timer); pixel.remove(); };`,
    );
    try {
      fs.writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
    } finally {
      await this.driver.executeScript('window.__stopRepaint()');
    }
    return file;
  }
}

// A client started with fresh user folders; stop() ends it and removes them.
export async function freshClient({ apiBase, session, bin, env } = {}) {
  const dirs = makeUserDirs();
  if (session) dirs.writeSession(session);
  try {
    const client = await startClient(dirs, apiBase, { bin, env });
    const stop = client.stop.bind(client);
    client.stop = async () => {
      await stop();
      dirs.cleanup();
    };
    return client;
  } catch (err) {
    dirs.cleanup();
    throw err;
  }
}
