// The frame's layout in Chromium against the real application, at two window sizes: the document
// never grows past the window, a wheel anywhere moves only a screen's own scroller, every column of
// both tables can be reached by the table's scroller; and without a GPU the blurs are left out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ipcCall, startSession } from './harness.mjs';
import {
  SCREENS,
  assertBlursOnlyOff,
  assertFits,
  blurredSurfaces,
  documentSize,
  frameParts,
  markTableScroller,
  profileItems,
  proxyInputs,
  unreachableColumns,
} from './layoutChecks.mjs';

const SIZES = [
  { width: 1024, height: 700 },
  { width: 1440, height: 900 },
];

let session;

before(async () => {
  // The sideways scroll bar is part of what is checked: drawn as a user sees it.
  session = await startSession({ scrollbars: true });
  const context = await session.newContext();
  const page = await context.newPage();
  await page.goto(`${session.origin}/`);
  await ipcCall(page, 'profiles_import', { items: profileItems() });
  await ipcCall(page, 'proxies_import', { inputs: proxyInputs() });
  await context.close();
});

after(async () => {
  await session?.stop();
});

async function openScreen(context, path) {
  const page = await context.newPage();
  await page.goto(`${session.origin}${path}`);
  await page.locator('nav a[aria-current="page"]').waitFor();
  if (path === '/') await page.locator('[data-row-id]').first().waitFor();
  if (path === '/proxies') await page.getByTestId('proxy-table').locator('tbody tr').nth(5).waitFor();
  return page;
}

async function wheelOver(page, point) {
  await page.mouse.move(point.x, point.y);
  await page.mouse.wheel(0, 900);
}

for (const size of SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`${at}: every screen fits the window, and a wheel over the table, the banner, the rail or the header moves only the table`, async () => {
    const context = await session.newContext({ viewport: size });
    for (const { path, table } of SCREENS) {
      const page = await openScreen(context, path);
      const name = path === '/' ? 'profiles' : path.slice(1);
      await page.screenshot({ path: join(process.env.ARTEFACT_DIR, `layout-${name}-${at}.png`) });
      assertFits(path, await page.evaluate(documentSize));

      const scroller = await page.evaluate(markTableScroller);
      assert.equal(scroller !== null, table, `${path}: a table's scroller`);
      const before = await page.evaluate(frameParts);
      if (table) {
        await wheelOver(page, scroller);
        await page.waitForFunction(() => document.querySelector('[data-layout-scroller]').scrollTop > 0);
      }
      for (const point of Object.values(before.middles)) await wheelOver(page, point);
      await page.waitForTimeout(600); // a wheel scrolls smoothly over a few frames
      const afterWheels = await page.evaluate(frameParts);
      assert.deepEqual(afterWheels.tops, before.tops, `${path}: the frame moved`);
      assert.equal(afterWheels.scrollTop, 0, `${path}: the document scrolled`);
      await page.close();
    }
    await context.close();
  });

  // Fails until the table components' rework shows the sideways scroll bar: then drop the todo.
  test(`${at}: every column of both tables can be reached by the table's own scroller`, async () => {
    const context = await session.newContext({ viewport: size });
    const missed = [];
    for (const { path } of SCREENS.filter((s) => s.table)) {
      const page = await openScreen(context, path);
      await page.evaluate(markTableScroller);
      for (const column of await page.evaluate(unreachableColumns)) missed.push(`${path} ${column}`);
      await page.close();
    }
    await context.close();
    assert.deepEqual(missed, []);
  });
}

test('headless Chromium draws with SwiftShader: the root is marked, and the rail and the header lose only their blur, a dialog overlay turns black at 50 %', async () => {
  const context = await session.newContext({ viewport: SIZES[1] });
  // When the rail first shows, whether the root carried the mark by then.
  await context.addInitScript(() => {
    new MutationObserver((_changes, observer) => {
      if (!document.querySelector('nav')) return;
      window.__markAtFirstFrame = document.documentElement.getAttribute('data-drawing');
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await openScreen(context, '/proxies');
  await page.locator('html[data-drawing="software"]').waitFor({ state: 'attached' });
  await page.getByRole('button', { name: 'New proxy' }).click();
  await page.locator('[data-slot="dialog-overlay"]').waitFor();
  await page.waitForTimeout(300); // the overlay's fade
  await page.screenshot({ path: join(process.env.ARTEFACT_DIR, 'layout-dialog-software.png') });
  const { mark, marked, unmarked } = await page.evaluate(blurredSurfaces);
  assert.equal(mark, 'software');
  assertBlursOnlyOff(marked, unmarked);

  // A later load knows it before its first frame.
  await page.reload();
  await page.locator('nav').waitFor();
  assert.equal(await page.evaluate(() => window.__markAtFirstFrame), 'software');
  await context.close();
});
