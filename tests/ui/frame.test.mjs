// The interface's frame and its first screens in a real browser, against the real executable:
// navigation and its tracking, the Settings screen, the MCP screen's copy blocks; and the time to
// the first paint of "/" after the document was served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildVersion, startSession, watchedPage } from './harness.mjs';
import { markWhenShown } from './pageNotes.mjs';

let session, context, mcpSource;

before(async () => {
  const started = Date.now();
  // A source folder whose name needs quoting in the copied commands.
  mcpSource = join(process.env.TMPDIR ?? '/tmp', `duradavuzida mcp 'src' ${process.pid}`);
  mkdirSync(mcpSource, { recursive: true });
  session = await startSession({ env: { VORNE_MCP_SERVER_SRC: mcpSource } });
  context = await session.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.origin });
  console.log(`# started in ${Date.now() - started} ms`);
});

after(async () => {
  await session?.stop();
});

const navigations = (sent) =>
  sent.filter((m) => m.cmd === 'track' && m.args?.name === 'navigate').map((m) => JSON.parse(m.args.props).route);

const activeItems = async (page) =>
  (await page.locator('nav a[aria-current="page"]').allTextContents()).map((t) => t.trim());

test('the rail moves between the screens, each navigation tracked once with its route', async () => {
  const { page, problems, sent } = await watchedPage(context);
  await page.goto(`${session.origin}/`);
  await page.locator('nav a[aria-current="page"]').waitFor();
  assert.equal((await page.getByTestId('wordmark').innerText()).replace(/\s+/g, ''), 'VORNE//BROWSER');

  const visits = [
    { item: 'Proxies', path: '/proxies' },
    { item: 'MCP', path: '/mcp' },
    { item: 'Settings', path: '/settings' },
    { item: 'Profiles', path: '/' },
  ];
  assert.deepEqual(await activeItems(page), ['Profiles']);
  for (const { item, path } of visits) {
    await page.locator('nav').getByRole('link', { name: item }).click();
    await page.waitForURL(`${session.origin}${path}`);
    assert.deepEqual(await activeItems(page), [item], path);
  }
  await waitFor(() => navigations(sent).length === 5);
  assert.deepEqual(navigations(sent), ['/', '/proxies', '/mcp', '/settings', '/']);
  assert.deepEqual(problems, []);

  // An unknown path: the error view inside the frame, nothing active, tracked as "unknown".
  const unknown = await watchedPage(context);
  await unknown.page.goto(`${session.origin}/nowhere`);
  await unknown.page.locator('nav').waitFor();
  await waitFor(() => navigations(unknown.sent).length === 1);
  assert.deepEqual(navigations(unknown.sent), ['unknown']);
  assert.deepEqual(await activeItems(unknown.page), []);
  await page.close();
  await unknown.page.close();
});

test('Settings shows the running version; a manual check reports the same text in the toast and the card', async () => {
  const { page, problems } = await watchedPage(context);
  await page.goto(`${session.origin}/settings`);
  await page.getByTestId('current-version').filter({ hasText: buildVersion() }).waitFor();
  assert.equal(await page.locator('header').getByText('Settings').count(), 1);
  // The start-up check raised no toast whatever it found out.
  assert.equal(await page.locator('[data-sonner-toast]').count(), 0);

  await page.getByRole('button', { name: 'Check for updates' }).click();
  const toast = page.locator('[data-sonner-toast]').first();
  await toast.waitFor();
  if ((await toast.getAttribute('data-type')) === 'success') {
    assert.equal(await toast.locator('[data-title]').innerText(), "You're on the latest version.");
    await page.getByText('Up to date.').waitFor();
  } else {
    assert.equal(await toast.locator('[data-title]').innerText(), await page.getByTestId('update-error').innerText());
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('the MCP screen copies the command with its source folder quoted for the shell', async () => {
  const { page, problems } = await watchedPage(context);
  await page.goto(`${session.origin}/mcp`);
  const block = page.getByTestId('copy-block').first();
  await block.waitFor();
  const quoted = `'${mcpSource.replaceAll("'", `'\\''`)}'`;
  const command = `claude mcp add vorne-ads-mcp -- uvx --from ${quoted} --with socksio vorne-ads-mcp`;
  assert.equal(await block.innerText(), command);
  await page.evaluate(markWhenShown, 'Copied!');
  await block.click();
  await page.locator('html[data-shown="Copied!"]').waitFor({ state: 'attached' });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);

  await page.getByRole('tab', { name: 'Cursor & others' }).click();
  const json = page.locator('[data-testid="copy-block"]:visible').filter({ hasText: 'mcpServers' });
  await json.waitFor();
  assert.deepEqual(JSON.parse(await json.innerText()).mcpServers['vorne-ads-mcp'].args[1], mcpSource);
  assert.deepEqual(problems, []);
  await page.close();
});

test('first paint of "/" after the document was served', async () => {
  const samples = [];
  for (let i = 0; i < 5; i++) {
    const page = await context.newPage();
    await page.goto(`${session.origin}/`);
    await page.locator('nav a[aria-current="page"]').waitFor();
    samples.push(await page.evaluate(firstPaintAfterServed));
    await page.close();
  }
  const median = samples.sort((a, b) => a - b)[2];
  console.log(`# first paint of / after the document was served (browser): ${median.toFixed(0)} ms (median of 5)`);
  if (process.env.ARTEFACT_DIR) writeFileSync(join(process.env.ARTEFACT_DIR, 'first-paint-browser.txt'), `${median}\n`);
  // A figure, not a limit: a loaded machine paints late without anything being wrong.
  assert.ok(Number.isFinite(median) && median > 0, `no first paint measured: ${median}`);
});

// Milliseconds from the end of the document's response to the first contentful paint.
export async function firstPaintAfterServed() {
  const paint = await new Promise((resolve) => {
    const found = performance.getEntriesByName('first-contentful-paint')[0];
    if (found) return resolve(found);
    new PerformanceObserver((list, observer) => {
      observer.disconnect();
      resolve(list.getEntries()[0]);
    }).observe({ type: 'paint', buffered: true });
  });
  return paint.startTime - performance.getEntriesByType('navigation')[0].responseEnd;
}

async function waitFor(condition, ms = 5000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}
