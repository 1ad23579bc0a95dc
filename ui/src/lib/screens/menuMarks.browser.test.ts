// Checkbox entries of the menus show the screen's state while the menu stays open: chosen by the
// pointer and by Space, each entry's mark is read before the menu closes.

import '../../app.css';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { page, userEvent, type Locator } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ProfileTagLink } from '$lib/bindings';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeArgs, FakeCore } from '$lib/testing/fakeCore';
import { profile, proxy, status, tag } from '$lib/testing/records';
import { dismissToasts } from '$lib/testing/toasts';
import { profilesCore } from './profiles/testing/core';
import ProfilesFixture from './profiles/testing/ProfilesFixture.svelte';
import ActionsFixture from './profiles/actions/testing/ActionsFixture.svelte';
import Editor from './profiles/editor/testing/Editor.fixture.svelte';
import ProxiesScreen from './proxies/testing/ProxiesScreen.fixture.svelte';

let core: FakeCore;
beforeEach(() => localStorage.clear());
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});

const entry = (name: string | RegExp) => page.getByRole('menuitemcheckbox', { name, exact: true });
const checkedOf = (item: Locator) => item.element().getAttribute('aria-checked');

async function choose(item: Locator, via: 'pointer' | 'Space') {
  if (via === 'pointer') await item.click();
  else {
    (item.element() as HTMLElement).focus();
    await userEvent.keyboard(' ');
  }
}

// Each menu opened once; every entry chosen twice (on and off), by the given means, its mark read
// after each choice with the menu still open.
async function toggleTwice(open: () => Promise<void>, name: string | RegExp, via: 'pointer' | 'Space', marks: [string, string, string]) {
  await open();
  await expect.element(entry(name)).toBeVisible();
  await expect.poll(() => checkedOf(entry(name))).toBe(marks[0]);
  await choose(entry(name), via);
  await expect.poll(() => checkedOf(entry(name))).toBe(marks[1]);
  await choose(entry(name), via);
  await expect.poll(() => checkedOf(entry(name))).toBe(marks[2]);
  await expect.element(entry(name)).toBeVisible();
  await userEvent.keyboard('{Escape}');
  await expect.element(entry(name)).not.toBeInTheDocument();
}

const button = (name: string) => page.getByRole('button', { name, exact: true });
const opener = (name: string) => async () => button(name).click();

describe('Profiles screen', () => {
  test.each([
    ['Filters, a status', 'Filters', 'Cold'],
    ['Filters, a tag', 'Filters', 'new'],
    ['Columns', 'Columns', 'Notes'],
  ] as const)('%s: by pointer and by Space', async (_case, menu, name) => {
    core = profilesCore({
      profiles: [profile(1, { name: 'alpha', status_id: 1 }), profile(2, { name: 'beta' })],
      statuses: [status(1, 'Warm'), status(2, 'Cold')],
      tags: [tag(7, 'vip'), tag(8, 'new')],
    }).install();
    render(ProfilesFixture, { store: new ProfileStore() });
    await expect.element(page.getByText('alpha')).toBeVisible();
    const marks: [string, string, string] = menu === 'Columns' ? ['true', 'false', 'true'] : ['false', 'true', 'false'];
    for (const via of ['pointer', 'Space'] as const) await toggleTwice(opener(menu), name, via, marks);
  });

  test('the bulk Tags menu: mixed, then all after adding, then none after removing', async () => {
    let links: ProfileTagLink[] = [{ profile_id: 1, tag_id: 7 }];
    core = profilesCore({ profiles: [profile(1, { name: 'alpha' }), profile(2, { name: 'beta' })], tags: [tag(7, 'vip')] }).install();
    core.answer('profile_tags_all', () => links);
    core.answer('profiles_add_tags', (args: FakeArgs) => {
      links = (args.ids as number[]).map((id) => ({ profile_id: id, tag_id: 7 }));
      return null;
    });
    core.answer('profiles_remove_tags', () => {
      links = [];
      return null;
    });
    render(ActionsFixture, { store: new ProfileStore() });
    await page.getByRole('checkbox', { name: 'Select all' }).click();
    await toggleTwice(opener('Tags'), 'vip', 'pointer', ['mixed', 'true', 'false']);
    await toggleTwice(opener('Tags'), 'vip', 'Space', ['false', 'true', 'false']);
  });

  test('the row status menu marks the row status when it opens', async () => {
    core = profilesCore({
      profiles: [profile(1, { name: 'alpha', status_id: 1 })],
      statuses: [status(1, 'Warm'), status(2, 'Cold')],
    }).install();
    let statusId: number | null = 1;
    core.answer('profiles_list', () => [profile(1, { name: 'alpha', status_id: statusId })]);
    core.answer('profiles_set_status', (args: FakeArgs) => {
      statusId = args.statusId as number | null;
      return null;
    });
    render(ActionsFixture, { store: new ProfileStore() });
    const pill = page.getByRole('button', { name: 'Warm' });
    await pill.click();
    expect(checkedOf(entry('Warm'))).toBe('true');
    expect(checkedOf(entry('No status'))).toBe('false');
    await choose(entry('Cold'), 'Space');
    await page.getByRole('button', { name: 'Cold' }).click();
    await expect.poll(() => checkedOf(entry('Cold'))).toBe('true');
    expect(checkedOf(entry('Warm'))).toBe('false');
  });
});

describe('Proxies screen', () => {
  test.each([
    ['Filters, a scheme', 'Filters', 'HTTP', ['false', 'true', 'false']],
    ['Filters, a country', 'Filters', /Germany$/, ['false', 'true', 'false']],
    ['Columns', 'Columns', 'Host', ['true', 'false', 'true']],
  ] as const)('%s: by pointer and by Space', async (_case, menu, name, marks) => {
    core = profilesCore({ proxies: [proxy(1, { name: 'one', scheme: 'http', country: 'DE' }), proxy(2, { name: 'two', scheme: 'socks5' })] }).install();
    render(ProxiesScreen);
    await expect.element(page.getByText('one', { exact: true })).toBeVisible();
    for (const via of ['pointer', 'Space'] as const) await toggleTwice(opener(menu), name, via, [...marks]);
  });
});

test("the profile editor's Tag menu", async () => {
  core = profilesCore().install();
  const store = new ProfileStore();
  store.tags = [tag(3, 'vip'), tag(4, 'new')];
  render(Editor, { store });
  const dialog = page.getByRole('dialog');
  for (const via of ['pointer', 'Space'] as const)
    await toggleTwice(async () => dialog.getByRole('button', { name: 'Tag', exact: true }).click(), 'new', via, ['false', 'true', 'false']);
});
