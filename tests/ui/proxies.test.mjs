// The Proxies screen end to end: the real executable's loopback front end,
// Debian's Chromium, tinyproxy in front of a loopback geo service that also
// answers rotation links, and the figures of the screen on 5,000 proxies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadavg } from 'node:os';
import { launchBareChromium } from '../support/bare-chromium.mjs';
import { startSession, switchBlursOff } from './harness.mjs';
import { figureLine, followInPage, keystrokesInPage, LIBRARY_SIZE, libraryLines, startProxyPeers } from './proxyPeers.mjs';

const SECRET = 'S3cr3t!';

let session, origin, peers, tinyPort, deadPort, lookups;

before(async () => {
  peers = await startProxyPeers();
  ({ tinyPort, deadPort, lookups } = peers);
  session = await startSession({ env: peers.env, viewport: { width: 1280, height: 800 } });
  origin = session.origin;
});

after(async () => {
  await session?.stop();
  peers?.stop();
});

// In the page: milliseconds from sending `cmd` on a socket of its own to its answer's arrival, three times.
async function answerTimesInPage(cmd) {
  const ws = new WebSocket(`ws://${location.host}/ipc`);
  await new Promise((resolve) => (ws.onopen = resolve));
  const times = [];
  for (let id = 1; id <= 3; id++) {
    const start = performance.now();
    await new Promise((resolve) => {
      ws.onmessage = resolve;
      ws.send(JSON.stringify({ id, cmd, args: {} }));
    });
    times.push(performance.now() - start);
  }
  ws.close();
  return times;
}

async function screen() {
  const context = await session.newContext();
  const page = await context.newPage();
  await page.goto(`${origin}/proxies`);
  await page.getByTestId('proxy-count').waitFor();
  return { context, page };
}

async function importLines(page, lines) {
  await page.getByRole('button', { name: 'Import' }).click();
  await page.getByRole('textbox', { name: 'Proxy list' }).fill(lines.join('\n'));
}

test('import merges duplicates; a check fills the country; a rotation toasts and re-checks', async () => {
  const { context, page } = await screen();
  await importLines(page, [
    `alice:pw@127.0.0.1:${tinyPort}`,
    '',
    `alice:pw@127.0.0.1:${tinyPort}`,
    `127.0.0.1:${tinyPort}:bob:pw:${peers.rotateUrl}`,
  ]);
  await page.getByRole('button', { name: 'Import 3 proxies' }).click();
  await page.getByText('Imported 3 proxies').waitFor();
  await page.getByTestId('proxy-count').filter({ hasText: '2 proxies' }).waitFor();

  // Both are named after their address; only one has a rotation link.
  const rotate = page.getByRole('button', { name: 'Rotate IP' });
  const plain = page.getByRole('row').filter({ has: page.getByRole('button', { name: 'Check proxy' }) }).filter({ hasNot: rotate });
  await plain.getByRole('button', { name: 'Check proxy' }).click();
  await page.getByText(`127.0.0.1:${tinyPort}: Berlin, Germany`).waitFor();
  await plain.getByText('🇩🇪 DE').waitFor();

  const rotating = page.getByRole('row').filter({ has: rotate });
  await rotating.getByRole('button', { name: 'Rotate IP' }).click();
  await page.getByText(/IP rotated — new exit 203\.0\.113\.8/).waitFor();
  await rotating.getByText('Germany, Berlin').waitFor();
  await context.close();
});

test('a bulk Test keeps at most 3 checks in flight', async () => {
  const { context, page } = await screen();
  await importLines(
    page,
    Array.from({ length: 7 }, (_, i) => `bulk${i}:pw@127.0.0.1:${tinyPort}`),
  );
  await page.getByRole('button', { name: 'Import 7 proxies' }).click();
  await page.getByText('Imported 7 proxies').waitFor();
  await page.getByRole('checkbox', { name: 'Select all' }).click();
  const total = (await page.getByTestId('proxy-count').textContent()).trim();
  lookups.most = 0;
  lookups.delayMs = 250;
  try {
    await page.getByRole('button', { name: 'Test' }).click();
    await page.getByText(`Checked ${total} — all OK`).waitFor();
  } finally {
    lookups.delayMs = 0;
  }
  assert.equal(lookups.most, 3);
  await context.close();
});

test('saved views survive a reload, and a corrupted stored list opens with none', async () => {
  const { context, page } = await screen();
  await page.getByRole('textbox', { name: 'Search proxies' }).fill('alice');
  await page.getByRole('button', { name: 'Views' }).click();
  await page.getByRole('menuitem', { name: 'Save current view…' }).click();
  await page.getByPlaceholder('US residential').fill('Alice only');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.reload();
  await page.getByRole('button', { name: 'Views 1' }).click();
  await page.getByRole('menuitem', { name: 'Alice only' }).click();
  assert.equal(await page.getByRole('textbox', { name: 'Search proxies' }).inputValue(), 'alice');

  await page.evaluate(() => localStorage.setItem('duradavuzida:proxy-views', '[{"id":'));
  await page.reload();
  await page.getByRole('button', { name: 'Views', exact: true }).click();
  await page.getByRole('menuitem', { name: 'No saved views' }).waitFor();
  await context.close();
});

