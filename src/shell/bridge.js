// The page's side of the command bridge: window.orvane.invoke(name, args) and
// window.orvane.listen(event, handler). Calls, answers and events travel as JSON text in DOM events
// ('orvane:call' out, 'orvane:message' in); a relay carries the texts to and from the native side.
(() => {
  'use strict';
  if (window.orvane) return;

  const pending = new Map(); // call id -> { resolve, reject }
  const listeners = new Map(); // event name -> Set of handlers
  // Each document numbers its calls from a random start: after a reload, an answer still on its
  // way to the document before cannot match a call of this one.
  let nextId = 1 + (crypto.getRandomValues(new Uint32Array(1))[0] >>> 1);

  const parse = (text) => {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (error) {
      return { ok: false };
    }
  };

  const answer = ({ id, ok, json }) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const result = parse(json);
    if (!result.ok) {
      call.reject('the native side answered with malformed JSON');
    } else if (ok === true) {
      call.resolve(result.value);
    } else {
      call.reject(typeof result.value === 'string' ? result.value : JSON.stringify(result.value));
    }
  };

  const deliver = ({ event, payload }) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const value = parse(payload);
    for (const handler of [...handlers]) {
      try {
        handler(value.ok ? value.value : null);
      } catch (error) {
        console.error(error);
      }
    }
  };

  // The native side's answers ({id, ok, json}) and events ({event, payload}), as JSON text.
  document.addEventListener('orvane:message', (event) => {
    if (typeof event.detail !== 'string') return;
    const message = parse(event.detail);
    if (!message.ok || message.value === null || typeof message.value !== 'object') return;
    if (typeof message.value.event === 'string') deliver(message.value);
    else answer(message.value);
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
