// The Proxies screen in the application's own window: three lines imported, one of them checked
// through tinyproxy against the loopback geo service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProxyPeers } from '../proxyPeers.mjs';
import { openWindow } from './webdriver.mjs';

let peers, opened, window;

before(async () => {
  peers = await startProxyPeers();
  opened = await openWindow(peers.env);
  window = opened.window;
});

after(async () => {
  await opened?.close();
  peers?.stop();
});

// Clicks, through the driver, the first button whose label or text is `name` (inside `scope`).
async function clickButton(name, scope = 'body') {
  const marked = await window.waitFor(
    (label, within) => {
      const found = [...document.querySelectorAll(`${within} button`)].find(
        (b) =>
          !b.disabled &&
          b.getClientRects().length > 0 &&
          (b.getAttribute('aria-label') === label || b.textContent.trim() === label),
      );
      if (!found) return false;
      document.querySelectorAll('[data-driver-target]').forEach((e) => e.removeAttribute('data-driver-target'));
      found.setAttribute('data-driver-target', '');
      return true;
    },
    { what: `the button "${name}"` },
    name,
    scope,
  );
  assert.ok(marked);
  const target = await window.find('[data-driver-target]');
  try {
    await window.click(target);
  } catch (error) {
    const where = await window.execute(() => {
      const b = document.querySelector('[data-driver-target]');
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { hit: hit?.outerHTML.slice(0, 200), r: [r.x, r.y, r.width, r.height] };
    });
    throw new Error(`${error.message}: ${JSON.stringify(where)}`);
  }
}

// Imports `lines` (`count` of them valid) through the dialog and waits until the screen counts `total` proxies.
async function importLines(lines, count, total) {
  await clickButton('Import');
  await window.waitFor(() => document.querySelector('textarea[aria-label="Proxy list"]'), { what: 'the import dialog' });
  await window.execute((text) => {
    const list = document.querySelector('textarea[aria-label="Proxy list"]');
    list.value = text;
    list.dispatchEvent(new Event('input', { bubbles: true }));
  }, lines.join('\n'));
  await clickButton(`Import ${count} proxies`);
  // A page busy with a large import can fail a poll; only the deadline ends the wait.
  const end = Date.now() + 120000;
  for (;;) {
    const done = await window
      .execute(
        (n) =>
          document.querySelector('[data-testid="proxy-count"]')?.textContent.trim() === `${n} proxies` &&
          !document.querySelector('[data-slot="dialog-overlay"]'),
        total,
      )
      .catch(() => false);
    if (done) break;
    if (Date.now() > end) throw new Error(`timed out waiting for the import of ${count}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const toastShows = (text) => [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(text));

test('three lines imported; a check through tinyproxy fills the country', async () => {
  await window.click(await window.find('nav a[href="/proxies"]'));
  await window.waitFor(() => document.querySelector('[data-testid="proxy-count"]'), { what: 'the screen' });
  const { tinyPort } = peers;
  await importLines([`ann:pw@127.0.0.1:${tinyPort}`, `ben:pw@127.0.0.1:${tinyPort}`, `cy:pw@127.0.0.1:${tinyPort}`], 3, 3);

  await clickButton('Check proxy', '[data-testid="proxy-table"] tbody tr:first-child');
  await window.waitFor(toastShows, { what: 'the check toast' }, `127.0.0.1:${tinyPort}: Berlin, Germany`);
  const first = await window.waitFor(() => {
    const cells = document.querySelector('[data-testid="proxy-table"] tbody tr:first-child').textContent;
    return cells.includes('🇩🇪 DE') && cells.includes('Germany, Berlin') ? cells : null;
  }, { what: 'the country and the check in the row' });
  assert.match(first, /203\.0\.113\.7/);
  const others = await window.execute(() =>
    [...document.querySelectorAll('[data-testid="proxy-table"] tbody tr')].slice(1).map((r) => r.textContent.includes('🇩🇪')),
  );
  assert.deepEqual(others, [false, false]);
});
