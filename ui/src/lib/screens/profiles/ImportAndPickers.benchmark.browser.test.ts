// The bulk import and the proxy picker at the sizes users bring: a paste of
// 10,000 account lines to the painted preview, 1,000 rows imported to the
// refreshed store, and the picker over 5,000 proxies. Figures are printed,
// never asserted: the machines that run CI vary.

import '../../../app.css';
import { afterAll, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ProfileImportItem } from '$lib/bindings';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeArgs } from '$lib/testing/fakeCore';
import { profilesCore } from './testing/core';
import Import from './import/testing/Import.fixture.svelte';
import DialogsFixture from './actions/testing/DialogsFixture.svelte';
import Pickers from './testing/Pickers.fixture.svelte';
import { profile, proxy } from '$lib/testing/records';

const figures: string[] = [];
const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
// Checked at every frame, then one frame more: the frame that drew it has been painted.
async function painted(ready: () => unknown) {
  while (!ready()) await frame();
  await frame();
}
const ms = (x: number) => `${x.toFixed(1)} ms`;
const COOKIE_ARRAY = JSON.stringify(
  Array.from({ length: 8 }, (_, i) => ({ name: `c${i}`, value: 'x'.repeat(100), domain: '.example.test', path: '/' })),
);
const line = (i: number) => `user${i}\tpass${i}\ttoken${i}\tu:p@h${i % 500}.test:8080\t${COOKIE_ARRAY}`;

afterAll(() => console.log(`Import and pickers:\n  ${figures.join('\n  ')}`));

test('import: paste to preview, and 1,000 rows to the refreshed store', async () => {
  let stored: ProfileImportItem[] = [];
  const core = profilesCore().install();
  core.answer('proxies_import', (args: FakeArgs) => (args.inputs as object[]).map((input, i) => ({ id: i + 1, ...input })));
  core.answer('profiles_import', (args: FakeArgs) => {
    stored = stored.concat(args.items as ProfileImportItem[]);
    return { created: (args.items as unknown[]).length, cookie_failures: 0 };
  });
  core.answer('profiles_list', () => stored.map((item, i) => ({ id: i + 1, ...item.input })));
  try {
    render(Import);
    const area = page.getByRole('textbox', { name: 'Accounts' }).element() as HTMLTextAreaElement;
    const text = Array.from({ length: 10_000 }, (_, i) => line(i + 1)).join('\n');
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const t0 = performance.now();
    area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    await painted(() => document.querySelector('[data-testid="first-row"]'));
    figures.push(`10,000 lines of ~1 KB, paste to the painted preview: ${ms(performance.now() - t0)}`);

    page.getByRole('button', { name: 'Clear' }).element().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await expect.element(page.getByRole('textbox', { name: 'Accounts' })).toBeVisible();
    const thousand = new DataTransfer();
    thousand.setData('text/plain', text.split('\n').slice(0, 1000).join('\n'));
    page.getByRole('textbox', { name: 'Accounts' }).element().dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: thousand, bubbles: true, cancelable: true }),
    );
    const button = page.getByRole('button', { name: 'Import 1000 profiles' });
    await expect.element(button).toBeEnabled();
    const t1 = performance.now();
    (button.element() as HTMLButtonElement).click();
    // The dialog closes while the store reloads: timed until the store holds the rows.
    await expect.poll(() => document.querySelector('[data-testid="stored"]')?.textContent, { timeout: 20_000 }).toBe('1000');
    figures.push(`1,000 rows, click to the refreshed store: ${ms(performance.now() - t1)}`);
    await expect.poll(() => document.querySelector('[data-testid="state"]')?.textContent).toBe('closed');
    expect(stored).toHaveLength(1000);
  } finally {
    core.uninstall();
  }
});

test('proxy picker over 5,000 proxies: opening and a keystroke', async () => {
  const store = new ProfileStore();
  store.proxies = Array.from({ length: 5000 }, (_, i) => proxy(i + 1, { name: `proxy-${i + 1}`, host: `h${i + 1}.example.test` }));
  render(Pickers, { store });
  const trigger = page.getByRole('button', { name: 'Proxy', exact: true });
  const t0 = performance.now();
  (trigger.element() as HTMLButtonElement).click();
  await painted(() => document.querySelector('[role="option"]'));
  figures.push(`picker over 5,000 proxies, click to the painted list: ${ms(performance.now() - t0)}`);
  await expect.element(page.getByPlaceholder('Search proxy…')).toHaveFocus();
  const search = page.getByPlaceholder('Search proxy…').element() as HTMLInputElement;
  // Timed on a settled list, as a user reads it before typing.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const firstShown = () => document.querySelector('[role="option"]:not([aria-selected="true"])')?.textContent;
  const before = firstShown();
  // From the input event the key makes to the repainted list (the driver's key round trip left out).
  const t1 = performance.now();
  search.value = '4';
  search.dispatchEvent(new InputEvent('input', { bubbles: true, data: '4', inputType: 'insertText' }));
  await painted(() => firstShown() !== before);
  figures.push(`a keystroke to the repainted list: ${ms(performance.now() - t1)}`);
  await userEvent.keyboard('2');
  await expect.poll(() => firstShown()).toContain('proxy-42');
});

test('change-proxy dialog over 5,000 proxies: opening and its list', async () => {
  const core = profilesCore().install();
  const store = new ProfileStore();
  store.proxies = Array.from({ length: 5000 }, (_, i) => proxy(i + 1, { name: `proxy-${i + 1}`, host: `h${i + 1}.example.test` }));
  const t0 = performance.now();
  render(DialogsFixture, { store, dialog: 'proxy', targets: [profile(1, { name: 'alpha', proxy_id: 7 })] });
  await painted(() => document.querySelector('[role="dialog"]'));
  figures.push(`change-proxy dialog over 5,000 proxies, mount to the painted dialog: ${ms(performance.now() - t0)}`);
  const t1 = performance.now();
  (page.getByRole('button', { name: 'Proxy', exact: true }).element() as HTMLButtonElement).click();
  await painted(() => document.querySelector('[role="option"]'));
  figures.push(`its picker, click to the painted list: ${ms(performance.now() - t1)}`);
  core.uninstall();
});
