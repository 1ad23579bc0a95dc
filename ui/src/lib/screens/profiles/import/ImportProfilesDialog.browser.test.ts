import '../../../../app.css';
import { afterEach, expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ProfileImportItem, ProxyInput } from '$lib/bindings';
import { expectEveryCloseAttemptRefused } from '$lib/testing/closeAttempts';
import type { FakeArgs, FakeCore } from '$lib/testing/fakeCore';
import Import from './testing/Import.fixture.svelte';
import { profilesCore } from '../testing/core';
import { IMPORT_FIELDS } from './importProfiles';
import { choose } from '$lib/testing/choose';
import { dismissToasts } from '$lib/testing/toasts';

let core: FakeCore;
function start() {
  core = profilesCore().install();
  core.answer('proxies_import', (args: FakeArgs) => (args.inputs as ProxyInput[]).map((input, i) => ({ id: 100 + i, ...input })));
  core.answer('profiles_import', (args: FakeArgs) => ({ created: (args.items as unknown[]).length, cookie_failures: 0 }));
  const ondone = vi.fn();
  render(Import, { ondone });
  return ondone;
}
afterEach(async () => {
  core.uninstall();
  await dismissToasts();
});

const dialog = () => page.getByRole('dialog');
const lines = (n: number) => Array.from({ length: n }, (_, i) => `user${i + 1}\tpw${i + 1}\th${i + 1}.test:80`).join('\n');
const items = (i: number) => core.callsOf('profiles_import')[i].args.items as ProfileImportItem[];

async function paste(text: string) {
  const area = dialog().getByRole('textbox', { name: 'Accounts' });
  await area.fill(text);
  (area.element() as HTMLTextAreaElement).dispatchEvent(new Event('change', { bubbles: true }));
}

