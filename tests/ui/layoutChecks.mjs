// The layout's checks, shared by the browser's and the window's tests. The page functions are sent to
// the page as their source, so each stands alone.
import assert from 'node:assert/strict';

// The screens, and whether each shows a long table.
export const SCREENS = [
  { path: '/', table: true },
  { path: '/proxies', table: true },
  { path: '/mcp', table: false },
  { path: '/settings', table: false },
];

export const LIST_SIZE = 300;

// Inputs of the import commands: more rows than any window shows at once.
export const profileItems = () =>
  Array.from({ length: LIST_SIZE }, (_v, i) => ({
    input: {
      name: `layout profile ${i + 1}`,
      proxy_id: null,
      timezone: 'Europe/Berlin',
      locale: null,
      notes: `a note long enough to need the column's whole width ${i}`,
      account_login: null,
      account_platform: 'Facebook',
      status_id: null,
      account_password: null,
      user_agent: null,
      fingerprint_seed: null,
    },
    cookies_json: null,
    origins_json: null,
  }));
export const proxyInputs = () =>
  Array.from({ length: LIST_SIZE }, (_v, i) => ({
    name: `layout proxy ${i + 1}`,
    scheme: 'http',
    host: `10.9.${i >> 8}.${i & 255}`,
    port: 3128,
    username: null,
    password: null,
  }));

// In the page: the document's size beside the window's.
export function documentSize() {
  const root = document.scrollingElement;
  return { height: root.scrollHeight, width: root.scrollWidth, windowHeight: innerHeight, windowWidth: innerWidth };
}

// In the page: marks the scroller of the screen's table (the nearest box around it that scrolls
// sideways) with data-layout-scroller and returns its middle; null when the screen has no table.
export function markTableScroller() {
  const table = document.querySelector('[data-testid="proxy-table"], [role="table"], main table');
  if (!table) return null;
  let box = table.parentElement;
  while (box && !/auto|scroll/.test(getComputedStyle(box).overflowX)) box = box.parentElement;
  if (!box) return null;
  box.setAttribute('data-layout-scroller', '');
  const r = box.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 200) };
}

// In the page: where the frame's parts are, to compare before and after a wheel; the middles of the
// parts a wheel goes over.
export function frameParts() {
  const parts = {
    rail: document.querySelector('nav'),
    header: document.querySelector('header'),
    banner: document.querySelector('[data-slot="engine-banner"]'),
    toolbar: [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Filters')),
  };
  const out = { scrollTop: document.scrollingElement.scrollTop, tops: {}, middles: {} };
  for (const [name, element] of Object.entries(parts)) {
    if (!element) continue;
    const r = element.getBoundingClientRect();
    out.tops[name] = Math.round(r.top);
    out.middles[name] = { x: r.left + Math.min(r.width / 2, 40), y: r.top + Math.min(r.height / 2, 20) };
  }
  return out;
}

// In the page: the header cells of the table that its own scroller cannot bring into the window
// whole, each with why, and a sideways scroll bar that a user cannot see. A cell counts as reached when, scrolled to it, a point of its place in the
// header row hits that row (nothing clips or covers it), and its label is not cut.
export async function unreachableColumns() {
  const scroller = document.querySelector('[data-layout-scroller]');
  const table = scroller.querySelector('[data-testid="proxy-table"], [role="table"], table');
  const heads = [...table.querySelectorAll('thead th, [role="columnheader"]')];
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const missed = [];
  scroller.scrollTop = 0;
  // Columns wider than the box: a user finds them by the box's sideways scroll bar, so it shows, in the window.
  if (scroller.scrollWidth > scroller.clientWidth) {
    const style = getComputedStyle(scroller);
    const bar = scroller.offsetHeight - scroller.clientHeight - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
    if (bar <= 0) missed.push('the sideways scroll bar does not show');
    else if (scroller.getBoundingClientRect().bottom > innerHeight) missed.push('the sideways scroll bar lies below the window');
  }
  for (const [index, head] of heads.entries()) {
    const name = head.textContent.trim() || head.getAttribute('aria-label') || `column ${index + 1}`;
    const box = scroller.getBoundingClientRect();
    const cell = head.getBoundingClientRect();
    // The scroll that shows the cell whole, or at least its start when it is wider than the box.
    const start = cell.left - box.left + scroller.scrollLeft;
    scroller.scrollLeft = Math.max(0, Math.min(start, start + cell.width - scroller.clientWidth));
    await frame();
    // At the cell's place in its row: an empty header cell may have no height of its own.
    const r = head.getBoundingClientRect();
    const row = head.parentElement.getBoundingClientRect();
    const x = Math.min(r.left + r.width / 2, r.left + 20);
    const y = row.top + row.height / 2;
    const hit = document.elementFromPoint(x, y);
    if (!(hit && head.parentElement.contains(hit))) missed.push(`${name}: hidden at (${Math.round(x)}, ${Math.round(y)})`);
    else if (r.right > innerWidth + 0.5) missed.push(`${name}: ends past the window's right edge`);
    else if (head.scrollWidth > head.clientWidth + 1) missed.push(`${name}: its label is cut`);
  }
  scroller.scrollLeft = 0;
  return missed;
}

// In the page: the blur and the background of the rail, the header and a dialog overlay that is
// open, with the no-GPU mark as it is and without it.
export function blurredSurfaces() {
  const look = () =>
    Object.fromEntries(
      [
        ['rail', document.querySelector('nav')],
        ['header', document.querySelector('header')],
        ['overlay', document.querySelector('[data-slot="dialog-overlay"]')],
      ]
        .filter(([, element]) => element)
        .map(([name, element]) => {
          const style = getComputedStyle(element);
          return [name, { blur: style.backdropFilter || style.webkitBackdropFilter, background: style.backgroundColor }];
        }),
    );
  const root = document.documentElement;
  const mark = root.getAttribute('data-drawing');
  const marked = look();
  root.removeAttribute('data-drawing');
  const unmarked = look();
  if (mark !== null) root.setAttribute('data-drawing', mark);
  return { mark, marked, unmarked };
}

// The document's size from `documentSize` no larger than the window's.
export function assertFits(path, fits) {
  assert.ok(fits.height <= fits.windowHeight, `${path}: the document is ${fits.height} px tall in a ${fits.windowHeight} px window`);
  assert.ok(fits.width <= fits.windowWidth, `${path}: the document is ${fits.width} px wide in a ${fits.windowWidth} px window`);
}

// Black at the given opacity, in whichever form the engine gives a computed colour.
const blackAt = (css) => {
  const n = css.match(/[\d.]+/g) ?? [];
  return n.length === 4 && n.slice(0, 3).every((c) => Number(c) === 0) ? String(Number(n[3])) : undefined;
};

// The surfaces of `blurredSurfaces`: marked, no blur; unmarked, blurred. The rail and the header keep
// their colour either way; a dialog's overlay, black at 10 % with its blur, is black at 50 % without.
export function assertBlursOnlyOff(marked, unmarked) {
  assert.deepEqual(Object.keys(marked), ['rail', 'header', 'overlay']);
  for (const [name, look] of Object.entries(marked)) {
    assert.equal(look.blur, 'none', `${name} is blurred`);
    assert.match(unmarked[name].blur, /^blur\(/, `${name} without the mark`);
    if (name === 'overlay') {
      assert.equal(blackAt(look.background), '0.5', 'the overlay drawn in software');
      assert.equal(blackAt(unmarked[name].background), '0.1', 'the overlay with its blur');
    } else assert.equal(look.background, unmarked[name].background, `${name} keeps its colour`);
  }
}
