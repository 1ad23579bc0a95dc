// The Proxies screen end to end: the real executable's loopback front end,
// Debian's Chromium, tinyproxy in front of a loopback geo service that also
// answers rotation links. The screen's figures are the figure suite's (tests/ui/figures/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { startProxyPeers } from './proxyPeers.mjs';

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
  lookups.gather = 3;
  try {
    await page.getByRole('button', { name: 'Test' }).click();
    await page.getByText(`Checked ${total} — all OK`).waitFor();
  } finally {
    lookups.delayMs = 0;
    lookups.gather = 0;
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
  await page.getByRole('menuitem', { name: 'Alice only', exact: true }).click();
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
