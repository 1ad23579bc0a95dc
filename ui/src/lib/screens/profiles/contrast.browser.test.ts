// Texts drawn over tints reach 4.5:1, measured from the colours Chromium renders: the status pills
// in any colour a status holds, the rows' Stop and the red buttons of the bulk bars and dialogs.

import '../../../app.css';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import { contrastOf } from '$lib/testing/contrast';
import type { FakeCore } from '$lib/testing/fakeCore';
import { profile, proxy, status } from '$lib/testing/records';
import { dismissToasts } from '$lib/testing/toasts';
import ActionsFixture from './actions/testing/ActionsFixture.svelte';
import ProxiesScreen from '../proxies/testing/ProxiesScreen.fixture.svelte';
import { profilesCore } from './testing/core';

// The statuses every install starts with, and two of a user's own: a dark navy and a yellow.
const STATUSES = [
  status(1, 'New', '#64748b'),
  status(2, 'Warming', '#f59e0b'),
  status(3, 'Active', '#22c55e'),
  status(4, 'Ready', '#3b82f6'),
  status(5, 'Banned', '#ef4444'),
  status(6, 'Navy', '#1e2a5a'),
  status(7, 'Yellow', '#facc15'),
];

let core: FakeCore;
const measured: string[] = [];
beforeAll(async () => {
  await page.viewport(1280, 800);
  // The application's root carries the theme; dialogs are drawn outside the screen's box.
  document.documentElement.classList.add('dark');
});
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});
afterAll(() => {
  document.documentElement.classList.remove('dark');
  console.log(`Contrast:\n  ${measured.join('\n  ')}`);
});

function readable(what: string, el: Element) {
  // Read at the end of the colour transitions the pointer started.
  for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
  const ratio = contrastOf(el);
  measured.push(`${what}: ${ratio.toFixed(2)}:1`);
  expect(ratio, what).toBeGreaterThanOrEqual(4.5);
}

const rowOf = (id: number) => page.elementLocator(document.querySelector(`[data-row-id="${id}"]`)!);

test('status pills and the row Stop, on a plain, a hovered and a selected row', async () => {
  core = profilesCore({
    profiles: [...STATUSES.map((s) => profile(s.id, { name: `p-${s.name}`, status_id: s.id })), profile(9, { name: 'live' })],
    statuses: STATUSES,
    running: [9],
  }).install();
  render(ActionsFixture, { store: new ProfileStore() });
  await expect.element(page.getByRole('button', { name: 'Stop', exact: true })).toBeVisible();
  await page.viewport(1280, 800);
  const pill = (s: (typeof STATUSES)[number]) =>
    document.querySelector(`[data-row-id="${s.id}"] [title="Set status"] .truncate`)!;
  const stop = () => rowOf(9).getByRole('button', { name: 'Stop', exact: true });

  for (const s of STATUSES) readable(`${s.name} ${s.color} pill, plain row`, pill(s));
  readable('Stop, plain row', stop().element());

  for (const s of STATUSES) {
    await userEvent.hover(rowOf(s.id));
    readable(`${s.name} pill, hovered row`, pill(s));
  }
  await userEvent.hover(stop());
  readable('Stop, hovered (row and button)', stop().element());

  for (const s of STATUSES) await page.getByRole('checkbox', { name: `Select p-${s.name}` }).click();
  await page.getByRole('checkbox', { name: 'Select live' }).click();
  await userEvent.hover(page.getByRole('button', { name: 'Sort by Profile' }));
  for (const s of STATUSES) readable(`${s.name} pill, selected row`, pill(s));
  readable('Stop, selected row', stop().element());
  for (const s of STATUSES) {
    await userEvent.hover(rowOf(s.id));
    readable(`${s.name} pill, selected and hovered row`, pill(s));
  }

  // The bulk bar's Delete and the confirmation's, plain and under the pointer.
  const bulkDelete = page.elementLocator(document.querySelector('[data-slot="bulk-bar"]')!).getByRole('button', { name: 'Delete', exact: true });
  await userEvent.hover(page.getByRole('button', { name: 'Sort by Profile' }));
  readable('bulk bar Delete', bulkDelete.element());
  await userEvent.hover(bulkDelete);
  readable('bulk bar Delete, hovered', bulkDelete.element());
  await bulkDelete.click();
  const confirm = page.getByRole('alertdialog').getByRole('button', { name: 'Delete', exact: true });
  await expect.element(confirm).toBeVisible();
  await userEvent.hover(page.getByRole('alertdialog').getByRole('heading'));
  readable('confirmation Delete', confirm.element());
  await userEvent.hover(confirm);
  readable('confirmation Delete, hovered', confirm.element());
});

test("the Proxies selection bar's Delete and its confirmation", async () => {
  core = profilesCore({ proxies: [proxy(1, { name: 'one' })] }).install();
  render(ProxiesScreen);
  await page.getByRole('checkbox', { name: 'Select one' }).click();
  const del = page.getByRole('button', { name: 'Delete', exact: true });
  readable('Proxies selection bar Delete', del.element());
  await userEvent.hover(del);
  readable('Proxies selection bar Delete, hovered', del.element());
  await del.click();
  const confirm = page.getByRole('alertdialog').getByRole('button', { name: 'Delete', exact: true });
  await expect.element(confirm).toBeVisible();
  await userEvent.hover(page.getByRole('alertdialog').getByRole('heading'));
  readable('Proxies confirmation Delete', confirm.element());
});
