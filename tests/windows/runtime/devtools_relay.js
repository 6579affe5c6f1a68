// The DevTools relay between the web-view runtime double (WebView2Loader.dll in the Windows program
// under Wine) and a real Chromium: it starts Debian's Chromium headless with a loopback debugging port,
// listens on a loopback port for the double (one JSON message a line), and maps the double's calls
// to the DevTools protocol and the page's doings back to the web view's events.
//
//   node tests/windows/runtime/devtools_relay.js
//
// prints {"relay": port, "debugging": port}, and ends when the double has gone or after --lifetime
// seconds.
//
// Imported, startRelay() gives the same, plus the page's DevTools client and the window hook.
//
// The double's messages: filter {uri, context}, add-script {id, script}, navigate {uri}, reload,
// post {data}, bounds {width, height}, close; and its answers: navigation-result {id, cancel},
// response {id, status, reason, headers, body (base64)} or {id, continue}, new-window-result
// {id, handled}, permission-result {id, state}, host-window-done {id, window}.
// The relay's: script-added {id, identifier | error}, navigation {id, uri, frame}, request {id,
// uri, method, context}, message {source, json, string?}, new-window {id, uri}, permission {id,
// uri, kind}, process-failed {kind: render | browser}, host-window {id, action, ...}.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import CDP from 'chrome-remote-interface';

const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';

// window.chrome.webview as the page sees it in the Edge web view, over a DevTools binding: posts go
// out as the message's JSON text (and the string itself when it is one), answers come in through
// deliver() as 'message' events whose data is what was posted.
const bindingName = '__runtimeDoublePost';
const deliverName = '__runtimeDoubleDeliver';
const shim = `(() => {
  const post = window.${bindingName};
  if (typeof post !== 'function' || window !== window.top) return;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      post(JSON.stringify({
        source: location.href,
        json: JSON.stringify(message),
        string: typeof message === 'string' ? message : null,
      }));
    },
    addEventListener: (...args) => target.addEventListener(...args),
    removeEventListener: (...args) => target.removeEventListener(...args),
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });
  Object.defineProperty(window, '${deliverName}', {
    value: (data) => target.dispatchEvent(new MessageEvent('message', { data })),
  });
})();`;

// The web view's resource contexts (COREWEBVIEW2_WEB_RESOURCE_CONTEXT) and DevTools' resource types.
const contexts = [
  'All',
  'Document',
  'Stylesheet',
  'Image',
  'Media',
  'Font',
  'Script',
  'XHR',
  'Fetch',
  'TextTrack',
  'EventSource',
  'WebSocket',
  'Manifest',
  'SignedExchange',
  'Ping',
  'CSPViolationReport',
  'Other',
];

// A filter's URI with its wildcards (* any run, ? one character) as a regular expression.
function wildcard(pattern) {
  const escaped = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`^${escaped.replace(/\*/g, '.*').replace(/\?/g, '.')}$`);
}

// "Name: value" lines, as the client gives its response headers, as DevTools' header entries.
function headerEntries(text) {
  return text
    .split(/\r?\n/)
    .filter((line) => line.includes(':'))
    .map((line) => {
      const colon = line.indexOf(':');
      return { name: line.slice(0, colon).trim(), value: line.slice(colon + 1).trim() };
    });
}

