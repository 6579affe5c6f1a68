// The page's only way to the native side: named commands and pushed events.

export function invoke(name, args = {}) {
  return window.orvane.invoke(name, args);
}

// Subscribes for the life of the page; the subscription is not waited for.
export function listen(event, handler) {
  Promise.resolve(window.orvane.listen(event, handler)).catch(() => {});
}
