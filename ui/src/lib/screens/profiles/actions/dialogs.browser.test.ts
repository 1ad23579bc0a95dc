import '../../../../app.css';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { Profile } from '$lib/bindings';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { dismissToasts, shownToasts } from '$lib/testing/toasts';
import { profilesCore, type CoreData } from '../testing/core';
import DialogsFixture from './testing/DialogsFixture.svelte';
import { checkResult, profile, proxy } from '$lib/testing/records';
import { eventually } from '$lib/testing/eventually';
import { choose } from '$lib/testing/choose';

let core: FakeCore;
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});

async function mount(
  dialog: 'notes' | 'duplicate' | 'delete' | 'proxy',
  list: () => Profile[],
  targets: Profile[],
  more: CoreData = {},
) {
  core = profilesCore({ profiles: list, ...more }).install();
  const store = new ProfileStore();
  await store.refresh();
  const onselection = vi.fn();
  render(DialogsFixture, { store, dialog, targets, onselection });
  return { store, onselection };
}

const isOpen = () => document.querySelector('[data-testid="open"]')?.textContent === 'true';
const toast = async (type: string, title: string) =>
  eventually(() => expect(shownToasts()).toContainEqual({ type, title }));

describe('notes', () => {
  test('opens on the stored notes; blank text clears them; Ctrl+Enter saves', async () => {
    const p = profile(1, { name: 'alpha', notes: 'warm-up\nday 2' });
    await mount('notes', () => [p], [p]);
    core.answer('profile_set_notes', null);
    const field = page.getByRole('textbox', { name: 'Notes' });
    await expect.element(field).toHaveValue('warm-up\nday 2');
    await expect.element(field).toHaveFocus();
    expect((field.element() as HTMLTextAreaElement).selectionStart).toBe(0);
    await field.fill('   ');
    await userEvent.keyboard('{Control>}{Enter}{/Control}');
    await toast('success', 'Saved notes for "alpha"');
    expect(core.callsOf('profile_set_notes')[0].args).toEqual({ id: 1, notes: null });
    expect(isOpen()).toBe(false);
  });

  test('a failed save keeps the dialog and the text', async () => {
    const p = profile(1);
    await mount('notes', () => [p], [p]);
    core.fail('profile_set_notes', { code: 'internal', message: 'disk full' });
    await page.getByRole('textbox', { name: 'Notes' }).fill(' buyer ');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('error', 'disk full');
    expect(core.callsOf('profile_set_notes')[0].args).toEqual({ id: 1, notes: 'buyer' });
    expect(isOpen()).toBe(true);
    await expect.element(page.getByRole('textbox', { name: 'Notes' })).toHaveValue(' buyer ');
  });
});

describe('duplicate', () => {
  const original = profile(1, { name: 'alpha' });

  test.each([
    { typed: '3', made: 3, title: 'Created 3 copies of "alpha"', why: 'several copies' },
    { typed: '', made: 1, title: 'Duplicated "alpha"', why: 'an empty field makes one' },
  ])('$why', async ({ typed, made, title }) => {
    let list = [original];
    await mount('duplicate', () => list, [original]);
    core.answer('profile_clone', (args: { count: number }) => {
      const copies = Array.from({ length: args.count }, (_v, i) => profile(10 + i));
      list = [...list, ...copies];
      return copies;
    });
    await page.getByLabelText('Copies').fill(typed);
    await userEvent.keyboard('{Enter}');
    await toast('success', title);
    expect(core.callsOf('profile_clone')[0].args).toEqual({ id: 1, count: made });
    expect(core.callsOf('track')[0].args).toMatchObject({ name: 'profile_clone' });
    expect(isOpen()).toBe(false);
  });

  test('a failure part way refreshes and says how many copies exist', async () => {
    let list = [original];
    await mount('duplicate', () => list, [original]);
    core.answer('profile_clone', () => {
      list = [...list, profile(10), profile(11)];
      throw { code: 'internal', message: 'disk full' };
    });
    await page.getByLabelText('Copies').fill('5');
    await page.getByRole('button', { name: 'Duplicate' }).click();
    await toast('error', 'Duplicate failed: disk full (2 copies were made)');
    expect(isOpen()).toBe(true);
  });
});

