// The change-proxy dialog in the application's own window: opened from a profile's row, a proxy
// found through the picker's search and applied; the row then shows it, and the store holds it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_GEO_ENV } from '../harness.mjs';
import { openWindow } from './webdriver.mjs';

const PROFILE = 'moves-proxy';
const PROXIES = ['pool-east', 'pool-west'];
const BLANK = { proxy_id: null, timezone: null, locale: null, notes: null, account_login: null, account_platform: null,
  status_id: null, account_password: null, user_agent: null, fingerprint_seed: null };
let opened, window;

before(async () => {
  opened = await openWindow(NO_GEO_ENV);
  window = opened.window;
});

after(async () => {
  await opened?.close();
});

// One command through the window's own message handler, as the bridge sends it.
async function call(cmd, args) {
  const answer = await window.execute((cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args }), cmd, args);
  if (!answer.ok) throw new Error(JSON.stringify(answer.value));
  return answer.value;
}

// Clicks, through the driver, the first shown element matching `css` whose label or text is `name`
// (any, without a name).
const click = (css, name = null) =>
  window.clickWhenReachable(
    (css, name) =>
      [...document.querySelectorAll(css)].find(
        (e) =>
          !e.disabled &&
          e.getClientRects().length > 0 &&
          (name === null || e.getAttribute('aria-label') === name || e.textContent.trim() === name),
      ),
    { what: `"${name ?? css}"` },
    css,
    name,
  );

// Whether the row named `name` shows `want` in its proxy cell (the page gets only the function's own text).
const rowShows = (name, want) =>
  [...document.querySelectorAll('[data-row-id]')]
    .find((r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name)
    ?.querySelector('[data-column="proxy"]')
    ?.textContent.includes(want);

test('a proxy picked through the dialog\'s search is applied, and the row shows it', async () => {
  // Nothing listens on port 9: the check that a choice starts fails at once. Each on its own address.
  const made = [];
  for (const [i, name] of PROXIES.entries()) {
    const input = { name, scheme: 'http', host: `127.0.0.${i + 1}`, port: 9, username: null, password: null };
    made.push(await call('proxy_create', { input }));
  }
  await call('profiles_import', {
    items: [{ input: { ...BLANK, name: PROFILE }, cookies_json: null, origins_json: null }],
  });
  await window.navigate(await window.url());
  await window.waitFor(rowShows, { what: 'the row, direct', ms: 60000 }, PROFILE, 'direct');

  await window.execute((name) => {
    const row = [...document.querySelectorAll('[data-row-id]')].find((r) => r.textContent.includes(name));
    row.setAttribute('data-driver-row', '');
  }, PROFILE);
  await click('[data-driver-row] button', 'Change proxy');
  await window.waitFor(
    (name) => document.querySelector('[role="dialog"]')?.textContent.includes(`Change proxy — ${name}`),
    { what: 'the dialog' },
    PROFILE,
  );

  await click('#change-proxy');
  const search = await window.find('input[placeholder="Search proxy…"]');
  await window.sendKeys(search, 'west');
  await window.waitFor(() => {
    const shown = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);
    return shown.length === 1 && shown[0].includes('pool-west');
  }, { what: 'the search narrowing the list' });
  await click('[role="option"]');
  await window.waitFor(() => document.querySelector('#change-proxy')?.textContent.includes('pool-west'), { what: 'the choice' });

  await click('[role="dialog"] button', 'Apply');
  await window.waitFor(() => !document.querySelector('[role="dialog"]'), { what: 'the dialog closed' });
  await window.waitFor(rowShows, { what: 'the row showing the proxy' }, PROFILE, 'pool-west');
  const stored = (await call('profiles_list', {})).find((p) => p.name === PROFILE);
  assert.equal(stored.proxy_id, made[1].id);
});
