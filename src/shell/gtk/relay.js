// The relay, run in the bridge's own script world: the only code that can reach the native
// message handler. It carries texts and reads none: calls go out as the bridge wrote them, and the
// native side's answers and events come back as 'orvane:message' DOM events.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.orvane;

  const deliver = (message) => {
    document.dispatchEvent(new CustomEvent('orvane:message', { detail: String(message) }));
  };

  document.addEventListener('orvane:call', (event) => {
    if (typeof event.detail !== 'string') return;
    // The native side answers every call; a refusal means the page is going away.
    handler.postMessage(event.detail).then(deliver, () => {});
  });

  // Called by the native side with an event's text.
  globalThis.orvaneDeliver = deliver;
})();
