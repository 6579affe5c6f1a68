// The relay between the page's bridge and the native side over the Edge web view's message
// channel. It carries texts and reads none: calls go out as the bridge wrote them, and the native
// side's answers and events come back as 'orvane:message' DOM events.
(() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window !== window.top) return;

  document.addEventListener('orvane:call', (event) => {
    if (typeof event.detail === 'string') channel.postMessage(event.detail);
  });

  channel.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    document.dispatchEvent(new CustomEvent('orvane:message', { detail: event.data }));
  });
})();
