import '../../../app.css';
import { toast } from 'svelte-sonner';
import { afterEach, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { profilesCore } from './testing/core';
import ProfilesFixture from './testing/ProfilesFixture.svelte';
import { profile } from '$lib/testing/records';

let core: FakeCore;
afterEach(() => {
  core.uninstall();
  toast.dismiss();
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
