// The Profiles screen against the real application through its loopback front
// end: the stored list, a search, a sort, and a drag on the second page that
// reorders the stored list for good; then a burst of run states over 10,000 profiles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ipcCall, profileInput, startSession } from './harness.mjs';

const COUNT = 120;
let session;

// Commands over one IPC socket of the page, as the interface sends them, all at once; resolves to
// their answers in order.
function callAll(page, commands) {
  return page.evaluate(async (commands) => {
    const ws = new WebSocket(`ws://${location.host}/ipc`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('no IPC socket'));
    });
    const answers = new Map();
    await new Promise((resolve) => {
      ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (typeof m.id !== 'number') return;
        answers.set(m.id, m);
        if (answers.size === commands.length) resolve();
      };
      commands.forEach(([cmd, args], i) => ws.send(JSON.stringify({ id: i + 1, cmd, args })));
    });
    ws.close();
    return commands.map((_c, i) => {
      const answer = answers.get(i + 1);
      if (!answer.ok) throw new Error(JSON.stringify(answer.value));
      return answer.value;
    });
  }, commands);
}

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
  const dragged = await rows.nth(0).getAttribute('data-row-id');
  let y = from.y;
  for (; y <= target.y + target.height * 0.8; y += 6) await page.mouse.move(from.x + from.width / 2, y);
  // Let go once the page shows the row in its new place. On a busy machine the drag can place it by
  // moves it took late: the hand then goes on a little, as a user's would.
  const placeOf = () =>
    page.evaluate(
      (id) => [...document.querySelectorAll('[data-slot="profiles-table"] tbody [data-row-id]')].map((r) => r.dataset.rowId).indexOf(id),
      dragged,
    );
  for (let nudge = 0; nudge < 10; nudge++) {
    const deadline = Date.now() + 2000;
    while ((await placeOf()) !== 2 && Date.now() < deadline) await page.waitForTimeout(100);
    const place = await placeOf();
    if (place === 2) break;
    y += place < 2 ? 4 : -4;
    await page.mouse.move(from.x + from.width / 2, y);
  }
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

// 200 run states at once over 10,000 profiles and 200 a page; the longest task is printed, never
// asserted: the machines vary. The screen's other figures are the figure suite's (tests/ui/figures/).
test('a burst of 200 run states over 10,000 profiles shows in the live count', async () => {
  const TOTAL = 10000;
  const { context, page, problems } = await openScreen();
  const items = Array.from({ length: TOTAL - COUNT }, (_v, i) => ({ input: input(`q${i + 1}`), cookies_json: null, origins_json: null }));
  await call(page, 'profiles_import', { items });
  await page.reload();
  await page.getByText(`0/${TOTAL} live`).waitFor();
  await page.locator('[data-slot="profiles-table"] button[aria-haspopup="menu"]').click();
  await page.getByRole('menuitemcheckbox', { name: '200' }).click();
  await page.getByText(`1–200 of ${TOTAL}`).waitFor();

  // 200 run states at once, from the core as the engine's supervisor sends them.
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
  });
  // The page draws its rows in slices after the first: the ids are read once all 200 are there.
  await page.waitForFunction(() => document.querySelectorAll('[data-row-id]').length === 200);
  const ids = await page.$$eval('[data-row-id]', (rows) => rows.map((r) => Number(r.dataset.rowId)));
  await callAll(page, ids.map((id) => ['plugin:event|emit', { event: 'profile-status', payload: { id, state: 'running' } }]));
  await page.getByText(`200/${TOTAL} live`).waitFor();
  const longTasks = await page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return window.__longTasks;
  });

  console.log(`# browser, ${TOTAL} profiles, 200 run states: longest task ${longTasks.length ? `${Math.max(...longTasks).toFixed(1)} ms` : 'none over 50 ms'}`);
  assert.deepEqual(problems, []);
  await context.close();
});

// Two profiles whose notes are 40 MiB each, in an application of their own: their list's answer is
// past what the front end holds for a page, and the answers and events behind it wait for it. The
// rows show on one socket (no cut and reconnect), each cell with the start of its notes.
test('two rows of 40 MiB notes load on Profiles over one socket', async () => {
  const NOTES = 40 << 20;
  const own = await startSession({ viewport: { width: 1280, height: 800 } });
  try {
    const seeding = await own.newContext();
    const seeder = await seeding.newPage();
    await seeder.goto(`${own.origin}/`);
    // The notes are made in the page: a driver that carried them would double the test's time.
    await seeder.evaluate(async (bytes) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise((resolve) => (ws.onopen = resolve));
      const answers = [];
      await new Promise((resolve) => {
        ws.onmessage = (e) => answers.push(JSON.parse(e.data)) === 2 && resolve();
        for (const [id, letter] of [[1, 'a'], [2, 'b']]) {
          const input = { name: `notes ${letter}`, proxy_id: null, timezone: null, locale: null, notes: letter.repeat(bytes), account_login: null,
            account_platform: null, status_id: null, account_password: null, user_agent: null, fingerprint_seed: null };
          ws.send(JSON.stringify({ id, cmd: 'profile_create', args: { input } }));
        }
      });
      ws.close();
      if (!answers.every((a) => a.ok)) throw new Error(JSON.stringify(answers.map((a) => a.value)));
    }, NOTES);
    await seeding.close();

    const context = await own.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    let sockets = 0;
    page.on('websocket', () => sockets++);
    await page.goto(`${own.origin}/`);
    await page.waitForFunction(() => document.querySelectorAll('[data-row-id]').length === 2, null, { timeout: 120_000 });
    const cells = await page.$$eval('[data-row-id] [data-column="notes"] span[title]', (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(cells.map((t) => [t[0], t.length]).sort(), [['a', 1001], ['b', 1001]], 'the start of each, cut');
    // A cut page would have connected again by now.
    await page.waitForTimeout(1000);
    assert.equal(sockets, 1);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await own.stop();
  }
});
