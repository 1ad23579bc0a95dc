import '../../../app.css';
import { afterEach, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { expectEveryCloseAttemptRefused } from '$lib/testing/closeAttempts';
import { fakeCore, type FakeArgs, type FakeCore } from '$lib/testing/fakeCore';
import { dismissToasts } from '$lib/testing/toasts';
import Import from './testing/Import.fixture.svelte';

let core: FakeCore;
function start() {
  core = fakeCore({
    // The core merges duplicates: one row per input, the same row for the same connection.
    proxies_import: (args: FakeArgs) => (args.inputs as object[]).map((input) => ({ id: 1, ...input })),
    proxies_list: [],
    proxy_usage: [],
    track: null,
  }).install();
  render(Import);
}
afterEach(async () => {
  core.uninstall();
  await dismissToasts();
});

const dialog = () => page.getByRole('dialog');
const list = () => dialog().getByRole('textbox', { name: 'Proxy list' });

test('duplicate lines count twice and go in one import with the default scheme and country', async () => {
  start();
  await expect.element(dialog().getByRole('button', { name: 'Import proxies' })).toBeDisabled();
  await expect.element(page.getByTestId('import-summary')).toHaveTextContent('0 valid');
  await list().fill('1.2.3.4:8080\n\n1.2.3.4:8080');
  await dialog().getByRole('combobox', { name: 'Default scheme' }).click();
  await page.getByRole('option', { name: 'socks5' }).click();
  await dialog().getByRole('button', { name: 'Import 2 proxies' }).click();
  await expect.element(page.getByText('Imported 2 proxies')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  const inputs = core.callsOf('proxies_import')[0].args.inputs as { scheme: string; name: string }[];
  expect(inputs.map((i) => [i.name, i.scheme])).toEqual([
    ['1.2.3.4:8080', 'socks5'],
    ['1.2.3.4:8080', 'socks5'],
  ]);
  expect(core.callsOf('track')[0].args).toMatchObject({ name: 'proxy_import', props: '{"count":2}' });
  expect(core.callsOf('proxies_list')).toHaveLength(1);
});

test('bad lines are listed by their number among non-blank lines and left out', async () => {
  start();
  await list().fill('\n1.1.1.1:80\n\nhost.example:70000\n2.2.2.2:81');
  await expect.element(page.getByTestId('import-summary')).toHaveTextContent('2 valid · 1 error');
  await expect.element(page.getByTestId('import-errors')).toHaveTextContent('Line 2: Invalid port "70000" (expected 1-65535)');
  await dialog().getByRole('button', { name: 'Import 2 proxies' }).click();
  expect((core.callsOf('proxies_import')[0].args.inputs as unknown[]).length).toBe(2);
});

test('a failed import keeps the dialog and its text', async () => {
  start();
  core.fail('proxies_import', { code: 'db', message: 'disk full' });
  await list().fill('1.1.1.1:80');
  await dialog().getByRole('button', { name: 'Import 1 proxies' }).click();
  await expect.element(page.getByText('disk full')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('open');
  await expect.element(list()).toHaveValue('1.1.1.1:80');
});

function drop(name: string, text: string) {
  const data = new DataTransfer();
  data.items.add(new File([text], name, { type: 'text/plain' }));
  const target = list().element();
  for (const type of ['dragenter', 'dragover', 'drop']) {
    target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  }
}

test.each([
  { name: 'LIST.TXT', text: '3.3.3.3:3128', want: '3.3.3.3:3128', toast: null, why: 'the ending is compared without case' },
  { name: 'list.json', text: '[]', want: 'kept', toast: 'Drop a .txt or .csv file', why: 'other files are refused' },
])('dropping $name: $why', async ({ name, text, want, toast: message }) => {
  start();
  await list().fill('kept');
  drop(name, text);
  await expect.element(list()).toHaveValue(want);
  if (message) await expect.element(page.getByText(message)).toBeVisible();
});

test('a running import cannot be closed: Escape, the close button and a click outside leave it open', async () => {
  start();
  const held = core.hold('proxies_import');
  await list().fill('1.2.3.4:8080');
  await dialog().getByRole('button', { name: 'Import 1 proxies' }).click();
  await held.arrived;
  await expectEveryCloseAttemptRefused();
  held.release();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
});
