// The two window backends' relays carry texts and read none: with the page's bridge in front and a
// fake native side behind, calls, answers and events cross each relay unchanged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = (path) => readFileSync(new URL(`../../src/shell/${path}`, import.meta.url), 'utf8');
const bridgeScript = source('bridge.js');
const relays = { gtk: source('gtk/relay.js'), win32: source('win32/relay.js') };

// A page with one document, the bridge and a relay, and what the relay reaches of the native side:
// `sent` holds what the relay handed over, `deliver(text)` plays a message from native code.
// `firstId` is the number the document's bridge gives its first call; `channel` is the Edge web
// view's message channel to share with a document loaded before (a reload).
function page(system, { topFrame = true, firstId = 1, channel: shared } = {}) {
  const document = new EventTarget();
  const sent = [];
  const window = { document };
  window.top = topFrame ? window : {};
  let deliver;
  let answerNext;
  if (system === 'gtk') {
    window.webkit = {
      messageHandlers: {
        orvane: {
          postMessage(message) {
            sent.push(message);
            return new Promise((resolve) => (answerNext = resolve));
          },
        },
      },
    };
  } else {
    const channel = shared ?? new EventTarget();
    channel.postMessage = (message) => sent.push(message);
    window.chrome = { webview: channel };
    deliver = (data) => channel.dispatchEvent(Object.assign(new Event('message'), { data }));
    answerNext = deliver;
  }
  const crypto = { getRandomValues: (values) => values.fill((firstId - 1) * 2) };
  const context = vm.createContext({ window, document, CustomEvent, console, JSON, Promise, crypto, Uint32Array });
  vm.runInContext(bridgeScript, context);
  vm.runInContext(relays[system], context);
  if (system === 'gtk') deliver = (text) => context.orvaneDeliver(text);
  return {
    orvane: window.orvane,
    document,
    sent,
    deliver,
    answer: (text) => answerNext(text),
    channel: window.chrome?.webview,
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

for (const system of ['gtk', 'win32']) {
  test(`${system}: a call goes out as the bridge's text and its answer comes back unread`, async () => {
    const p = page(system);
    const result = p.orvane.invoke('login', { username: '用户', password: 'p"w' });
    await settle();
    assert.deepEqual(p.sent, ['{"id":1,"name":"login","args":{"username":"用户","password":"p\\"w"}}']);
    p.answer('{"id":1,"ok":true,"json":"{\\"user\\":\\"用户\\"}"}');
    assert.deepEqual(await result, { user: '用户' });

    const failed = p.orvane.invoke('logout');
    await settle();
    p.answer('{"id":2,"ok":false,"json":"\\"command `logout` not found\\""}');
    await assert.rejects(failed, (error) => error === 'command `logout` not found');
  });

  test(`${system}: events reach the listeners with their payload`, async () => {
    const p = page(system);
    const got = [];
    await p.orvane.listen('client-manifest', (payload) => got.push(payload));
    p.deliver('{"event":"client-manifest","payload":"{\\"maintenance\\":true}"}');
    p.deliver('{"event":"other","payload":"1"}');
    assert.deepEqual(got, [{ maintenance: true }]);
  });

  test(`${system}: the relay forwards only texts`, async () => {
    const p = page(system);
    const seen = [];
    p.document.addEventListener('orvane:message', (event) => seen.push(event.detail));
    p.document.dispatchEvent(new CustomEvent('orvane:call', { detail: { id: 1 } }));
    p.document.dispatchEvent(new CustomEvent('orvane:call', { detail: 'not json' }));
    await settle();
    assert.deepEqual(p.sent, ['not json']);
    p.deliver('anything at all');
    if (system === 'win32') p.deliver({ id: 1 });
    assert.deepEqual(seen, ['anything at all']);
  });
}

test('win32: a frame gets no relay', async () => {
  const p = page('win32', { topFrame: false });
  p.orvane.invoke('get_state');
  await settle();
  assert.deepEqual(p.sent, []);
});

test('win32: after a reload, an answer meant for the document before reaches no call', async () => {
  const before = page('win32', { firstId: 7 });
  before.orvane.invoke('login', { username: 'a', password: 'b' });
  await settle();
  // The reload: a new document with its own bridge and relay on the same channel. The old
  // document's listeners are gone with it.
  const channel = new EventTarget();
  const after = page('win32', { firstId: 1_000_001, channel });
  const state = after.orvane.invoke('get_state');
  let settled = false;
  state.then(
    () => (settled = true),
    () => (settled = true),
  );
  await settle();
  assert.deepEqual(after.sent, ['{"id":1000001,"name":"get_state","args":{}}']);
  after.deliver('{"id":7,"ok":false,"json":"\\"账号或密码错误\\""}');
  await settle();
  assert.equal(settled, false);
  after.deliver('{"id":1000001,"ok":true,"json":"{\\"version\\":\\"0.1.0\\"}"}');
  assert.deepEqual(await state, { version: '0.1.0' });
});
