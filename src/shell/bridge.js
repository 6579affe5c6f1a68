// The page's side of the command bridge: window.orvane.invoke(name, args) and
// window.orvane.listen(event, handler). Calls and answers travel as JSON text in DOM events; a relay
// in a separate script world carries them to the native side.
(() => {
  'use strict';
  if (window.orvane) return;

  const pending = new Map(); // call id -> { resolve, reject }
  const listeners = new Map(); // event name -> Set of handlers
  let nextId = 1;

  const parse = (text) => {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (error) {
      return { ok: false };
    }
  };

  document.addEventListener('orvane:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const answer = parse(event.detail);
    if (!answer.ok || answer.value === null) return;
    const { id, ok, json } = answer.value;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const result = parse(json);
    if (!result.ok) {
      call.reject('the native side answered with malformed JSON');
    } else if (ok) {
      call.resolve(result.value);
    } else {
      call.reject(typeof result.value === 'string' ? result.value : JSON.stringify(result.value));
    }
  });

  document.addEventListener('orvane:event', (event) => {
    if (typeof event.detail !== 'string') return;
    const message = parse(event.detail);
    if (!message.ok || message.value === null) return;
    const handlers = listeners.get(message.value.event);
    if (!handlers) return;
    const payload = parse(message.value.payload);
    for (const handler of [...handlers]) {
      try {
        handler(payload.ok ? payload.value : null);
      } catch (error) {
        console.error(error);
      }
    }
  });

  function invoke(name, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let detail;
      try {
        detail = JSON.stringify({ id, name, args });
      } catch (error) {
        reject(`command ${String(name)}: arguments cannot be sent: ${String(error)}`);
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('orvane:call', { detail }));
    });
  }

  // Resolves with a function that ends the subscription.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return Promise.resolve(() => listeners.get(name).delete(handler));
  }

  Object.defineProperty(window, 'orvane', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