test('ten rows: guessed columns, the first-row preview, one batch, the report, closing', async () => {
  const ondone = start();
  await paste(lines(10));
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 10 rows × 3 columns');
  await expect.element(page.getByTestId('first-row')).toHaveTextContent('login user1 : •••');
  await expect.element(page.getByTestId('first-row')).toHaveTextContent('proxy http://h1.test:80');
  await dialog().getByRole('button', { name: 'Import 10 profiles' }).click();
  await expect.element(page.getByText('Imported 10 profiles')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(ondone).toHaveBeenCalledOnce();
  expect(items(0).map((i) => [i.input.name, i.input.proxy_id, i.input.notes])).toContainEqual(['user3', 102, 'user3']);
  expect(core.callsOf('track').at(-1)!.args).toMatchObject({ name: 'profile_import', props: '{"created":10}' });
});

test('450 rows go as 200, 200 and 50', async () => {
  start();
  await paste(lines(450));
  await dialog().getByRole('button', { name: 'Import 450 profiles' }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(core.callsOf('profiles_import').map((c) => (c.args.items as unknown[]).length)).toEqual([200, 200, 50]);
  expect(core.callsOf('proxies_import').map((c) => (c.args.inputs as unknown[]).length)).toEqual([200, 200, 50]);
});

test('a failed batch leaves exactly its rows, numbered as before, for another run', async () => {
  start();
  let call = 0;
  core.answer('profiles_import', (args: FakeArgs) => {
    if (++call === 2) throw { code: 'db', message: 'locked' };
    return { created: (args.items as unknown[]).length, cookie_failures: 0 };
  });
  await paste(['login\tpass\tproxy', ...Array.from({ length: 250 }, (_, i) => `\tpw${i + 1}\t`)].join('\n'));
  // Its first line names the columns: the header flag starts on.
  await expect.element(dialog().getByRole('checkbox', { name: 'First row is a header' })).toBeChecked();
  await dialog().getByRole('button', { name: 'Import 250 profiles' }).click();
  await expect.element(page.getByText('Imported 200 profiles; 1 batch(es) failed')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('open');
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 50 rows × 3 columns');
  await expect.element(page.getByTestId('first-row')).toHaveTextContent('name import-201');
  await dialog().getByRole('button', { name: 'Import 50 profiles' }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(items(2).map((i) => i.input.name)).toEqual(Array.from({ length: 50 }, (_, i) => `import-${201 + i}`));
  expect(items(2)[0].input.account_password).toBe('pw201');
});

test('after a failed batch, turning the header off numbers the rows afresh', async () => {
  start();
  core.answer('profiles_import', (args: FakeArgs) => {
    if (core.callsOf('profiles_import').length === 2) throw { code: 'db', message: 'locked' };
    return { created: (args.items as unknown[]).length, cookie_failures: 0 };
  });
  await paste(['login\tpass\tproxy', ...Array.from({ length: 250 }, (_, i) => `\tpw${i + 1}\t`)].join('\n'));
  await dialog().getByRole('button', { name: 'Import 250 profiles' }).click();
  await expect.element(page.getByText('Imported 200 profiles; 1 batch(es) failed')).toBeVisible();
  await dialog().getByRole('checkbox', { name: 'First row is a header' }).click();
  await dialog().getByRole('button', { name: 'Import 51 profiles' }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(items(2).map((i) => i.input.name)).toEqual(['login', ...Array.from({ length: 50 }, (_, i) => `import-${i + 2}`)]);
});

test('an export with a header line: the flag starts on and the columns follow the header', async () => {
  start();
  await paste('name,login,password,proxy,notes\nshop,john,pw1,h.test:80,vip\nbar,ann,pw2,h.test:81,');
  await expect.element(dialog().getByRole('checkbox', { name: 'First row is a header' })).toBeChecked();
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 2 rows × 5 columns');
  await expect.element(page.getByTestId('first-row')).toHaveTextContent('name shop');
  await dialog().getByRole('checkbox', { name: 'First row is a header' }).click();
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 3 rows × 5 columns');
});

test('an export whose logins hold "user" starts with its header on: the header is no profile', async () => {
  start();
  const rows = Array.from({ length: 20 }, (_, i) => `shop${i},shopuser${i}@mail.example,Passw0rd${i},h${i}.test:80`);
  await paste(['name,login,password,proxy', ...rows].join('\n'));
  await expect.element(dialog().getByRole('checkbox', { name: 'First row is a header' })).toBeChecked();
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 20 rows × 4 columns');
  await expect.element(dialog().getByRole('combobox', { name: 'Name', exact: true })).toHaveTextContent('Col 1 shop0');
  await expect.element(dialog().getByRole('combobox', { name: 'Proxy', exact: true })).toHaveTextContent('Col 4 h0.test:80');
  await expect.element(dialog().getByRole('button', { name: 'Import 20 profiles' })).toBeEnabled();
});

test('after a failed batch the store is read again and the hand-made mapping, delimiter and options stay', async () => {
  start();
  core.answer('profiles_import', (args: FakeArgs) => {
    if (core.callsOf('profiles_import').length > 1) throw { code: 'db', message: 'locked' };
    return { created: (args.items as unknown[]).length, cookie_failures: 0 };
  });
  // Every line holds a ";", and one field word is no header, so a fresh guess of the delimiter would split there instead.
  await paste(['login,secret,memo', ...Array.from({ length: 250 }, (_, i) => `user${i + 1},pw${i + 1},note ${i + 1};x`)].join('\n'));
  const select = (name: string) => dialog().getByRole('combobox', { name });
  await dialog().getByRole('checkbox', { name: 'First row is a header' }).click();
  await choose(select('Delimiter'), 'Comma');
  await choose(select('Notes'), /^Col 3 /);
  await choose(select('Account password'), 'None');
  await dialog().getByRole('checkbox', { name: 'Skip rows with errors' }).click();
  const run = async (n: number, report: string) => {
    const reads = core.callsOf('profiles_list').length;
    await dialog().getByRole('button', { name: `Import ${n} profiles` }).click();
    await expect.element(page.getByText(report)).toBeVisible();
    expect(core.callsOf('profiles_list').length).toBeGreaterThan(reads);
    await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 50 rows × 3 columns');
  };
  await run(250, 'Imported 200 profiles; 1 batch(es) failed');
  await run(50, 'Imported 0 profiles; 1 batch(es) failed');
  const kept = { name: 'user201', account_password: null, notes: 'note 201;x' };
  expect([items(1)[0].input, items(2)[0].input]).toMatchObject([kept, kept]);
  await expect.element(dialog().getByRole('combobox', { name: 'Delimiter' })).toHaveTextContent('Comma');
  await expect.element(dialog().getByRole('checkbox', { name: 'First row is a header' })).toBeChecked();
  await expect.element(dialog().getByRole('checkbox', { name: 'Skip rows with errors' })).not.toBeChecked();
  await dialog().getByRole('button', { name: 'Cancel' }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
});

test('a spreadsheet export with quoted cells: one row a record, and a failed batch leaves its records as written', async () => {
  start();
  core.answer('profiles_import', (args: FakeArgs) => {
    if (core.callsOf('profiles_import').length === 2) throw { code: 'db', message: 'locked' };
    return { created: (args.items as unknown[]).length, cookie_failures: 0 };
  });
  const record = (i: number) => `"Export ${i}, EU",jane${i}@email.example,Pass${i}word,"warm up, day ""${i}""\nthen rest",ads;eu`;
  await paste(['name,email,password,notes,tags', ...Array.from({ length: 250 }, (_, i) => record(i + 1))].join('\n'));
  await expect.element(dialog().getByRole('checkbox', { name: 'First row is a header' })).toBeChecked();
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 250 rows × 5 columns');
  await expect.element(page.getByTestId('first-row')).toHaveTextContent('name Export 1, EU');
  await dialog().getByRole('button', { name: 'Import 250 profiles' }).click();
  await expect.element(page.getByText('Imported 200 profiles; 1 batch(es) failed')).toBeVisible();
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 50 rows × 5 columns');
  await dialog().getByRole('button', { name: 'Import 50 profiles' }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(items(2)[0].input).toMatchObject({
    name: 'Export 201, EU',
    account_login: 'jane201@email.example',
    account_password: 'Pass201word',
    notes: 'Export 201, EU,jane201@email.example,warm up, day "201"\nthen rest,ads;eu',
  });
});

test('with skipping off, rows with an unreadable proxy are imported and counted', async () => {
  start();
  await paste('a\tpw\th.test:80\nb\tpw\tbad line');
  await dialog().getByRole('checkbox', { name: 'Skip rows with errors' }).click();
  await dialog().getByRole('button', { name: 'Import 2 profiles' }).click();
  await expect.element(page.getByText('Imported 2 profiles; 1 without their unreadable proxy')).toBeVisible();
  expect(items(0)[1].input).toMatchObject({ name: 'b', proxy_id: null });
});

test('a file with a password column and a proxy column in each form: no selector, option or attribute holds a secret', async () => {
  start();
  // Per row: login, password, then one column per proxy form (the last two refused by the parser), a
  // login and a note that hold "@" and ":"; the third row's forms are short of a tab, so that the comma
  // stays the delimiter.
  const secrets = (r: number) => [`sekretpw${r}`, ...['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'].flatMap((f) => [`usr${f}${r}`, `sekret${f}${r}`])];
  const row = (r: number) => {
    const [password, ...c] = secrets(r);
    return [
      `john${r}`,
      password,
      `http://${c[0]}:${c[1]}@a${r}.proxy.test:30000`,
      `${c[2]}:${c[3]}@b${r}.proxy.test:30001`,
      `c${r}.proxy.test:30002:${c[4]}:${c[5]}`,
      `socks5h://d${r}.proxy.test:30003:${c[6]}:${c[7]}`,
      `${c[8]}:${c[9]}@e${r}.proxy.test:30004:https://rotate.test/e${r}`,
      `f${r}.proxy.test:30005:${c[10]}:${c[11]}${r === 0 ? '\thttps://rotate.test/f' : ''}`,
      // Longer than a sample's 40 characters: cut first, it would no longer read as a proxy line.
      `socks5://${c[12]}:${c[13]}-and-a-long-tail-0123456789@g${r}.proxy.test:30006`,
      `h${r}.proxy.test:30007:${c[14]}:${c[15]}@x`,
      `${c[16]}:${c[17]}@i${r}.proxy.test`,
      `ann${r}@mail.test:eu`,
      `call ${r}:30 @desk`,
    ].join(',');
  };
  const file = new File([[0, 1, 2].map(row).join('\n')], 'accounts.csv', { type: 'text/csv' });
  const chooser = page.getByTestId('import-file').element() as HTMLInputElement;
  const files = new DataTransfer();
  files.items.add(file);
  chooser.files = files.files;
  chooser.dispatchEvent(new Event('change', { bubbles: true }));
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 3 rows × 13 columns');

  // The selectors' texts, their options' and every attribute of the document (the whole-line notes of
  // the first-row preview keep the unmapped columns as written: they are the notes to be stored).
  const shown = () =>
    [
      ...[...document.querySelectorAll('[role="combobox"], [role="option"], [role="listbox"]')].map((e) => e.textContent),
      ...[...document.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.value)),
    ].join('\n');
  const leaked = () => secrets(0).filter((s) => shown().includes(s));
  expect(leaked()).toEqual([]);
  for (const { label } of IMPORT_FIELDS) {
    await dialog().getByRole('combobox', { name: label, exact: true }).click();
    await expect.element(page.getByRole('option', { name: /^Col 13 / })).toBeVisible();
    expect(leaked(), label).toEqual([]);
    const options = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent!.trim());
    expect(options, label).toEqual(expect.arrayContaining(['Col 1 john0', 'Col 2 •••••••••', 'Col 4 •••:•••@b0.proxy.test:30001', 'Col 6 socks5h://d0.proxy.test:30003:•••:•••', 'Col 10 h0.proxy.test:30007:•••:•••', 'Col 11 •••:•••@i0.proxy.test', 'Col 12 ann0@mail.test:eu', 'Col 13 call 0:30 @desk']));
    await userEvent.keyboard('{Escape}');
    await expect.poll(() => document.querySelectorAll('[role="option"]').length).toBe(0);
  }
  await expect.element(dialog().getByRole('combobox', { name: 'Account password' })).toHaveTextContent('Col 2 •••••••••');
  await expect.element(dialog().getByRole('combobox', { name: 'Proxy', exact: true })).toHaveTextContent('Col 3 http://•••:•••@a0.proxy.test:30000');
  expect(leaked()).toEqual([]);
});

test('a paste into the focused text area leaves the focus on the delimiter choice that replaces it', async () => {
  start();
  const area = dialog().getByRole('textbox', { name: 'Accounts' });
  (area.element() as HTMLTextAreaElement).focus();
  const data = new DataTransfer();
  data.setData('text/plain', lines(3));
  area.element().dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  await expect.element(page.getByTestId('import-bar')).toHaveTextContent('✓ 3 rows × 3 columns');
  await expect.element(dialog().getByRole('combobox', { name: 'Delimiter' })).toHaveFocus();
});

test('a running import cannot be closed: Escape, the close button and a click outside leave it open', async () => {
  const ondone = start();
  const held = core.hold('profiles_import');
  await paste(lines(3));
  await dialog().getByRole('button', { name: 'Import 3 profiles' }).click();
  await held.arrived;
  await expectEveryCloseAttemptRefused();
  held.release();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(ondone).toHaveBeenCalledOnce();
});
