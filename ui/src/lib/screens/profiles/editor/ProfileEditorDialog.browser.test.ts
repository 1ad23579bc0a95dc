import '../../../../app.css';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { Profile, ProfileInput } from '$lib/bindings';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeArgs, FakeCore } from '$lib/testing/fakeCore';
import Editor from './testing/Editor.fixture.svelte';
import { profilesCore } from '../testing/core';
import { checkResult, profile, proxy, tag } from '$lib/testing/records';
import { dismissToasts } from '$lib/testing/toasts';

let core: FakeCore;
function start(editing: Profile | null = null) {
  core = profilesCore().install();
  core.answer('preview_languages', null);
  core.answer('profile_cookies_count', 4);
  core.answer('profile_create', (args: FakeArgs) => profile(50, { name: (args.input as ProfileInput).name }));
  core.answer('profile_update', (args: FakeArgs) => profile(args.id as number, { name: (args.input as ProfileInput).name }));
  core.answer('profile_set_cookies', (args: FakeArgs) => (JSON.parse(args.json as string) as unknown[]).length);
  core.answer('profile_set_origins', (args: FakeArgs) => (JSON.parse(args.json as string) as unknown[]).length);
  const onsaved = vi.fn();
  render(Editor, { store: new ProfileStore(), profile: editing, onsaved });
  return onsaved;
}
afterEach(async () => {
  core.uninstall();
  await dismissToasts();
});

const dialog = () => page.getByRole('dialog');
const save = () => dialog().getByRole('button', { name: /Save profile/ });
const sentInput = (cmd: string, i = 0) => core.callsOf(cmd)[i].args.input as ProfileInput;

