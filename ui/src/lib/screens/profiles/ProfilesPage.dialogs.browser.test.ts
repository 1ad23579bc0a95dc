import '../../../app.css';
import { afterEach, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ProfileInput } from '$lib/bindings';
import type { FakeArgs, FakeCore } from '$lib/testing/fakeCore';
import { choose } from '$lib/testing/choose';
import { eventually } from '$lib/testing/eventually';
import { dismissToasts, shownToasts } from '$lib/testing/toasts';
import { profilesCore } from './testing/core';
import ProfilesFixture from './testing/ProfilesFixture.svelte';
import { checkResult, profile, proxy } from '$lib/testing/records';

let core: FakeCore;
afterEach(async () => {
  core.uninstall();
  await dismissToasts();
});

test('"New profile", a row\'s edit and "Import" open their dialogs', async () => {
  core = profilesCore({ profiles: [profile(1, { name: 'alpha' })] }).install();
  core.answer('preview_languages', null);
  core.answer('profile_cookies_count', 0);
  render(ProfilesFixture, {});
  const dialog = page.getByRole('dialog');
  await page.getByRole('button', { name: 'New profile' }).click();
  await expect.element(dialog.getByRole('heading', { name: 'New profile' })).toBeVisible();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'alpha' }).click();
  await expect.element(dialog.getByRole('heading', { name: 'Edit profile' })).toBeVisible();
  await expect.element(dialog.getByLabelText('Name')).toHaveValue('alpha');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Import' }).click();
  await expect.element(dialog.getByRole('heading', { name: 'Import profiles' })).toBeVisible();
});

// A save runs to its end when the editor is closed under it; its late failures become toasts.
const COOKIE = { name: 'sid', value: '1', domain: '.x.test', path: '/' };
const STATE = { cookies: [COOKIE], origins: [{ origin: 'https://x.test', localStorage: [{ name: 'k', value: 'v' }] }] };
const PROXY = proxy(4, { name: 'proxy-d' });
function saving() {
  let list = [profile(1, { name: 'alpha' }), profile(2, { name: 'beta' })];
  core = profilesCore({ profiles: () => list, proxies: [PROXY] }).install();
  core.answer('preview_languages', ['de-DE', 'en-US']);
  core.answer('profile_cookies_count', 0);
  core.answer('check_proxy', checkResult({ city: 'Berlin', timezone: 'Europe/Berlin' }));
  core.answer('profile_create', (args: FakeArgs) => {
    const made = profile(50, { name: (args.input as ProfileInput).name });
    list = [...list, made];
    return made;
  });
  core.answer('profile_update', (args: FakeArgs) => {
    list = list.map((p) => (p.id === args.id ? { ...p, name: (args.input as ProfileInput).name } : p));
    return list.find((p) => p.id === args.id);
  });
  for (const cmd of ['profile_set_cookies', 'profile_set_origins']) core.answer(cmd, (args: FakeArgs) => (JSON.parse(args.json as string) as unknown[]).length);
  core.answer('profile_set_geo_timezone', null);
  core.answer('profile_set_languages', null);
  render(ProfilesFixture, {});
}
const dialog = page.getByRole('dialog');
const nameButton = (name: string) => page.getByRole('button', { name, exact: true });

async function fillAndSend(held: string) {
  await dialog.getByLabelText('Name').fill('gamma');
  await choose(dialog.getByRole('button', { name: /No proxy/ }).first(), /proxy-d/);
  await expect.element(dialog.getByText('Berlin, Germany')).toBeVisible();
  await dialog.getByRole('tab', { name: /Cookies/ }).click();
  await dialog.getByRole('textbox', { name: 'Cookies' }).fill(JSON.stringify(STATE));
  const late = core.hold(held);
  await dialog.getByRole('button', { name: /Save profile/ }).click();
  await late.arrived;
  await userEvent.keyboard('{Escape}');
  await expect.element(dialog).not.toBeInTheDocument();
  return late;
}

test.each([
  { why: 'a create', open: 'New profile', held: 'profile_create', id: 50 },
  { why: 'an update', open: 'alpha', held: 'profile_update', id: 1 },
])('$why closed by Escape before its answer still reaches the table and writes what was pasted', async ({ open, held, id }) => {
  saving();
  await nameButton(open).click();
  const late = await fillAndSend(held);
  late.release();
  await expect.element(nameButton('gamma')).toBeVisible();
  await eventually(() => expect(core.callsOf('profile_set_languages')).toHaveLength(1));
  expect(core.callsOf('profile_set_cookies')[0].args).toEqual({ id, json: JSON.stringify([COOKIE]) });
  expect(core.callsOf('profile_set_origins')[0].args).toEqual({ id, json: JSON.stringify(STATE.origins) });
  expect(core.callsOf('profile_set_geo_timezone')[0].args).toMatchObject({ id, timezone: 'Europe/Berlin' });
  expect(core.callsOf('profile_set_languages')[0].args).toMatchObject({ id, languages: 'de-DE,en-US' });
  await expect.element(dialog).not.toBeInTheDocument();
});

test('a create closed, the editor opened on another profile: the late cookie failure is a toast, and that opening is untouched', async () => {
  saving();
  await nameButton('New profile').click();
  const late = await fillAndSend('profile_create');
  await nameButton('beta').click();
  await expect.element(dialog.getByLabelText('Name')).toHaveValue('beta');
  await dialog.getByLabelText('Name').fill('beta typed');
  core.fail('profile_set_cookies', { code: 'io', message: 'disk full' });
  late.release();
  await eventually(() =>
    expect(shownToasts()).toContainEqual({ type: 'error', title: 'Created "gamma", but its cookies were not saved: disk full' }),
  );
  await expect.element(nameButton('gamma')).toBeVisible();
  await expect.element(dialog.getByRole('heading', { name: 'Edit profile' })).toBeVisible();
  await expect.element(dialog.getByLabelText('Name')).toHaveValue('beta typed');
  await expect.element(dialog.getByRole('button', { name: /Save profile/ })).toBeEnabled();
  expect(dialog.getByRole('alert').query()).toBeNull();
});
