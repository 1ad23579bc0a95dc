// Sends a click on a link that would leave the application to the opener
// plugin, which hands it to the system's browser or mail and phone handlers:
// any http or https link, and mailto and tel links meant for a new window
// (target "_blank", or Ctrl or Shift held). Links to the application's own
// origin, clicks another handler cancelled, other buttons, Meta and Alt
// clicks and other schemes stay with the web view.
(() => {
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  const WEB = ['http:', 'https:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!a || !a.href) return;
    let url;
    try {
      url = new URL(a.href);
    } catch {
      return;
    }
    if (!SCHEMES.includes(url.protocol)) return;
    // Compared for web addresses only: a page of a custom scheme may have the opaque origin "null", as mailto has.
    const web = WEB.includes(url.protocol);
    if (web && url.origin === location.origin) return;
    // The window refuses to navigate away, so a plain web link would do nothing.
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey || web)) return;
    e.preventDefault();
    const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (ipc) ipc.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } });
  });
})();
