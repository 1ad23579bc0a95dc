// The change-proxy dialog in the application's own window: opened from a profile's row, a proxy
// found through the picker's search and applied; the row then shows it, and the store holds it. With
// a proxy of a long name and address, it and the profile editor keep their controls inside.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dialogEscapes } from '../../../ui/src/lib/testing/dialogBoxes.js';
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

const call = (cmd, args) => window.call(cmd, args);
const click = (css, name = null) => window.clickNamed(css, name);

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

// A proxy whose name and address are 120 characters each, with a rotation link, chosen by a profile
// whose name is one word of 120 characters.
const pad = (text, to) => text + 'x'.repeat(to - text.length);
const LONG = {
  name: pad('Residential PL #18 ', 120),
  scheme: 'http',
  host: `${pad('se-pl-residential-pool-18-', 120 - 'http://'.length - '.provider.test:10018'.length)}.provider.test`,
  port: 10018,
  username: null,
  password: null,
  rotate_url: 'http://127.0.0.1:9/rotate',
};
const LONG_PROFILE = pad('account-', 120);
const EDITOR_TRIGGER = 'section[aria-label="Connection & engine"] [data-slot="popover-trigger"]';

// Checks the chosen proxy (its failure's line shows under the row), opens the picker's list when asked
// to, then reads what escapes the dialog.
async function escapesWith(opened, trigger, ...parts) {
  // Clicks in the page, not the pointer's: a control pushed out of the dialog may lie beyond the window.
  await window.execute(() => document.querySelector('[role="dialog"] button[aria-label="Check proxy"]').click());
  await window.waitFor(() => document.querySelector('[role="dialog"] [data-slot="check-result-line"] .text-destructive'), {
    what: 'the check failed',
  });
  if (opened) {
    await window.execute((trigger) => document.querySelector(trigger).click(), trigger);
    await window.waitFor(() => document.querySelector('[role="listbox"]')?.getClientRects().length > 0, { what: 'the list' });
  }
  // Two frames: the list's popover is placed after it is drawn.
  await window.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return window.execute(dialogEscapes, trigger, ...parts);
}

test('at 1200×720 with a proxy of a long name and address: the change-proxy dialog and the editor keep their controls inside, list open and closed', async () => {
  const made = await call('proxy_create', { input: LONG });
  await call('profiles_import', {
    items: [{ input: { ...BLANK, name: LONG_PROFILE, proxy_id: made.id }, cookies_json: null, origins_json: null }],
  });
  await window.setWindowSize(1200, 720);
  await window.waitFor(() => innerWidth <= 1200 && innerWidth > 1160, { what: 'the resize' });
  await window.navigate(await window.url());
  await window.waitFor(rowShows, { what: 'the row with the long proxy', ms: 60000 }, LONG_PROFILE, 'Residential PL #18');
  await window.execute((name) => {
    document.querySelectorAll('[data-driver-row]').forEach((r) => r.removeAttribute('data-driver-row'));
    const row = [...document.querySelectorAll('[data-row-id]')].find(
      (r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name,
    );
    row.setAttribute('data-driver-row', '');
  }, LONG_PROFILE);

  // Every case read before the one assertion, so that a failure names them all.
  const found = {};
  for (const opened of [false, true]) {
    const list = opened ? 'list open' : 'list closed';
    await click('[data-driver-row] button', 'Change proxy');
    await window.waitFor(() => document.querySelector('#change-proxy') && document.querySelector('[role="dialog"] button[aria-label="Rotate IP"]'), {
      what: 'the dialog with its rotate button',
    });
    found[`change proxy, ${list}`] = await escapesWith(opened, '#change-proxy', ['Check proxy', 'Rotate IP', 'New'], ['Cancel', 'Apply']);
    await window.closeDialogs();

    await click('[data-driver-row] [data-column="name"] button');
    await window.waitFor(
      (trigger) => document.querySelector(trigger) && document.querySelector('[role="dialog"] button[aria-label="Rotate IP"]'),
      { what: 'the editor with its rotate button' },
      EDITOR_TRIGGER,
    );
    found[`editor, ${list}`] = await escapesWith(
      opened,
      EDITOR_TRIGGER,
      ['Check proxy', 'Rotate IP', 'New'],
      ['Cancel', 'Save profile'],
      'section[aria-label="Connection & engine"]',
    );
    await window.closeDialogs();
  }
  assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((k) => [k, []])));
});
