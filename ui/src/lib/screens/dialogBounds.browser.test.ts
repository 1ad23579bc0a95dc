// Dialogs and toasts stay inside the window: a long import keeps its header and its buttons in view
// and scrolls only its body; a toast of a very long text shows three lines of it.

import '../../app.css';
import { toast } from 'svelte-sonner';
import { afterEach, beforeAll, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { dismissToasts } from '$lib/testing/toasts';
import { profilesCore } from './profiles/testing/core';
import Import from './profiles/import/testing/Import.fixture.svelte';
import AppToaster from './layout/AppToaster.svelte';

let core: FakeCore;
beforeAll(() => document.documentElement.classList.add('dark'));
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});

const inView = (el: Element) => {
  const r = el.getBoundingClientRect();
  return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
};

test('Import profiles with 1,000 rows at 1440×900: the title and "Import 1000 profiles" in view, the body scrolls', async () => {
  await page.viewport(1440, 900);
  core = profilesCore().install();
  render(Import);
  const text = Array.from({ length: 1000 }, (_, i) => `user${i}\tpass${i}\ttoken${i}\tu:p@h${i}.test:8080\tnote ${i}`).join('\n');
  const data = new DataTransfer();
  data.setData('text/plain', text);
  page.getByRole('textbox', { name: 'Accounts' }).element().dispatchEvent(
    new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
  );
  const button = page.getByRole('button', { name: 'Import 1000 profiles' });
  await expect.element(button).toBeEnabled();
  const dialog = page.getByRole('dialog').element();
  expect(inView(button.element())).toBe(true);
  expect(inView(page.getByRole('button', { name: 'Cancel' }).element())).toBe(true);
  expect(inView(page.getByRole('heading', { name: 'Import profiles' }).element())).toBe(true);
  // Its own bounds stay: 600 px wide at most, 92 % of the window's height at most.
  expect(dialog.getBoundingClientRect().width).toBeLessThanOrEqual(600);
  expect(dialog.getBoundingClientRect().height).toBeLessThanOrEqual(0.92 * 900 + 1);
  expect(dialog.scrollHeight).toBeLessThanOrEqual(dialog.clientHeight);
  const body = dialog.querySelector('[data-slot="dialog-body"]')!;
  expect(body.scrollHeight).toBeGreaterThan(body.clientHeight);
});

test('a "Created" toast for a 4,603-character name shows three lines and holds the whole text', async () => {
  await page.viewport(1200, 720);
  render(AppToaster);
  const name = 'n'.repeat(4603);
  toast.success(`Created "${name}"`);
  const title = page.elementLocator(document.body).getByText(`Created "${name}"`);
  await expect.element(title).toBeVisible();
  const el = title.element();
  const line = parseFloat(getComputedStyle(el).lineHeight);
  expect(Math.round(el.getBoundingClientRect().height / line)).toBe(3);
  expect(el.textContent).toBe(`Created "${name}"`);
  const toastBox = el.closest('[data-sonner-toast]')!.getBoundingClientRect();
  expect(toastBox.height).toBeLessThan(720 / 4);
});
