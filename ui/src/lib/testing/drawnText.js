// In the page: whether `text`, found in one text node of the element (or of the first matching
// `selector`), is drawn inside that element: each rectangle of a range over it lies within the
// element and, side to side, within every box between them that clips what overflows (so a part
// cut off by an ellipsis does not count), and the point at its middle hits the element. The
// component tests call it, and the real window's tests send it to the page as its source, so it
// stands alone. The element must lie in the view.
/**
 * @param {Element | string} box
 * @param {string} text
 * @returns {boolean}
 */
export function drawnInside(box, text) {
  const root = typeof box === 'string' ? document.querySelector(box) : box;
  if (!root) return false;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = /** @type {Text | null} */ (walker.nextNode()); node; node = /** @type {Text | null} */ (walker.nextNode())) {
    const at = node.data.indexOf(text);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + text.length);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    if (rects.length === 0) return false;
    /** @type {DOMRect[]} */
    const clips = [];
    for (let el = node.parentElement; el && el !== root; el = el.parentElement) {
      if (getComputedStyle(el).overflowX !== 'visible') clips.push(el.getBoundingClientRect());
    }
    const outer = root.getBoundingClientRect();
    return rects.every((r) => {
      const within = (/** @type {DOMRect} */ c) => r.left >= c.left - 0.5 && r.right <= c.right + 0.5;
      const inRoot = within(outer) && r.top >= outer.top - 0.5 && r.bottom <= outer.bottom + 0.5;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return inRoot && clips.every(within) && hit !== null && root.contains(hit);
    });
  }
  return false;
}
