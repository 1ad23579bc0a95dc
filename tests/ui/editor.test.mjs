// The profile editor and the bulk import against the real application through its loopback front
// end: what the core stores from the dialogs, a cookie write the core really fails, import batches
// with one lost on the way, and the figures of the import at size (the picker's are the figure suite's).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { ipcCall, startSession } from './harness.mjs';

let session;

before(async () => {
  session = await startSession({ viewport: { width: 1280, height: 800 } });
});

after(async () => {
  await session?.stop();
});

async function openScreen({ route } = {}) {
  const context = await session.newContext();
  if (route) await context.routeWebSocket(/\/ipc$/, route);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${session.origin}/`);
  await page.getByText(/\d+\/\d+ live/).waitFor();
  return { context, page, problems };
}

const stored = async (page, name) => (await ipcCall(page, 'profiles_list', {})).filter((p) => p.name === name);

async function newProfile(page, name) {
  await page.getByRole('button', { name: 'New profile' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'New profile' }).waitFor();
  await dialog.getByLabel('Name', { exact: true }).fill(name);
  return dialog;
}

const saveButton = (dialog) => dialog.getByRole('button', { name: /Save profile/ });

async function saved(page, dialog) {
  await saveButton(dialog).click();
  await dialog.waitFor({ state: 'hidden' });
}

test('an edit round trip: seed and window size come back clamped and whole from the core', async () => {
  const { context, page, problems } = await openScreen();
  const dialog = await newProfile(page, 'round-trip');
  await dialog.getByLabel('Notes').fill('kept as typed');
  await dialog.getByRole('tab', { name: 'Browser' }).click();
  await dialog.getByLabel('Fingerprint seed').fill('123456');
  await dialog.getByLabel('Window width').fill('1280.6');
  await dialog.getByLabel('Window height').fill('0');
  await saved(page, dialog);
  const [first] = await stored(page, 'round-trip');
  let profile = first;
  assert.deepEqual([profile.fingerprint_seed, profile.window_w, profile.window_h, profile.notes], [99999, 1281, 800, 'kept as typed']);

  await page.getByRole('button', { name: 'round-trip', exact: true }).click();
  await dialog.getByRole('heading', { name: 'Edit profile' }).waitFor();
  assert.equal(await dialog.getByLabel('Name', { exact: true }).inputValue(), 'round-trip');
  await dialog.getByRole('tab', { name: 'Browser' }).click();
  assert.equal(await dialog.getByLabel('Fingerprint seed').inputValue(), '99999');
  assert.equal(await dialog.getByLabel('Window width').inputValue(), '1281');
  await dialog.getByLabel('Fingerprint seed').fill('5');
  await dialog.getByText('New seed = new device identity — may sign out an existing account.').waitFor();
  await dialog.getByLabel('Window width').fill('-5');
  await dialog.getByLabel('Window height').fill('20000');
  await saved(page, dialog);
  const after = await stored(page, 'round-trip');
  assert.equal(after.length, 1, 'the edit updated the profile, it made no second one');
  [profile] = after;
  assert.deepEqual([profile.id, profile.fingerprint_seed, profile.window_w, profile.window_h], [first.id, 10000, 200, 10000]);
  assert.deepEqual(problems, []);
  await context.close();
});

const COOKIE = { name: 'sid', value: '1', domain: '.x.test', path: '/' };
const COOKIE_FORMS = [
  { why: 'a cookie array', text: JSON.stringify([COOKIE, { ...COOKIE, name: 'b' }]), count: 2, toast: 'Imported 2 cookies' },
  {
    why: 'a storage state with one origin',
    text: JSON.stringify({ cookies: [COOKIE], origins: [{ origin: 'https://x.test', localStorage: [{ name: 'k', value: 'v' }] }] }),
    count: 1,
    toast: 'Imported 1 cookies + 1 localStorage origin',
  },
  {
    why: 'a Netscape file',
    text: '# Netscape HTTP Cookie File\n.x.test\tTRUE\t/\tFALSE\t0\tsid\t1\n#HttpOnly_.x.test\tTRUE\t/\tTRUE\t1999999999\tb\t2\n.x.test\tTRUE\t/\tFALSE\t0\tc\t3',
    count: 3,
    toast: 'Imported 3 cookies',
  },
  { why: 'name=value pairs, first without a domain', text: 'a=1; b=2; c=3; d=4', domain: 'https://x.test/path', count: 4, toast: 'Imported 4 cookies' },
];

test('the four cookie texts are stored with their counts; name=value without a domain waits on the Cookies tab', async () => {
  const { context, page, problems } = await openScreen();
  for (const form of COOKIE_FORMS) {
    const name = `cookies ${form.why}`;
    const dialog = await newProfile(page, name);
    await dialog.getByRole('tab', { name: 'Cookies' }).click();
    await dialog.getByRole('textbox', { name: 'Cookies', exact: true }).fill(form.text);
    if (form.domain) {
      await dialog.getByRole('tab', { name: 'Browser' }).click();
      await saveButton(dialog).click();
      await dialog.getByRole('alert').getByText('Domain is required when importing a name=value cookie string.').waitFor();
      assert.equal(await dialog.getByRole('tab', { name: 'Cookies' }).getAttribute('aria-selected'), 'true', form.why);
      assert.deepEqual(await stored(page, name), [], 'nothing was written');
      await dialog.getByLabel('Cookie domain').fill(form.domain);
    }
    // The toast comes before the dialog closes and may be gone again on a slow machine by then.
    const toast = page.getByText(form.toast, { exact: true }).waitFor();
    await saved(page, dialog);
    await toast;
    const [profile] = await stored(page, name);
    assert.equal(await ipcCall(page, 'profile_cookies_count', { id: profile.id }), form.count, form.why);
  }
  // The stored count is what the editor shows for a profile it opens.
  await page.getByRole('button', { name: `cookies ${COOKIE_FORMS[3].why}`, exact: true }).click();
  await page.getByRole('dialog').getByRole('tab', { name: 'Cookies · 4' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('a cookie write the core fails leaves one profile, which the next Save updates with its cookies', async () => {
  const { context, page, problems } = await openScreen();
  // Ids are never reused, so the next profile's folder is known; a folder where its cookie file goes
  // makes the core's write of that file fail.
  const next = Math.max(0, ...(await ipcCall(page, 'profiles_list', {})).map((p) => p.id)) + 1;
  const blocker = join(session.home, 'data', 'DuradAvuzida', 'profiles', String(next), 'cookies.json');
  mkdirSync(join(blocker, 'in-the-way'), { recursive: true });

  const dialog = await newProfile(page, 'write fails once');
  await dialog.getByRole('tab', { name: 'Cookies' }).click();
  await dialog.getByRole('textbox', { name: 'Cookies', exact: true }).fill(JSON.stringify([COOKIE]));
  await saveButton(dialog).click();
  const alert = dialog.getByRole('alert');
  await alert.getByText('Created "write fails once", but its cookies were not saved: ', { exact: false }).waitFor();
  await dialog.getByRole('heading', { name: 'Edit profile' }).waitFor();
  await page.getByRole('button', { name: 'write fails once', exact: true }).waitFor();
  const [created] = await stored(page, 'write fails once');
  assert.equal(created.id, next);

  rmSync(blocker, { recursive: true });
  await saved(page, dialog);
  assert.equal((await stored(page, 'write fails once')).length, 1);
  assert.equal(await ipcCall(page, 'profile_cookies_count', { id: next }), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

// Pastes `text` into the import dialog's text area as a user's paste does.
async function pasteText(dialog, text) {
  await dialog.getByRole('textbox', { name: 'Accounts' }).evaluate((el, text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
  return dialog;
}

async function pasteImport(page, text) {
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  return pasteText(page.getByRole('dialog'), text);
}

test('450 rows go as 200, 200 and 50; a batch lost on the way stays in the dialog and a second run stores it once', async () => {
  const sent = [];
  let lose = true;
  const { context, page, problems } = await openScreen({
    route: (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const call = JSON.parse(String(message));
        sent.push({ cmd: call.cmd, size: (call.args?.items ?? call.args?.inputs ?? []).length });
        if (call.cmd === 'profiles_import' && lose && sent.filter((s) => s.cmd === 'profiles_import').length === 2) {
          // The second batch never reaches the core.
          ws.send(JSON.stringify({ id: call.id, ok: false, value: { code: 'io', message: 'connection reset' } }));
          return;
        }
        server.send(message);
      });
      server.onMessage((message) => ws.send(message));
    },
  });
  const lines = Array.from({ length: 450 }, (_, i) => `bulk${i + 1}\tpw${i + 1}\tu${i % 30}:p@px${i % 30}.test:8${i % 30}`);
  const dialog = await pasteImport(page, lines.join('\n'));
  await dialog.getByTestId('import-bar').getByText('✓ 450 rows × 3 columns').waitFor();
  await dialog.getByRole('button', { name: 'Import 450 profiles' }).click();
  await page.getByText('Imported 250 profiles; 1 batch(es) failed', { exact: true }).waitFor();
  const sizes = (cmd) => sent.filter((s) => s.cmd === cmd).map((s) => s.size);
  assert.deepEqual(sizes('proxies_import'), [200, 200, 50]);
  assert.deepEqual(sizes('profiles_import'), [200, 200, 50]);
  await dialog.getByTestId('import-bar').getByText('✓ 200 rows × 3 columns').waitFor();
  await dialog.getByTestId('first-row').getByText('name bulk201').waitFor();

  lose = false;
  await dialog.getByRole('button', { name: 'Import 200 profiles' }).click();
  await page.getByText('Imported 200 profiles', { exact: true }).waitFor();
  await dialog.waitFor({ state: 'hidden' });
  const profiles = (await ipcCall(page, 'profiles_list', {})).filter((p) => p.name.startsWith('bulk'));
  assert.deepEqual(profiles.map((p) => p.name).sort(), lines.map((l) => l.split('\t')[0]).sort());
  // Repeated proxy lines share one library proxy, across batches and runs.
  const library = (await ipcCall(page, 'proxies_list', {})).filter((p) => p.host.startsWith('px'));
  assert.equal(library.length, 30);
  const byId = new Map(library.map((p) => [p.id, p.host]));
  for (const p of profiles) assert.equal(byId.get(p.proxy_id), `px${(Number(p.name.slice(4)) - 1) % 30}.test`, p.name);
  assert.deepEqual(problems, []);
  await context.close();
});

// In the page: runs `act`, then checks `ready` at every frame; the time until one frame after it
// held, when the frame that drew it has been painted.
// (Sent as source text: the page's content security policy allows no eval of its own.)
const timedInPage = (page, act, ready, arg) =>
  page.evaluate(`(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const act = ${act}, ready = ${ready}, arg = ${JSON.stringify(arg)};
    const t0 = performance.now();
    await act(arg);
    while (!ready(arg)) {
      if (performance.now() - t0 > 120000) throw new Error('never ready: ' + ready);
      await frame();
    }
    await frame();
    return performance.now() - t0;
  })()`);

const COOKIE_ARRAY = JSON.stringify(
  Array.from({ length: 8 }, (_, i) => ({ name: `c${i}`, value: 'x'.repeat(100), domain: '.example.test', path: '/' })),
);
const accountLines = (n) =>
  Array.from({ length: n }, (_, i) => `user${i + 1}\tpass${i + 1}\ttoken${i + 1}\tu:p@h${i % 500}.test:8080\t${COOKIE_ARRAY}`);

test('figures: a paste of 10,000 lines, 1,000 rows imported', async () => {
  const { context, page, problems } = await openScreen();
  const figures = [];
  const ms = (x) => `${x.toFixed(0)} ms`;

  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const lines = accountLines(10000);
  const paste = await timedInPage(
    page,
    (text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      const area = document.querySelector('textarea[aria-label="Accounts"]');
      area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    },
    () => document.querySelector('[data-testid="first-row"]'),
    lines.join('\n'),
  );
  figures.push(`10,000 lines of ~1 KB, paste to the painted preview: ${ms(paste)}`);

  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'Clear' }).click();
  const before = (await ipcCall(page, 'profiles_list', {})).length;
  const dialogText = await pasteText(dialog, lines.slice(0, 1000).join('\n'));
  await dialogText.getByRole('button', { name: 'Import 1000 profiles' }).waitFor();
  const imported = await timedInPage(
    page,
    () => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.includes('Import 1000 profiles')).click(),
    (n) => !document.querySelector('[role="dialog"]') && document.querySelector('[data-testid="live-pill"]')?.textContent.includes(`/${n} live`),
    before + 1000,
  );
  figures.push(`1,000 rows, click to the refreshed table: ${ms(imported)}`);

  console.log(`Profile import in the browser:\n  ${figures.join('\n  ')}`);
  assert.deepEqual(problems, []);
  await context.close();
});
