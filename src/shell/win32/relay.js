// The relay between the page's bridge and the native side over the Edge web view's message
// channel: calls go out as the bridge's JSON text; answers and events come back as data and are
// handed to the bridge as DOM events.
(() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window !== window.top) return;

  document.addEventListener('orvane:call', (event) => {
    if (typeof event.detail === 'string') channel.postMessage(event.detail);
  });

  channel.addEventListener('message', (event) => {
    const message = event.data;
    if (message === null || typeof message !== 'object') return;
    if (message.kind === 'answer') {
      const detail = JSON.stringify({ id: message.id, ok: message.ok === true, json: String(message.json) });
      document.dispatchEvent(new CustomEvent('orvane:answer', { detail }));
    } else if (message.kind === 'event') {
      const detail = JSON.stringify({ event: String(message.event), payload: String(message.payload) });
      document.dispatchEvent(new CustomEvent('orvane:event', { detail }));
    }
  });
})();