test('a password shows nowhere outside its input, with a failing port or a failing check', async () => {
  const { context, page } = await screen();
  await page.getByRole('button', { name: 'New proxy' }).click();
  const dialog = page.getByRole('dialog');
  const line = dialog.getByRole('textbox', { name: 'Proxy' });
  await line.fill(`carol:${SECRET}@127.0.0.1:70000`);
  await dialog.getByRole('button', { name: 'Add proxy' }).click();
  await dialog.getByText('Invalid port "70000" (expected 1-65535)').first().waitFor();
  await line.fill(`carol:${SECRET}@127.0.0.1:${deadPort}`);
  await dialog.getByRole('button', { name: 'Check proxy' }).click();
  await dialog.locator('[data-slot="check-result-line"] .text-destructive').waitFor();
  const html = await page.content();
  assert.ok(!html.includes(SECRET) && !html.includes(encodeURIComponent(SECRET)), 'the password is in the page');
  assert.equal(await line.inputValue(), `carol:${SECRET}@127.0.0.1:${deadPort}`);
  await context.close();
});

// Cold: a fresh document whose store is empty; warm: back to the screen with the store loaded.
// `driver` is a Playwright page or a bare Chromium: `goto(url)` resolves once the frame is drawn.
async function openings(driver) {
  const cold = [];
  const warm = [];
  for (let i = 0; i < 3; i++) {
    await driver.goto(`${origin}/mcp`);
    cold.push(await driver.evaluate(followInPage, '/proxies'));
    await driver.evaluate(followInPage, '/mcp');
    warm.push(await driver.evaluate(followInPage, '/proxies'));
  }
  return { cold, warm };
}

const answerLine = (where, answers) =>
  `proxies_list answer ${where}, ${LIBRARY_SIZE} proxies: sent to arrived ${answers.map((t) => t.toFixed(0)).join(', ')} ms (load ${loadavg()[0].toFixed(1)})`;

test(`figures on ${LIBRARY_SIZE} proxies: a search keystroke, opening cold and warm`, async () => {
  const { context, page } = await screen();
  await page.getByRole('button', { name: 'Import' }).click();
  const list = page.getByRole('textbox', { name: 'Proxy list' });
  await list.waitFor();
  // Typed in one go: a keystroke-by-keystroke fill of 5,000 lines would measure the driver.
  await list.evaluate((el, text) => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, libraryLines().join('\n'));
  await page.getByRole('button', { name: `Import ${LIBRARY_SIZE} proxies` }).click();
  await page.getByText(`Imported ${LIBRARY_SIZE} proxies`).waitFor({ timeout: 90_000 });
  // The keystrokes time the screen, not the import dialog's closing fade over it.
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  const keystroke = await page.evaluate(keystrokesInPage);
  const drivenPage = {
    goto: async (url) => {
      await page.goto(url);
      await page.locator('nav').waitFor();
    },
    evaluate: (fn, arg) => page.evaluate(fn, arg),
  };
  const { cold, warm } = await openings(drivenPage);
  console.log(figureLine('in the browser', keystroke, cold, warm));
  console.log(answerLine('in the browser', await page.evaluate(answerTimesInPage, 'proxies_list')));
  // The same in a Chromium that no driver records: a user's browser does not copy each answer to a driver.
  const bare = await launchBareChromium({ width: 1280, height: 800 });
  try {
    await bare.setCookies((await context.storageState()).cookies);
    const bareOpenings = await openings({ goto: (url) => bare.goto(url, 'nav'), evaluate: bare.evaluate });
    // After the openings, as in the driven browser: a settled screen with its library loaded.
    await bare.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1000)));
    const bareKeystroke = await bare.evaluate(keystrokesInPage);
    const where = "in the browser without the driver's network recording";
    console.log(figureLine(where, bareKeystroke, bareOpenings.cold, bareOpenings.warm));
    console.log(answerLine(where, await bare.evaluate(answerTimesInPage, 'proxies_list')));
  } finally {
    await bare.close();
  }
  // Without a GPU the browser draws the frame's backdrop blurs again in every frame; the openings once
  // more with them switched off show what they cost here.
  await switchBlursOff(page);
  const unblurred = await openings(drivenPage);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('header')).backdropFilter), 'none');
  console.log(
    `proxies screen in the browser with the backdrop blurs switched off, ${LIBRARY_SIZE} proxies: ` +
      `open cold ${unblurred.cold.map((t) => t.toFixed(0)).join(', ')} ms; open warm ${unblurred.warm.map((t) => t.toFixed(0)).join(', ')} ms`,
  );
  // Generous bounds: the figures above are the measure; these catch a screen gone quadratic.
  assert.ok(Math.max(...keystroke) < 10_000);
  assert.ok(Math.max(...cold) < 20_000 && Math.max(...warm) < 20_000);
  await context.close();
});