test('an edit round trip clamps the seed and the window size and keeps the rest', async () => {
  const onsaved = start(profile(7, { name: 'old', fingerprint_seed: 54321, window_w: 1440, timezone: 'Asia/Tokyo' }));
  await expect.element(dialog().getByRole('heading', { name: 'Edit profile' })).toBeVisible();
  await expect.element(dialog().getByRole('tab', { name: 'Cookies · 4' })).toBeVisible();
  await dialog().getByLabelText('Name').fill('renamed');
  await dialog().getByRole('tab', { name: 'Browser' }).click();
  const seed = dialog().getByLabelText('Fingerprint seed');
  const warning = page.getByText('New seed = new device identity — may sign out an existing account.');
  await seed.fill('5');
  await expect.element(warning).toBeVisible();
  await seed.fill('54321');
  await expect.element(warning).not.toBeInTheDocument();
  // An empty seed keeps the stored one.
  await seed.fill('');
  await expect.element(warning).not.toBeInTheDocument();
  await seed.fill('5');
  await dialog().getByLabelText('Window width').fill('-5');
  await dialog().getByLabelText('Window height').fill('20000');
  await save().click();
  await expect.element(page.getByText('Saved "renamed"')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(core.callsOf('profile_update')[0].args.id).toBe(7);
  expect(sentInput('profile_update')).toMatchObject({
    name: 'renamed', fingerprint_seed: 10000, window_w: 200, window_h: 10000, timezone: 'Asia/Tokyo', locale: null,
  }); // prettier-ignore
  expect(onsaved).toHaveBeenCalledOnce();
  expect(core.callsOf('profile_create')).toHaveLength(0);
});

const COOKIE = { name: 'sid', value: '1', domain: '.x.test', path: '/' };
test.each([
  { why: 'a cookie array', text: JSON.stringify([COOKIE, { ...COOKIE, name: 'b' }]), toast: 'Imported 2 cookies' },
  {
    why: 'a storage state with one origin',
    text: JSON.stringify({ cookies: [COOKIE], origins: [{ origin: 'https://x.test', localStorage: [{ name: 'k', value: 'v' }] }] }),
    toast: 'Imported 1 cookies + 1 localStorage origin',
  },
  { why: 'a Netscape file', text: '.x.test\tTRUE\t/\tFALSE\t0\tsid\t1\n.x.test\tTRUE\t/\tTRUE\t0\tb\t2', toast: 'Imported 2 cookies' },
  { why: 'name=value pairs with a domain', text: 'a=1; b=2; c=3', domain: 'x.test', toast: 'Imported 3 cookies' },
])('cookies from $why are written after the create', async ({ text, domain, toast: message }) => {
  start();
  await dialog().getByLabelText('Name').fill('new');
  await dialog().getByRole('tab', { name: 'Cookies' }).click();
  await dialog().getByRole('textbox', { name: 'Cookies' }).fill(text);
  if (domain) await dialog().getByLabelText('Cookie domain').fill(domain);
  await save().click();
  await expect.element(page.getByText(message)).toBeVisible();
  expect(core.callsOf('profile_set_cookies')[0]?.args.id ?? core.callsOf('profile_set_origins')[0].args.id).toBe(50);
});

test('name=value cookies without a domain block the save on the Cookies tab', async () => {
  start();
  await dialog().getByLabelText('Name').fill('new');
  await dialog().getByRole('tab', { name: 'Cookies' }).click();
  await dialog().getByRole('textbox', { name: 'Cookies' }).fill('a=1; b=2');
  await dialog().getByRole('tab', { name: 'Browser' }).click();
  await save().click();
  await expect.element(page.getByRole('alert')).toHaveTextContent('Domain is required when importing a name=value cookie string.');
  await expect.element(dialog().getByRole('tab', { name: 'Cookies' })).toHaveAttribute('aria-selected', 'true');
  expect(core.callsOf('profile_create')).toHaveLength(0);
});

test('a failed cookie write after a create turns the dialog into its editor: the retry updates', async () => {
  start();
  core.fail('profile_set_cookies', { code: 'io', message: 'disk full' }, { times: 1 });
  await dialog().getByLabelText('Name').fill('fresh');
  await dialog().getByRole('tab', { name: 'Cookies' }).click();
  await dialog().getByRole('textbox', { name: 'Cookies' }).fill(JSON.stringify([COOKIE]));
  await save().click();
  await expect.element(page.getByRole('alert')).toHaveTextContent('Created "fresh", but its cookies were not saved: disk full');
  await expect.element(dialog().getByRole('heading', { name: 'Edit profile' })).toBeVisible();
  await expect.poll(() => core.callsOf('profiles_list').length).toBeGreaterThan(0);
  await save().click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(core.callsOf('profile_create')).toHaveLength(1);
  expect(core.callsOf('profile_update')[0].args.id).toBe(50);
  expect(core.callsOf('profile_set_cookies')).toHaveLength(2);
});

test('a new profile needs a name; Enter in the tag field creates a tag, Enter on its menu entry toggles it, neither saves', async () => {
  start();
  core.answer('tag_create', (args: FakeArgs) => ({ id: 3, name: args.name, color: args.color }));
  core.answer('tags_list', [tag(3, 'vip', '#22c55e')]);
  await save().click();
  await expect.element(page.getByRole('alert')).toHaveTextContent('Name is required.');
  // With a name, a save would go through: the Enter presses below must not make one.
  await dialog().getByLabelText('Name').fill('acc');
  await dialog().getByLabelText('New tag').fill('vip');
  await userEvent.keyboard('{Enter}');
  await expect.element(dialog().getByRole('button', { name: 'Remove tag vip' })).toBeVisible();
  expect(core.callsOf('tag_create')[0].args).toMatchObject({ name: 'vip', color: '#22c55e' });
  await dialog().getByRole('button', { name: 'Tag', exact: true }).click();
  await expect.element(page.getByRole('menuitemcheckbox', { name: 'vip' })).toBeVisible();
  await userEvent.keyboard('{ArrowDown}');
  await expect.element(page.getByRole('menuitemcheckbox', { name: 'vip' })).toHaveFocus();
  await userEvent.keyboard('{Enter}');
  await expect.element(dialog().getByRole('button', { name: 'Remove tag vip' })).not.toBeInTheDocument();
  await expect.element(page.getByTestId('state')).toHaveTextContent('open');
  expect(core.callsOf('profile_create')).toHaveLength(0);
});

// 5,000 library proxies newest first: the 2,500th is proxy 2501.
describe('Enter in the proxy picker', () => {
  function startOn(proxyId: number | null) {
    core = profilesCore().install();
    core.answer('preview_languages', null);
    core.answer('profile_cookies_count', 0);
    core.answer('check_proxy', checkResult({ ip: '198.51.100.9' }));
    const store = new ProfileStore();
    store.proxies = Array.from({ length: 5000 }, (_, i) => proxy(5000 - i, { name: `proxy-${5000 - i}`, host: `h${5000 - i}.example` }));
    render(Editor, { store, profile: profile(7, { name: 'seven', proxy_id: proxyId }) });
  }
  const picker = (shows: RegExp) => dialog().getByRole('button', { name: shows });
  const searchField = () => page.getByPlaceholder('Search proxy…');
  const checkLine = () => page.getByText('198.51.100.9');
  // The proxy the open list highlights, and its place; the search field names it.
  const highlightedRow = () => {
    const row = document.querySelector('[role="option"][data-highlighted]');
    if (!row || searchField().element().getAttribute('aria-activedescendant') !== row.id) return null;
    return { id: Number(row.id.split('-o-')[1]), at: Number(row.getAttribute('aria-posinset')) };
  };
  async function enterOn(shows: RegExp, typed = '') {
    await picker(shows).click();
    await expect.element(searchField()).toHaveFocus();
    await userEvent.keyboard(`${typed}{Enter}`);
    await expect.element(searchField()).not.toBeInTheDocument();
  }

  test('on the 2,500th proxy: Enter at once keeps it and its shown check; after a query it takes the first match', async () => {
    startOn(2501);
    await dialog().getByRole('button', { name: 'Check proxy' }).click();
    await expect.element(checkLine()).toBeVisible();
    await enterOn(/proxy-2501/);
    await expect.element(picker(/proxy-2501/)).toBeVisible();
    await expect.element(checkLine()).toBeVisible();
    expect(core.callsOf('check_proxy')).toHaveLength(1);

    await enterOn(/proxy-2501/, 'h4999.');
    await expect.element(picker(/proxy-4999/)).toBeVisible();
    await expect.poll(() => core.callsOf('check_proxy').map((c) => (c.args.input as { proxy_id: number }).proxy_id)).toEqual([2501, 4999]);
  });

  test('on the 2,500th proxy, the library read again on a reconnect with a proxy on top: Enter keeps it and checks nothing', async () => {
    const library = Array.from({ length: 5000 }, (_, i) => proxy(5000 - i, { name: `proxy-${5000 - i}`, host: `h${5000 - i}.example` }));
    core = profilesCore({ profiles: [profile(7, { name: 'seven', proxy_id: 2501 })], proxies: library }).install();
    core.answer('preview_languages', null).answer('profile_cookies_count', 0).answer('check_proxy', checkResult({ ip: '198.51.100.9' }));
    const store = new ProfileStore();
    await store.init();
    render(Editor, { store, profile: store.profiles[0] });
    await picker(/proxy-2501/).click();
    await expect.poll(highlightedRow).toEqual({ id: 2501, at: 2501 });
    core.answer('proxies_list', [proxy(5001, { name: 'proxy-5001', host: 'h5001.example' }), ...library]);
    core.reconnect();
    await expect.poll(() => document.querySelector('[role="option"]')?.getAttribute('aria-setsize')).toBe('5002');
    await expect.poll(highlightedRow).toEqual({ id: 2501, at: 2502 });
    await userEvent.keyboard('{Enter}');
    await expect.element(searchField()).not.toBeInTheDocument();
    await expect.element(picker(/proxy-2501/)).toBeVisible();
    expect(core.callsOf('check_proxy')).toHaveLength(0);
    store.dispose();
  });

  test('on a proxy just made with "New", the library not read again: the list opens on no row and Enter keeps it', async () => {
    startOn(null);
    core.answer('proxy_create', (args: FakeArgs) => proxy(9001, { ...(args.input as object), name: 'fresh' }));
    core.fail('proxies_list', 'library is locked', { times: 1 });
    await dialog().getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('textbox', { name: 'Proxy' }).fill('9.9.9.9:3128');
    await page.getByRole('button', { name: 'Add proxy' }).click();
    await expect.element(picker(/fresh/)).toBeVisible();
    await expect.poll(() => core.callsOf('check_proxy').length).toBeGreaterThan(0);
    await new Promise((r) => setTimeout(r, 50));
    const checks = core.callsOf('check_proxy').length;
    await picker(/fresh/).click();
    await expect.poll(() => document.querySelectorAll('[role="option"]').length).toBeGreaterThan(0);
    expect(document.querySelector('[data-highlighted]')).toBeNull();
    await userEvent.keyboard('{Enter}');
    await expect.element(searchField()).not.toBeInTheDocument();
    await expect.element(picker(/fresh/)).toBeVisible();
    expect(core.callsOf('check_proxy')).toHaveLength(checks);
  });

  test('without a proxy: Enter at once keeps the direct connection and checks nothing', async () => {
    startOn(null);
    await enterOn(/No proxy \(direct\)/);
    await expect.element(picker(/No proxy \(direct\)/)).toBeVisible();
    await expect.element(dialog().getByRole('button', { name: 'Check proxy' })).toBeDisabled();
    expect(core.callsOf('check_proxy')).toHaveLength(0);
  });
});