describe('delete', () => {
  const targets = [profile(1, { name: 'a' }), profile(2, { name: 'b' }), profile(3, { name: 'c' })];

  test('all deleted: the count, the selection emptied, the dialog closed', async () => {
    let list = [...targets, profile(4)];
    const { onselection } = await mount('delete', () => list, targets);
    core.answer('profile_delete_many', () => {
      list = [profile(4)];
      return 3;
    });
    await expect
      .element(page.getByText('This permanently deletes 3 profiles and all of their browser data. This action cannot be undone.'))
      .toBeVisible();
    await page.getByRole('button', { name: 'Delete' }).click();
    await toast('success', 'Deleted 3 profiles');
    expect(core.callsOf('profile_delete_many')[0].args).toEqual({ ids: [1, 2, 3] });
    expect(onselection).toHaveBeenCalledWith(new Set());
    expect(isOpen()).toBe(false);
  });

  test('some still listed after the refresh are named and stay selected', async () => {
    let list = [...targets];
    const { onselection } = await mount('delete', () => list, targets);
    core.answer('profile_delete_many', () => {
      list = [targets[1]];
      return 2;
    });
    await page.getByRole('button', { name: 'Delete' }).click();
    await toast('error', 'Deleted 2 of 3 profiles; failed: b');
    expect(onselection).toHaveBeenCalledWith(new Set([2]));
    expect(isOpen()).toBe(false);
  });

  test.each([
    { fails: 1, type: 'error', title: 'Deleted 2 of 3 profiles; failed: b', selected: [2], why: 'a second read names the kept' },
    { fails: 2, type: 'success', title: 'Deleted 3 profiles', selected: [], why: 'with no read, all count as deleted' },
  ])('a refresh after the delete fails: $why', async ({ fails, type, title, selected }) => {
    let list = [...targets];
    const { onselection } = await mount('delete', () => list, targets);
    core.answer('profile_delete_many', () => {
      list = [targets[1]];
      core.fail('profiles_list', { code: 'internal', message: 'busy' }, { times: fails });
      return 2;
    });
    await page.getByRole('button', { name: 'Delete' }).click();
    await toast(type, title);
    expect(core.callsOf('profiles_list').length).toBe(3);
    expect(onselection).toHaveBeenLastCalledWith(new Set(selected));
  });

  test('a failed call keeps the dialog and the selection', async () => {
    const { onselection } = await mount('delete', () => [targets[0]], [targets[0]]);
    core.fail('profile_delete_many', { code: 'internal', message: 'locked' });
    await expect.element(page.getByText('Delete profile', { exact: true })).toBeVisible();
    await page.getByRole('button', { name: 'Delete' }).click();
    await toast('error', 'Delete failed: locked');
    expect(onselection).not.toHaveBeenCalled();
    expect(isOpen()).toBe(true);
  });
});

// An answer that comes after its dialog was closed and opened again toasts and refreshes, and leaves
// the new opening as the user has it.
test.each([
  { dialog: 'notes' as const, cmd: 'profile_set_notes', field: 'textbox', send: 'Save', toast: 'Saved notes for "alpha"' },
  { dialog: 'duplicate' as const, cmd: 'profile_clone', field: 'spinbutton', send: 'Duplicate', toast: 'Duplicated "alpha"' },
])('a late $dialog answer acts only on its own opening', async ({ dialog, cmd, field, send, toast: title }) => {
  const input = () => page.getByRole(field as 'textbox' | 'spinbutton');
  const p = profile(1, { name: 'alpha' });
  await mount(dialog, () => [p], [p]);
  core.answer(cmd, (args: { count?: number }) => (args.count ? [profile(10)] : null));
  const late = core.hold(cmd);
  await input().fill('1');
  await page.getByRole('button', { name: send, exact: true }).click();
  await late.arrived;
  await userEvent.keyboard('{Escape}');
  await eventually(() => expect(isOpen()).toBe(false));
  await page.getByTestId('reopen').click();
  const button = page.getByRole('button', { name: send, exact: true });
  await expect.element(button).toBeEnabled();
  await input().fill('2');
  late.release();
  await toast('success', title);
  await eventually(() => expect(core.callsOf('profiles_list').length).toBeGreaterThan(1));
  await new Promise((r) => setTimeout(r, 50));
  expect(isOpen()).toBe(true);
  await expect.element(input()).toHaveValue(dialog === 'notes' ? '2' : 2);
  await expect.element(button).toBeEnabled();
});

