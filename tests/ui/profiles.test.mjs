// The Profiles screen against the real application through its loopback front
// end: the stored list, a search, a sort, and a drag on the second page that
// reorders the stored list for good.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ipcCall, profileInput, startSession } from './harness.mjs';

const COUNT = 120;
let session;

const call = ipcCall;
const input = (name) => profileInput(name);

const shownNames = (page) =>
  page.$$eval('[data-row-id] [data-column="name"] button', (buttons) => buttons.map((b) => b.textContent.trim()));

before(async () => {
  session = await startSession({ viewport: { width: 1280, height: 800 } });
  const context = await session.newContext();
  const page = await context.newPage();
  await page.goto(`${session.origin}/`);
  const items = Array.from({ length: COUNT }, (_v, i) => ({ input: input(`p${i + 1}`), cookies_json: null, origins_json: null }));
  await call(page, 'profiles_import', { items });
  await context.close();
});

after(async () => {
  await session?.stop();
});

async function openScreen() {
  const context = await session.newContext();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${session.origin}/`);
  await page.getByText(`0/${COUNT} live`).waitFor();
  return { context, page, problems };
}

test('the stored list, a search in the header and a sort by name', async () => {
  const { context, page, problems } = await openScreen();
  await page.getByText(`1–50 of ${COUNT}`).waitFor();
  assert.equal((await shownNames(page)).length, 50);

  await page.getByPlaceholder('Search profiles…').fill('p11');
  await page.getByText('1–11 of 11').waitFor();
  await page.getByRole('button', { name: 'Sort by Profile' }).click();
  await page.getByRole('button', { name: 'Sort by Profile' }).click();
  assert.deepEqual((await shownNames(page)).slice(0, 3), ['p119', 'p118', 'p117']);
  await page.screenshot({ path: join(process.env.ARTEFACT_DIR, 'profiles-search-sort.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('a drop on page 2 reorders only that page and survives a reload', async () => {
  const { context, page, problems } = await openScreen();
  const before = (await call(page, 'profiles_list', {})).map((p) => p.name);
  await page.getByRole('button', { name: 'Next page' }).click();
  await page.getByText(`51–100 of ${COUNT}`).waitFor();
  const pageBefore = await shownNames(page);
  assert.deepEqual(pageBefore, before.slice(50, 100));

  // The first row of the page dragged below the third, in small steps as a hand moves.
  const rows = page.locator('[data-row-id]');
  const handle = rows.nth(0).getByLabel('Drag to reorder');
  await rows.nth(0).hover();
  const from = await handle.boundingBox();
  const target = await rows.nth(2).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  for (let y = from.y; y <= target.y + target.height * 0.8; y += 6) await page.mouse.move(from.x + from.width / 2, y);
  await page.mouse.up();

  const expected = [...before.slice(0, 50), before[51], before[52], before[50], ...before.slice(53)];
  for (let i = 0; i < 50; i++) {
    const stored = (await call(page, 'profiles_list', {})).map((p) => p.name);
    if (stored.join() === expected.join()) break;
    await page.waitForTimeout(100);
  }
  assert.deepEqual((await call(page, 'profiles_list', {})).map((p) => p.name), expected);

  await page.reload();
  await page.getByText(`0/${COUNT} live`).waitFor();
  await page.getByText(`51–100 of ${COUNT}`).waitFor();
  assert.deepEqual(await shownNames(page), expected.slice(50, 100));
  assert.deepEqual(problems, []);
  await context.close();
});
