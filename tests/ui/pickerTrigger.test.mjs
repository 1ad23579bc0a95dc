// The proxy picker's trigger at 1200×720 against the real application through its loopback front
// end: in the change-proxy dialog, the profile editor and the import, a choice longer than the
// trigger keeps its name's end drawn and holds the whole choice in its title, and each dialog keeps
// its controls inside.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ipcCall, profileInput, startSession } from './harness.mjs';
import { DIALOGS, LONG_PROXY, SHOWN, TRIGGER_REPORT } from './pickerTrigger.mjs';
import * as picker from './pickerTrigger.mjs';

const PROFILE = 'fr-2500';
let session;

before(async () => {
  session = await startSession({ viewport: { width: 1200, height: 720 } });
});

after(async () => {
  await session?.stop();
});

const inPage = (page, source, ...args) => page.evaluate(`(${source})(${args.map((a) => JSON.stringify(a)).join(', ')})`);
// A page of its own on Profiles, with the page's errors collected.
async function openProfiles() {
  const context = await session.newContext();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${session.origin}/`);
  await page.getByText(/\d+\/\d+ live/).waitFor();
  return { context, page, problems };
}

const report = (page, { trigger, row, footer, within }) => inPage(page, TRIGGER_REPORT, trigger, row, footer, within);

test('the trigger of each dialog with a proxy picker shows the end of a long name and titles the whole choice', async () => {
  const { context, page, problems } = await openProfiles();
  const made = await ipcCall(page, 'proxy_create', { input: LONG_PROXY });
  await ipcCall(page, 'profiles_import', {
    items: [{ input: profileInput(PROFILE, { proxy_id: made.id }), cookies_json: null, origins_json: null }],
  });
  await page.reload();
  const row = page.locator('[data-row-id]').filter({ has: page.getByRole('button', { name: PROFILE, exact: true }) });
  await row.getByText('#2500').waitFor();

  const opens = {
    'change proxy': () => row.getByRole('button', { name: 'Change proxy' }).click(),
    'profile editor': () => row.getByRole('button', { name: PROFILE, exact: true }).click(),
    import: async () => {
      await page.getByRole('button', { name: 'Import', exact: true }).click();
      // The steps after the text show once there is one: a line pasted as a user pastes it.
      await page.getByRole('textbox', { name: 'Accounts' }).evaluate((el) => {
        const data = new DataTransfer();
        data.setData('text/plain', 'fr-user\tpw');
        el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await page.locator('#import-proxy').click();
      await page.getByPlaceholder('Search proxy…').fill('#2500');
      await page.getByRole('option').filter({ hasText: '#2500' }).waitFor();
      await page.keyboard.press('Enter');
    },
  };
  // Every dialog read before the one assertion, so that a failure names them all.
  const found = {};
  for (const dialog of DIALOGS) {
    await opens[dialog.dialog]();
    await page.locator(dialog.trigger).filter({ hasText: '#2500' }).waitFor();
    found[dialog.dialog] = await report(page, dialog);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'hidden' });
  }
  assert.deepEqual(found, Object.fromEntries(DIALOGS.map((d) => [d.dialog, SHOWN])));
  assert.deepEqual(problems, []);
  await context.close();
});

test('at 1200×720 a name reads in its own order on the trigger and in the list, whose rows keep the ends of the names they cut', async () => {
  const { context, page, problems } = await openProfiles();
  await picker.seedNames((cmd, args) => ipcCall(page, cmd, args));
  await page.reload();
  const rowOf = (key) => page.locator('[data-row-id]').filter({ has: page.getByRole('button', { name: `names-${key}`, exact: true }) });
  // The rows show their proxies once the library is read.
  await rowOf('list').getByText(picker.CHOSEN_LOOK_ALIKE).waitFor();

  // Every name read before the one assertion, so that a failure names them all.
  const found = {};
  for (const [key, name] of Object.entries(picker.NAMES)) {
    await rowOf(key).getByRole('button', { name: 'Change proxy' }).click();
    await page.locator('#change-proxy').filter({ hasText: name.split(' ')[0] }).waitFor();
    if (key === 'mixed') {
      await page.locator('#change-proxy').click();
      await page.locator('[role="option"][data-highlighted]').waitFor();
    }
    found[key] = await inPage(page, picker.ORDER_REPORT, '#change-proxy', name, key !== 'mixed');
    await page.keyboard.press('Escape');
    if (key === 'mixed') await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'hidden' });
  }
  await rowOf('list').getByRole('button', { name: 'names-list', exact: true }).click();
  await page.locator(picker.EDITOR_TRIGGER).filter({ hasText: picker.CHOSEN_LOOK_ALIKE }).click();
  await page.locator('[role="option"][data-highlighted]').filter({ hasText: picker.CHOSEN_LOOK_ALIKE }).waitFor();
  found.rows = await inPage(page, picker.ROWS_REPORT, picker.NEIGHBOURS);
  await page.getByPlaceholder('Search proxy…').fill('exit');
  await page.locator('[role="option"][data-highlighted]').filter({ hasText: picker.LONGEST }).waitFor();
  found.longest = await inPage(page, picker.ROWS_REPORT, picker.LONGEST_ENDS);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'hidden' });

  assert.deepEqual(picker.namesRead(found), picker.NAMES_SHOWN);
  assert.deepEqual(problems, []);
  await context.close();
});