async function waitForFile(file, deadline, gone) {
  while (Date.now() < deadline && !gone()) {
    try {
      const text = fs.readFileSync(file, 'utf8');
      if (text.includes('\n')) return text;
    } catch {
      // not there yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`Chromium ${gone() ? 'ended before it opened' : 'did not open'} its debugging port (${file})`);
}

// The runtime double's record (the file ORVANE_RUNTIME_RECORD names): one object a line, none
// before anything is written.
export function readRecord(file) {
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// Starts Chromium and the relay's listener. log(line) hears what happens; lifetime (seconds) ends
// everything if stop() was not called first.
export async function startRelay({ log = () => {}, lifetime = 600 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-relay-chromium-'));
  const browser = spawn(
    chromium,
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      '--remote-debugging-address=127.0.0.1',
      '--remote-debugging-port=0',
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'], detached: true },
  );
  let browserGone = false;
  const browserExit = new Promise((resolve) => {
    browser.on('exit', resolve);
    browser.on('error', (error) => {
      stderr += `cannot start ${chromium}: ${error.message}\n`;
      resolve();
    });
  }).then(() => {
    browserGone = true;
  });
  let stderr = '';
  browser.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });

  const events = [];
  const note = (event) => {
    events.push(event);
    log(JSON.stringify(event));
  };

  let cdp;
  let server;
  let peer;
  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    clearTimeout(timer);
    server?.close();
    peer?.destroy();
    await cdp?.close().catch(() => {});
    if (!browserGone) {
      try {
        process.kill(-browser.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      let grace;
      await Promise.race([browserExit, new Promise((resolve) => (grace = setTimeout(resolve, 3000)))]);
      clearTimeout(grace);
      if (!browserGone) {
        try {
          process.kill(-browser.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
    fs.rmSync(profile, { recursive: true, force: true });
  };
  const timer = setTimeout(stop, lifetime * 1000);
  timer.unref();

  try {
    const active = await waitForFile(path.join(profile, 'DevToolsActivePort'), Date.now() + 30000, () => browserGone);
    const debuggingPort = Number(active.split('\n')[0]);
    const targets = await CDP.List({ host: '127.0.0.1', port: debuggingPort });
    const page = targets.find((target) => target.type === 'page');
    cdp = await CDP({ host: '127.0.0.1', port: debuggingPort, target: page.id });
    const mainFrame = page.id;

    // What the double asked for and the page is waiting on, by id.
    const pending = new Map();
    let lastId = 0;
    const ask = (message) =>
      new Promise((resolve) => {
        if (!peer || peer.destroyed) {
          resolve(null);
          return;
        }
        const id = String(++lastId);
        pending.set(id, resolve);
        send({ ...message, id });
      });
    const send = (message) => {
      if (peer && !peer.destroyed) peer.write(JSON.stringify(message) + '\n');
    };

    const filters = [];
    const interceptions = () => [
      // Every document request: top-level and frame navigations go past NavigationStarting.
      { urlPattern: '*', resourceType: 'Document', requestStage: 'Request' },
      ...filters.map((filter) => ({
        urlPattern: filter.uri,
        ...(filter.context === 0 ? {} : { resourceType: contexts[filter.context] }),
        requestStage: 'Request',
      })),
    ];
    const filtered = (url, resourceType) =>
      filters.some(
        (filter) => filter.pattern.test(url) && (filter.context === 0 || contexts[filter.context] === resourceType),
      );

    cdp.on('Fetch.requestPaused', async ({ requestId, request, frameId, resourceType }) => {
      try {
        if (resourceType === 'Document') {
          const top = frameId === mainFrame;
          const answer = await ask({ type: 'navigation', uri: request.url, frame: !top });
          note({ event: 'navigation', uri: request.url, frame: !top, cancel: answer?.cancel ?? true });
          if (!answer || answer.cancel) {
            await cdp.send('Fetch.failRequest', { requestId, errorReason: 'Aborted' });
            return;
          }
        }
        if (!filtered(request.url, resourceType)) {
          await cdp.send('Fetch.continueRequest', { requestId });
          return;
        }
        const context = Math.max(0, contexts.indexOf(resourceType));
        const answer = await ask({ type: 'request', uri: request.url, method: request.method, context });
        if (!answer) {
          await cdp.send('Fetch.failRequest', { requestId, errorReason: 'Aborted' });
        } else if (answer.continue) {
          await cdp.send('Fetch.continueRequest', { requestId });
        } else {
          note({ event: 'served', uri: request.url, status: answer.status, headers: answer.headers });
          await cdp.send('Fetch.fulfillRequest', {
            requestId,
            responseCode: answer.status,
            ...(answer.reason ? { responsePhrase: answer.reason } : {}),
            responseHeaders: headerEntries(answer.headers ?? ''),
            body: answer.body ?? '',
          });
        }
      } catch (error) {
        note({ event: 'relay-error', where: 'Fetch.requestPaused', error: String(error) });
      }
    });

    cdp.on('Runtime.bindingCalled', ({ name, payload }) => {
      if (name !== bindingName) return;
      try {
        const { source, json, string } = JSON.parse(payload);
        send({ type: 'message', source, json, ...(typeof string === 'string' ? { string } : {}) });
      } catch (error) {
        note({ event: 'relay-error', where: 'Runtime.bindingCalled', error: String(error) });
      }
    });

    cdp.on('Inspector.targetCrashed', () => {
      note({ event: 'crashed' });
      send({ type: 'process-failed', kind: 'render' });
    });

    // New windows: the page's opener gets NewWindowRequested; one the client handled without
    // giving a window of its own is closed again (Chromium has made it by then, where the runtime
    // asks first).
    cdp.on('Target.targetCreated', async ({ targetInfo }) => {
      if (targetInfo.type !== 'page' || targetInfo.openerId !== page.id) return;
      const answer = await ask({ type: 'new-window', uri: targetInfo.url });
      note({ event: 'new-window', uri: targetInfo.url, handled: answer?.handled ?? false });
      if (!answer || answer.handled) {
        await cdp.send('Target.closeTarget', { targetId: targetInfo.targetId }).catch(() => {});
      }
    });

    await cdp.send('Page.enable');
    await cdp.send('Runtime.enable');
    await cdp.send('Inspector.enable');
    // The program's window is the only one and has the focus, so its web view has it once the
    // program moves it there; headless Chromium's page otherwise has it only now and then, and
    // keys then reach nothing.
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    await cdp.send('Target.setDiscoverTargets', { discover: true });
    await cdp.send('Runtime.addBinding', { name: bindingName });
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: shim });
    await cdp.send('Fetch.enable', { patterns: interceptions() });

    // The double's calls in the order it made them; answers it gives settle what waits on them.
    let calls = Promise.resolve();
    const perform = async (message) => {
      switch (message.type) {
        case 'filter':
          filters.push({ uri: message.uri, context: message.context, pattern: wildcard(message.uri) });
          await cdp.send('Fetch.enable', { patterns: interceptions() });
          break;
        case 'add-script': {
          try {
            const { identifier } = await cdp.send('Page.addScriptToEvaluateOnNewDocument', {
              source: message.script,
            });
            send({ type: 'script-added', id: message.id, identifier });
          } catch (error) {
            send({ type: 'script-added', id: message.id, error: String(error) });
          }
          break;
        }
        case 'navigate':
          // Not awaited: the navigation waits on the double's answers, which queue behind it.
          cdp.send('Page.navigate', { url: message.uri }).then(
            (result) => note({ event: 'navigated', uri: message.uri, error: result.errorText ?? null }),
            (error) => note({ event: 'relay-error', where: 'Page.navigate', error: String(error) }),
          );
          break;
        case 'reload':
          cdp.send('Page.reload').catch(() => {});
          break;
        case 'post': {
          const data = JSON.stringify(message.data);
          cdp
            .send('Runtime.evaluate', { expression: `window.${deliverName}?.(${data})` })
            .catch((error) => note({ event: 'relay-error', where: 'post', error: String(error) }));
          break;
        }
        case 'bounds':
          if (message.width > 0 && message.height > 0) {
            await cdp.send('Emulation.setDeviceMetricsOverride', {
              width: message.width,
              height: message.height,
              deviceScaleFactor: 0,
              mobile: false,
            });
          }
          break;
        case 'close':
          note({ event: 'closed' });
          break;
        default:
          note({ event: 'relay-error', where: 'double', error: `unknown message ${message.type}` });
      }
    };
    const receive = (message) => {
      const answer =
        message.type.endsWith('-result') || message.type === 'response' || message.type === 'host-window-done';
      if (answer && message.id !== undefined) {
        const resolve = pending.get(message.id);
        pending.delete(message.id);
        resolve?.(message);
        return;
      }
      calls = calls
        .then(() => perform(message))
        .catch((error) => note({ event: 'relay-error', where: message.type, error: String(error) }));
    };

    server = net.createServer((socket) => {
      if (peer) {
        socket.destroy();
        return;
      }
      peer = socket;
      note({ event: 'connected' });
      let buffered = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => {
        buffered += chunk;
        for (let end; (end = buffered.indexOf('\n')) >= 0;) {
          const line = buffered.slice(0, end);
          buffered = buffered.slice(end + 1);
          if (line.trim()) receive(JSON.parse(line));
        }
      });
      socket.on('close', () => {
        note({ event: 'disconnected' });
        for (const resolve of pending.values()) resolve(null);
        pending.clear();
      });
      socket.on('error', () => {});
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');

    browserExit.then(() => {
      if (stopped) return;
      note({ event: 'browser-exited', stderr });
      send({ type: 'process-failed', kind: 'browser' });
    });

    return {
      port: server.address().port,
      debuggingPort,
      cdp,
      events,
      // Drives the client's window through the double: minimize, restore, size (width, height),
      // dpi (dpi and the client size it makes), close. Resolves with the window's state after it.
      hostWindow: (action, options = {}) => ask({ type: 'host-window', action, ...options }),
      // What Chromium does not produce here, raised as the double's events: a web message as from
      // a document ({source, json, string}); a permission request (resolves with the state the
      // client put), headless Chromium asking nobody.
      webMessage: (message) => send({ type: 'message', ...message }),
      requestPermission: ({ uri, kind }) => ask({ type: 'permission', uri, kind, user: true }),
      // Ends Chromium as a crash of its browser process would.
      endBrowser: () => process.kill(-browser.pid, 'SIGKILL'),
      connected: () => Boolean(peer),
      stopped: () => stopped,
      disconnected: () => Boolean(peer?.destroyed),
      stop,
    };
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n${stderr}`);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const lifetimeArg = process.argv.indexOf('--lifetime');
  const lifetime = lifetimeArg > 0 ? Number(process.argv[lifetimeArg + 1]) : 600;
  const relay = await startRelay({ lifetime, log: (line) => process.stderr.write(line + '\n') });
  process.stdout.write(JSON.stringify({ relay: relay.port, debugging: relay.debuggingPort }) + '\n');
  const ends = setInterval(() => {
    if (relay.disconnected() || relay.stopped()) {
      clearInterval(ends);
      relay.stop();
    }
  }, 200);
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => relay.stop().then(() => process.exit(0)));
}
