// The Proxies screen end to end: the real executable's loopback front end,
// Debian's Chromium, tinyproxy in front of a loopback geo service that also
// answers rotation links, and the figures of the screen on 5,000 proxies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createConnection as netConnect, createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchChromium } from '../support/chromium.mjs';

const SECRET = 'S3cr3t!';
const GEO = {
  ip: '203.0.113.7',
  success: true,
  type: 'IPv4',
  country: 'Germany',
  country_code: 'DE',
  region: 'Berlin',
  city: 'Berlin',
  flag: { emoji: '🇩🇪' },
  connection: { asn: 3320, org: 'DTAG', isp: 'Deutsche Telekom AG' },
  timezone: { id: 'Europe/Berlin' },
};

let home, app, origin, browser, storageState, geo, tinyproxy, tinyPort, deadPort;
// Geo lookups in flight at once, and the most seen.
const lookups = { now: 0, most: 0, delayMs: 0 };

function freePort() {
  return new Promise((resolve) => {
    const s = netServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => {
      const c = netConnect({ host: '127.0.0.1', port });
      c.once('connect', () => (c.destroy(), resolve(true)));
      c.once('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}


before(async () => {
  home = mkdtempSync(join(tmpdir(), 'duradavuzida-proxies-'));
  geo = createServer(async (req, res) => {
    if (req.url.startsWith('/rotate')) return res.end('new exit 203.0.113.8');
    lookups.now++;
    lookups.most = Math.max(lookups.most, lookups.now);
    if (lookups.delayMs) await new Promise((r) => setTimeout(r, lookups.delayMs));
    lookups.now--;
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(GEO));
  });
  await new Promise((r) => geo.listen(0, '127.0.0.1', r));
  const geoUrl = `http://127.0.0.1:${geo.address().port}/`;

  tinyPort = await freePort();
  deadPort = await freePort();
  const conf = join(home, 'tinyproxy.conf');
  writeFileSync(conf, `Port ${tinyPort}\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nDisableViaHeader Yes\n`);
  tinyproxy = spawn('tinyproxy', ['-d', '-c', conf], { stdio: 'ignore' });
  await waitForPort(tinyPort);

  app = spawn(process.env.DURADAVUZIDA_EXECUTABLE, [], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      DURADAVUZIDA_DB_KEY: 'a'.repeat(64),
      DURADAVUZIDA_SERVE_UI: '127.0.0.1:0',
      DURADAVUZIDA_GEO_URL: geoUrl,
      DURADAVUZIDA_SELF_GEO_URL: geoUrl,
      NO_COLOR: '1',
    },
  });
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: app.stdout });
    lines.on('line', (line) => {
      const found = /^DuradAvuzida interface: (\S+)$/.exec(line);
      if (found) resolve(found[1]);
    });
    app.once('exit', (code) => reject(new Error(`the application exited with ${code}`)));
  });
  origin = new URL(url).origin;
  browser = await launchChromium();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url); // trades the token for the session cookie
  storageState = await context.storageState();
  await context.close();
});

after(async () => {
  await browser?.close();
  app?.kill('SIGKILL');
  tinyproxy?.kill('SIGKILL');
  geo?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function screen() {
  const context = await browser.newContext({ storageState, viewport: { width: 1280, height: 800 } });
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
    `127.0.0.1:${tinyPort}:bob:pw:http://127.0.0.1:${geo.address().port}/rotate?key=k`,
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

// Milliseconds from now to the paint after `done()` first holds (checked each frame).
const PAINTED = `(done) => new Promise((resolve) => {
  const start = performance.now();
  const painted = () => setTimeout(() => resolve(performance.now() - start), 0);
  const step = () => (done() ? requestAnimationFrame(painted) : requestAnimationFrame(step));
  queueMicrotask(step);
})`;

test('figures on 5,000 proxies: a search keystroke, opening cold and warm', async () => {
  const { context, page } = await screen();
  const lines = Array.from({ length: 5000 }, (_, i) => `u${i}:pw@10.${(i >> 8) & 255}.${i & 255}.1:${1000 + (i % 60000)}`);
  await page.getByRole('button', { name: 'Import' }).click();
  const list = page.getByRole('textbox', { name: 'Proxy list' });
  await list.waitFor();
  // Typed in one go: a keystroke-by-keystroke fill of 5,000 lines would measure the driver.
  await list.evaluate((el, text) => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, lines.join('\n'));
  await page.getByRole('button', { name: 'Import 5000 proxies' }).click();
  await page.getByText('Imported 5000 proxies').waitFor({ timeout: 90_000 });

  // Each keystroke narrows or widens the search over the host addresses.
  const keystroke = await page.evaluate(async (painted) => {
    const wait = eval(painted);
    const input = document.querySelector('input[aria-label="Search proxies"]');
    const times = [];
    for (const text of ['1', '10', '10.', '10.1', '10.12', '10.1', '10', '']) {
      const t = wait(() => true);
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      times.push(await t);
    }
    return times;
  }, PAINTED);

  // Cold: a fresh document whose store is empty; warm: back to the screen with the store loaded.
  const open = async () =>
    page.evaluate(async (painted) => {
      const wait = eval(painted);
      const link = document.createElement('a');
      link.href = '/proxies';
      document.body.append(link);
      const t = wait(() => document.querySelectorAll('[data-testid="proxy-table"] tbody tr').length >= 50);
      link.click();
      const ms = await t;
      link.remove();
      return ms;
    }, PAINTED);
  const leave = async () => {
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.href = '/mcp';
      document.body.append(link);
      link.click();
      link.remove();
    });
    await page.waitForURL(`${origin}/mcp`);
  };
  const cold = [];
  const warm = [];
  for (let i = 0; i < 3; i++) {
    await page.goto(`${origin}/mcp`);
    await page.locator('nav').waitFor();
    cold.push(await open());
    await leave();
    warm.push(await open());
  }
  const worst = (list) => Math.max(...list).toFixed(1);
  console.log(
    `proxies screen, 5,000 proxies: search keystroke ≤ ${worst(keystroke)} ms (${keystroke.map((t) => t.toFixed(1)).join(', ')}); ` +
      `open cold ${cold.map((t) => t.toFixed(0)).join(', ')} ms; open warm ${warm.map((t) => t.toFixed(0)).join(', ')} ms`,
  );
  // Generous bounds: the figures above are the measure; these catch a screen gone quadratic.
  assert.ok(Math.max(...keystroke) < 10_000);
  assert.ok(Math.max(...cold) < 20_000 && Math.max(...warm) < 20_000);
  await context.close();
});
