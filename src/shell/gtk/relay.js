// The relay, run in the bridge's own script world: the only code that can reach the native
// message handler. It forwards the page's calls and hands answers and events back as DOM events.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.orvane;

  const answerPage = (id, ok, json) => {
    const detail = JSON.stringify({ id, ok, json });
    document.dispatchEvent(new CustomEvent('orvane:answer', { detail }));
  };

  document.addEventListener('orvane:call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(detail).id;
    } catch (error) {
      return;
    }
    handler.postMessage(detail).then(
      (answer) => answerPage(id, answer.ok === true, String(answer.json)),
      (error) => answerPage(id, false, JSON.stringify(String((error && error.message) || error))),
    );
  });

  // Called by the native side with the event's name and its payload as JSON text.
  globalThis.orvaneDeliverEvent = (event, payload) => {
    const detail = JSON.stringify({ event, payload });
    document.dispatchEvent(new CustomEvent('orvane:event', { detail }));
  };
})();
