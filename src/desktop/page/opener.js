// Sends a click on a link meant for a new window (target "_blank", or Ctrl or
// Shift held) to the opener plugin, which hands it to the system's browser or
// mail and phone handlers. Clicks another handler cancelled, other buttons,
// Meta and Alt clicks and other schemes stay with the web view.
(() => {
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(a.href);
    } catch {
      return;
    }
    if (!SCHEMES.includes(url.protocol)) return;
    e.preventDefault();
    const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (ipc) ipc.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } });
  });
})();
