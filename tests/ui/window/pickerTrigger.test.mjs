// The proxy picker's trigger at 1200×720 in the application's own window: in the change-proxy
// dialog, the profile editor and the import, a choice longer than the trigger keeps its name's end
// drawn and holds the whole choice in its title, and each dialog keeps its controls inside.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_GEO_ENV, profileInput } from '../harness.mjs';
import { DIALOGS, LONG_PROXY, SHOWN, TRIGGER_REPORT } from '../pickerTrigger.mjs';
import * as picker from '../pickerTrigger.mjs';
import { openWindow } from './webdriver.mjs';

const PROFILE = 'fr-2500';
let opened, window;

before(async () => {
  opened = await openWindow(NO_GEO_ENV);
  window = opened.window;
});

after(async () => {
  await opened?.close();
});

test('at 1200×720 the trigger of each dialog with a proxy picker shows the end of a long name and titles the whole choice', async () => {
  const made = await window.call('proxy_create', { input: LONG_PROXY });
  await window.call('profiles_import', { items: [{ input: profileInput(PROFILE, { proxy_id: made.id }), cookies_json: null, origins_json: null }] });
  await window.setWindowSize(1200, 720);
  await window.waitFor(() => innerWidth <= 1200 && innerWidth > 1160, { what: 'the resize' });
  await window.navigate(await window.url());
  await window.waitFor(
    (name) => [...document.querySelectorAll('[data-row-id]')].some((r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name),
    { what: 'the row', ms: 60000 },
    PROFILE,
  );
  await window.execute((name) => {
    const row = [...document.querySelectorAll('[data-row-id]')].find((r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name);
    row.setAttribute('data-driver-row', '');
  }, PROFILE);

  const opens = {
    'change proxy': () => window.clickNamed('[data-driver-row] button', 'Change proxy'),
    'profile editor': () => window.clickNamed('[data-driver-row] [data-column="name"] button'),
    import: async () => {
      await window.clickNamed('header button, main button', 'Import');
      await window.waitFor(() => document.querySelector('textarea[aria-label="Accounts"]'), { what: 'the import dialog' });
      // The steps after the text show once there is one: a line pasted as a user pastes it.
      await window.execute(() => {
        const data = new DataTransfer();
        data.setData('text/plain', 'fr-user\tpw');
        const area = document.querySelector('textarea[aria-label="Accounts"]');
        area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await window.clickNamed('#import-proxy');
      await window.sendKeys(await window.find('input[placeholder="Search proxy…"]'), '#2500');
      await window.waitFor(() => {
        const shown = [...document.querySelectorAll('[role="option"]')];
        return shown.length === 1 && shown[0].textContent.includes('#2500');
      }, { what: 'the search narrowing the list' });
      await window.clickNamed('[role="option"]');
    },
  };
  // Every dialog read before the one assertion, so that a failure names them all.
  const found = {};
  for (const { dialog, trigger, row, footer, within } of DIALOGS) {
    await opens[dialog]();
    await window.waitFor((trigger) => document.querySelector(trigger)?.textContent.includes('#2500'), { what: `the ${dialog}'s trigger` }, trigger);
    // Two frames: a dialog that just opened is laid out after it is drawn.
    await window.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    found[dialog] = await window.execute(TRIGGER_REPORT, trigger, row, footer, within);
    await window.closeDialogs();
  }
  assert.deepEqual(found, Object.fromEntries(DIALOGS.map((d) => [d.dialog, SHOWN])));
});

test('at 1200×720 a name reads in its own order on the trigger and in the list, whose rows keep the ends of the names they cut', async () => {
  await picker.seedNames((cmd, args) => window.call(cmd, args));
  await window.navigate(await window.url());
  // The rows show their proxies once the library is read.
  await window.waitFor(
    (shown) => [...document.querySelectorAll('[data-row-id]')].some((r) => r.textContent.includes(shown)),
    { what: 'the rows with their proxies', ms: 60000 },
    picker.CHOSEN_LOOK_ALIKE,
  );
  const rowButton = (key, label) =>
    window.clickWhenReachable(
      (name, label) => {
        const row = [...document.querySelectorAll('[data-row-id]')].find((r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name);
        return label ? row?.querySelector(`button[aria-label="${label}"]`) : row?.querySelector('[data-column="name"] button');
      },
      { what: `names-${key}'s ${label ?? 'name'}` },
      `names-${key}`,
      label,
    );
  const highlighted = (text) =>
    window.waitFor((text) => document.querySelector('[role="option"][data-highlighted]')?.textContent.includes(text), { what: `the list on ${text}` }, text);

  // Every name read before the one assertion, so that a failure names them all.
  const found = {};
  for (const [key, name] of Object.entries(picker.NAMES)) {
    await rowButton(key, 'Change proxy');
    await window.waitFor((name) => document.querySelector('#change-proxy')?.textContent.includes(name), { what: `the trigger on ${key}` }, name);
    if (key === 'mixed') {
      await window.clickNamed('#change-proxy');
      await highlighted(name);
    }
    found[key] = await window.execute(picker.ORDER_REPORT, '#change-proxy', name, key !== 'mixed');
    await window.closeDialogs();
  }
  await rowButton('list');
  await window.waitFor((css, name) => document.querySelector(css)?.textContent.includes(name), { what: "the editor's trigger" }, picker.EDITOR_TRIGGER, picker.CHOSEN_LOOK_ALIKE);
  await window.clickNamed(picker.EDITOR_TRIGGER);
  await highlighted(picker.CHOSEN_LOOK_ALIKE);
  found.rows = await window.execute(picker.ROWS_REPORT, picker.NEIGHBOURS);
  await window.sendKeys(await window.find('input[placeholder="Search proxy…"]'), 'exit');
  await highlighted(picker.LONGEST);
  found.longest = await window.execute(picker.ROWS_REPORT, picker.LONGEST_ENDS);
  await window.closeDialogs();

  assert.deepEqual(picker.namesRead(found), picker.NAMES_SHOWN);
});
