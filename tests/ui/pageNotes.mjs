// Page functions shared by the browser's and the window's tests, sent to the page as their source.

// A text that shows only for a moment (the "Copied!" tip) can fall between two looks on a loaded
// machine: the page itself marks its document once the text has appeared.
export function markWhenShown(text) {
  new MutationObserver((_, observer) => {
    if (!document.body.textContent.includes(text)) return;
    document.documentElement.dataset.shown = text;
    observer.disconnect();
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
}