describe('change proxy', () => {
  const rotating = proxy(7, { name: 'res-7', rotate_url: ' http://127.0.0.1:9/rotate ' });

  test('a running profile: the note and no Apply, while check and rotate still work', async () => {
    const p = profile(1, { name: 'alpha', proxy_id: 7 });
    await mount('proxy', () => [p], [p], { proxies: [rotating], running: [1] });
    core.answer('check_proxy', checkResult({ ok: true }));
    core.answer('proxy_rotate_ip', '');
    await expect.element(page.getByText('Stop the profile to change its proxy.')).toBeVisible();
    await expect.element(page.getByRole('button', { name: 'Apply' })).toBeDisabled();
    await page.getByRole('button', { name: 'Rotate IP' }).click();
    await toast('success', 'IP rotated');
    expect(core.callsOf('proxy_rotate_ip')[0].args).toEqual({ url: 'http://127.0.0.1:9/rotate' });
    await eventually(() => expect(core.callsOf('check_proxy')).toHaveLength(1));
    expect(core.callsOf('check_proxy')[0].args.input).toMatchObject({ proxy_id: 7 });
  });

  test('choosing direct and applying; the current proxy again leaves Apply disabled', async () => {
    const p = profile(1, { name: 'alpha', proxy_id: 7 });
    await mount('proxy', () => [p], [p], { proxies: [rotating] });
    core.answer('profile_set_proxy', null);
    const apply = page.getByRole('button', { name: 'Apply' });
    await expect.element(apply).toBeDisabled();
    const picker = page.getByRole('button', { name: 'Proxy', exact: true });
    await choose(picker, 'No proxy (direct)');
    await expect.element(apply).toBeEnabled();
    core.answer('check_proxy', checkResult({ ok: true }));
    await choose(picker, 'res-7');
    await expect.element(apply).toBeDisabled();
    await choose(picker, 'No proxy (direct)');
    await apply.click();
    await toast('success', '"alpha" set to direct');
    expect(core.callsOf('profile_set_proxy')[0].args).toEqual({ id: 1, proxyId: null });
    expect(isOpen()).toBe(false);
  });
});

describe('change proxy, credentials in check texts', () => {
  test('a stored failure and a failed rotation that repeat the password show it nowhere', async () => {
    const password = 'pa$$w0rd!22';
    const echoed = `auth failed for bob:${password} (${encodeURIComponent(password)})`;
    const secretive = proxy(7, {
      name: 'res-7',
      username: 'bob',
      password,
      rotate_url: 'http://127.0.0.1:9/rotate',
      last_check_result: JSON.stringify(checkResult({ ok: false, message: echoed })),
      last_check_at: 1,
    });
    const p = profile(1, { name: 'alpha', proxy_id: 7 });
    await mount('proxy', () => [p], [p], { proxies: [secretive] });
    const line = page.getByRole('dialog').getByText('auth failed for bob:••• (•••)');
    await expect.element(line).toBeVisible();
    expect(line.element().closest('[title]')?.getAttribute('title')).toBe('auth failed for bob:••• (•••)');
    core.fail('proxy_rotate_ip', { code: 'internal', message: `rotation for bob:${password} refused` });
    await page.getByRole('button', { name: 'Rotate IP' }).click();
    await toast('error', 'rotation for bob:••• refused');
    const html = document.documentElement.outerHTML;
    for (const form of [password, encodeURIComponent(password), 'pa%24%24w0rd%2122']) expect(html).not.toContain(form);
  });
});
