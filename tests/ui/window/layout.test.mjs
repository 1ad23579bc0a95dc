// The frame's layout in the application's own window under Xvfb, at its smallest size and at
// 1440x900: the document never grows past the window, a wheel anywhere moves only a screen's own
// scroller, every column of both tables can be reached; and with no GPU under Xvfb the core marks
// the page so that the blurs are left out, and draws it without compositing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SCREENS, assertBlursOnlyOff, assertFits, blurredSurfaces, documentSize, frameParts, markTableScroller, profileItems, proxyInputs, unreachableColumns } from '../layoutChecks.mjs';
import { openWindow } from './webdriver.mjs';

const SIZES = [
  { width: 1200, height: 720 },
  { width: 1440, height: 900 },
];

let opened, window, firstMark;

before(async () => {
  opened = await openWindow();
  window = opened.window;
  firstMark = await window.execute(() => document.documentElement.getAttribute('data-drawing'));
  await window.execute(async (items, inputs) => {
    for (const [cmd, args] of [['profiles_import', { items }], ['proxies_import', { inputs }]]) {
      // A large answer comes as its JSON text.
      const sent = await window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
      const answer = typeof sent === 'string' ? JSON.parse(sent) : sent;
      if (!answer.ok) throw new Error(JSON.stringify(answer.value));
    }
  }, profileItems(), proxyInputs());
  // The start screen read its list before the import.
  await window.navigate(await window.url());
  await window.waitFor(() => document.querySelector('[data-row-id]'), { what: 'the profiles', ms: 60000 });
});

after(async () => {
  await opened?.close();
});

// Opens `path` through the rail, as a user does, and waits for its rows.
async function openScreen(path) {
  await window.execute((path) => document.querySelector(`nav a[href="${path}"]`).click(), path);
  await window.waitFor((path) => location.pathname === path && document.querySelector('nav a[aria-current="page"]')?.getAttribute('href') === path, { what: path }, path);
  if (path === '/') await window.waitFor(() => document.querySelector('[data-row-id]'), { what: 'the profiles' });
  if (path === '/proxies') await window.waitFor(() => document.querySelectorAll('[data-testid="proxy-table"] tbody tr').length > 5, { what: 'the proxies' });
}

// The window's inner size once the resize reached the page.
async function resize({ width, height }) {
  await window.setWindowSize(width, height);
  return window.waitFor((w) => innerWidth <= w && innerWidth > w - 40 && { width: innerWidth, height: innerHeight }, { what: 'the resize' }, width);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A wheel over the table until it scrolls: the web view may give the first turns after a screen
// change to the scroll it last followed.
async function wheelTable(path, point) {
  for (let turn = 0; turn < 10; turn++) {
    await window.wheel(point.x, point.y, 900);
    await sleep(500);
    if (await window.execute(() => document.querySelector('[data-layout-scroller]').scrollTop > 0)) return;
  }
  assert.fail(`${path}: the wheel over the table did not scroll it`);
}

for (const size of SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`${at}: every screen fits the window, and a wheel over the table, the banner, the rail or the header moves only the table`, async () => {
    await resize(size);
    for (const { path, table } of SCREENS) {
      await openScreen(path);
      const name = path === '/' ? 'profiles' : path.slice(1);
      writeFileSync(join(process.env.ARTEFACT_DIR, `window-layout-${name}-${at}.png`), await window.screenshot());
      assertFits(path, await window.execute(documentSize));

      const scroller = await window.execute(markTableScroller);
      assert.equal(scroller !== null, table, `${path}: a table's scroller`);
      const before = await window.execute(frameParts);
      if (table) await wheelTable(path, scroller);
      for (const point of Object.values(before.middles)) await window.wheel(point.x, point.y, 900);
      await sleep(600);
      const afterWheels = await window.execute(frameParts);
      assert.deepEqual(afterWheels.tops, before.tops, `${path}: the frame moved`);
      assert.equal(afterWheels.scrollTop, 0, `${path}: the document scrolled`);
    }
  });

  test(`${at}: every column of both tables can be reached by the table's own scroller`, async () => {
    await resize(size);
    const missed = [];
    for (const { path } of SCREENS.filter((s) => s.table)) {
      await openScreen(path);
      await window.execute(markTableScroller);
      for (const column of await window.execute(unreachableColumns)) missed.push(`${path} ${column}`);
    }
    assert.deepEqual(missed, []);
  });
}

test("the Proxies table's plain check boxes take the check box part's look, not the GTK theme's", async () => {
  await openScreen('/proxies');
  const look = await window.execute(() => {
    const box = document.querySelector('[data-testid="proxy-table"] tbody input[type="checkbox"]');
    const primary = getComputedStyle([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New proxy')).backgroundColor;
    const style = () => ({ appearance: getComputedStyle(box).appearance, fill: getComputedStyle(box).backgroundColor, mark: getComputedStyle(box, '::before').maskImage });
    const off = style();
    box.click();
    const on = style();
    return { primary, off, on };
  });
  writeFileSync(join(process.env.ARTEFACT_DIR, 'window-layout-checkbox.png'), await window.screenshot());
  await window.execute(() => document.querySelector('[data-testid="proxy-table"] tbody input[type="checkbox"]').click());
  assert.equal(look.off.appearance, 'none');
  assert.notEqual(look.off.fill, look.primary);
  assert.equal(look.on.fill, look.primary);
  assert.match(look.on.mark, /^url\("data:image\/svg\+xml/);
});

test('under Xvfb the window draws in software: the core marks the root, draws without compositing, and the blurs are left out', async () => {
  // The window's first document already, and the one after a reload.
  assert.equal(firstMark, 'software');
  assert.equal(await window.execute(() => document.documentElement.getAttribute('data-drawing')), 'software');
  // Composited, each changed frame went through the software GL of the whole window; a page drawn
  // in place has no 3D transforms.
  assert.equal(await window.execute(() => matchMedia('(-webkit-transform-3d)').matches), false);
  await openScreen('/proxies');
  await window.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New proxy').click());
  await window.waitFor(() => document.querySelector('[data-slot="dialog-overlay"]'), { what: 'the dialog' });
  await sleep(300);
  writeFileSync(join(process.env.ARTEFACT_DIR, 'window-layout-dialog-software.png'), await window.screenshot());
  const { marked, unmarked } = await window.execute(blurredSurfaces);
  assertBlursOnlyOff(marked, unmarked);
});
