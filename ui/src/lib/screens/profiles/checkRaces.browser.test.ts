import '../../../app.css';
import { afterEach, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { Profile } from '$lib/bindings';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeArgs, FakeCore } from '$lib/testing/fakeCore';
import { dismissToasts, shownToasts } from '$lib/testing/toasts';
import { profilesCore } from './testing/core';
import ActionsFixture from './actions/testing/ActionsFixture.svelte';
import DialogsFixture from './actions/testing/DialogsFixture.svelte';
import Editor from './editor/testing/Editor.fixture.svelte';
import { checkResult, profile, proxy } from '$lib/testing/records';
import { eventually } from '$lib/testing/eventually';
import { choose } from '$lib/testing/choose';
import type { ProfilesScreen } from './table/screen.svelte';

// Two library proxies whose checks answer different places.
const A = proxy(1, { name: 'proxy-a', host: 'a.example' });
const B = proxy(2, { name: 'proxy-b', host: 'b.example' });
const BERLIN = checkResult({ city: 'Berlin', country: 'Germany', country_code: 'DE', timezone: 'Europe/Berlin' });
const OSLO = checkResult({ city: 'Oslo', country: 'Norway', country_code: 'NO', timezone: 'Europe/Oslo' });
const answerOf = (args: FakeArgs) => ((args.input as { proxy_id: number }).proxy_id === 1 ? BERLIN : OSLO);

let core: FakeCore;
afterEach(async () => {
  core.uninstall();
  await dismissToasts();
});

async function pick(trigger: RegExp | string, option: string) {
  await choose(page.getByRole('dialog').getByRole('button', { name: trigger, exact: true }).first(), new RegExp(option));
}

test('the profile editor: B chosen while A is checked shows and saves B, never A', async () => {
  core = profilesCore({ proxies: [A, B] }).install();
  core.answer('preview_languages', null);
  core.answer('check_proxy', answerOf);
  core.answer('profile_create', (args: FakeArgs) => profile(50, { name: (args.input as { name: string }).name }));
  core.answer('profile_set_geo_timezone', null);
  const store = new ProfileStore();
  await store.refresh();
  render(Editor, { store, profile: null });
  const late = core.hold('check_proxy');
  await pick(/No proxy/, 'proxy-a');
  await late.arrived;
  await pick(/proxy-a/, 'proxy-b');
  await expect.element(page.getByText('Oslo, Norway')).toBeVisible();
  late.release();
  await eventually(() => expect(core.callsOf('check_proxy')).toHaveLength(2));
  await new Promise((r) => setTimeout(r, 50));
  await expect.element(page.getByText('Berlin')).not.toBeInTheDocument();
  await page.getByRole('dialog').getByLabelText('Name').fill('n');
  await page.getByRole('dialog').getByRole('button', { name: /Save profile/ }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(core.callsOf('profile_create')[0].args.input).toMatchObject({ proxy_id: 2 });
  expect(core.callsOf('profile_set_geo_timezone').map((c) => c.args.timezone ?? c.args.tz)).not.toContain('Europe/Berlin');
});

async function changeProxy(current: Profile) {
  core = profilesCore({ profiles: [current], proxies: [A, B] }).install();
  core.answer('check_proxy', answerOf);
  const store = new ProfileStore();
  await store.refresh();
  render(DialogsFixture, { store, dialog: 'proxy', targets: [current] });
}

test.each([
  { why: 'another proxy chosen while the first is checked', chooseAgain: false },
  { why: 'the current proxy chosen again runs its check', chooseAgain: true },
])('change proxy: $why', async ({ chooseAgain }) => {
  await changeProxy(profile(1, { name: 'alpha', proxy_id: 1 }));
  const late = core.hold('check_proxy');
  if (chooseAgain) {
    await pick('Proxy', 'proxy-a');
    await late.arrived;
    late.release();
    await expect.element(page.getByText('Berlin, Germany')).toBeVisible();
    return;
  }
  await pick('Proxy', 'proxy-a');
  await late.arrived;
  await pick('Proxy', 'proxy-b');
  await expect.element(page.getByText('Oslo, Norway')).toBeVisible();
  late.release();
  await eventually(() => expect(core.callsOf('check_proxy')).toHaveLength(2));
  await new Promise((r) => setTimeout(r, 50));
  await expect.element(page.getByText('Berlin, Germany')).not.toBeInTheDocument();
});

test('change proxy: a proxy made from it is chosen though the reload fails, and the failure is toasted', async () => {
  await changeProxy(profile(1, { name: 'alpha', proxy_id: null }));
  core.answer('proxy_create', (args: FakeArgs) => proxy(9, { ...(args.input as object), name: 'fresh' }));
  core.fail('proxies_list', 'library is locked');
  await page.getByRole('button', { name: 'New' }).click();
  await page.getByRole('textbox', { name: 'Proxy' }).fill('9.9.9.9:3128');
  await page.getByRole('button', { name: 'Add proxy' }).click();
  await eventually(() => expect(shownToasts()).toContainEqual({ type: 'error', title: 'library is locked' }));
  await expect.element(page.getByRole('button', { name: 'Proxy', exact: true })).toHaveTextContent('fresh');
  await expect.element(page.getByRole('button', { name: 'Apply' })).toBeEnabled();
});

// The row keeps a failed command off its result and toasts it as "<name>: <error>"; the dialog shows it as a result.
test.each([
  { why: 'an answer reaches both', fail: false, dialog: 'Berlin, Germany', toast: { type: 'success', title: 'alpha: Berlin, Germany' } },
  { why: 'a failed command shows in each its own way', fail: true, dialog: 'refused u:•••@a', toast: { type: 'error', title: 'alpha: refused u:•••@a' } },
])("a row's check and the change-proxy dialog's check of one proxy send one check: $why", async ({ fail, dialog, toast }) => {
  const stored = { last_check_result: JSON.stringify(OSLO), last_check_at: 1 };
  const a = { ...A, username: 'u', password: 's3cret', ...stored };
  core = profilesCore({ profiles: [profile(1, { name: 'alpha', proxy_id: 1 }), profile(2, { name: 'beta' })], proxies: [a, B] });
  core.install().answer('check_proxy', answerOf);
  if (fail) core.fail('check_proxy', { code: 'internal', message: 'refused u:s3cret@a' });
  render(ActionsFixture, { store: new ProfileStore() });
  const row = (id: number) => page.elementLocator(document.querySelector(`[data-row-id="${id}"]`)!);
  await eventually(() => expect(document.querySelector('[data-row-id="2"]')).not.toBeNull());
  const held = core.hold('check_proxy');
  await row(1).getByRole('button', { name: 'Check proxy' }).click();
  await held.arrived;
  await row(2).getByRole('button', { name: 'Change proxy' }).click();
  await pick('Proxy', 'proxy-a');
  held.release();
  await expect.element(page.getByRole('dialog').getByText(dialog)).toBeVisible();
  await eventually(() => expect(shownToasts()).toContainEqual(toast));
  expect(core.callsOf('check_proxy')).toHaveLength(1);
  await expect.element(row(1)).toHaveTextContent(fail ? 'Oslo' : 'Berlin');
});

// Profile 1 on proxy A, whose row shows A's stored place; B's record as first loaded holds an older
// check. The check made on B in a dialog is stored by the core, and the next library read carries it.
const ROME = checkResult({ city: 'Rome', country: 'Italy', country_code: 'IT' });
const AT = 1_765_000_000;
function moving() {
  let library = [
    { ...A, last_check_result: JSON.stringify(ROME), last_check_at: 100 },
    { ...B, last_check_result: JSON.stringify(OSLO), last_check_at: 200 },
  ];
  let onProxy: number | null = 1;
  core = profilesCore({ profiles: () => [profile(1, { name: 'alpha', proxy_id: onProxy })] }).install();
  core.answer('proxies_list', () => library);
  core.answer('preview_languages', null);
  core.answer('profile_cookies_count', 0);
  core.answer('check_proxy', (args: FakeArgs) => {
    const id = (args.input as { proxy_id: number }).proxy_id;
    library = library.map((p) => (p.id === id ? { ...p, last_check_result: JSON.stringify(BERLIN), last_check_at: AT } : p));
    return BERLIN;
  });
  core.answer('profile_set_proxy', (args: FakeArgs) => {
    onProxy = args.proxyId as number | null;
    return null;
  });
  core.answer('profile_update', (args: FakeArgs) => {
    onProxy = (args.input as { proxy_id: number | null }).proxy_id;
    return profile(1, { name: 'alpha', proxy_id: onProxy });
  });
  let screen!: ProfilesScreen;
  render(ActionsFixture, { store: new ProfileStore(), onScreen: (s: ProfilesScreen) => (screen = s) });
  return () => screen;
}
const rowOf = (id: number) => page.elementLocator(document.querySelector(`[data-row-id="${id}"]`)!);

test.each([
  { via: 'the change-proxy dialog', open: 'Change proxy', picker: 'Proxy', save: 'Apply' },
  { via: 'the profile editor', open: 'alpha', picker: /proxy-a/, save: 'Save profile' },
])("moved to another proxy by $via, the row shows the check just made there, at its time", async ({ open, picker, save }) => {
  const screen = moving();
  await expect.element(page.getByText('Italy, Rome')).toBeVisible();
  await rowOf(1).getByRole('button', { name: open, exact: true }).click();
  await pick(picker, 'proxy-b');
  await expect.element(page.getByRole('dialog').getByText('Berlin, Germany')).toBeVisible();
  await page.getByRole('dialog').getByRole('button', { name: new RegExp(save) }).click();
  await expect.element(page.getByRole('dialog')).not.toBeInTheDocument();
  await eventually(() => expect(screen().checks.checkedAt.get(1)).toBe(AT * 1000));
  await expect.element(rowOf(1)).toHaveTextContent('Germany, Berlin');
  await expect.element(rowOf(1)).not.toHaveTextContent(/Rome|Oslo/);
  // The editor runs no check of its own after the save; the dialog's check was the one.
  expect(core.callsOf('check_proxy')).toHaveLength(1);
});

// A check of the proxy held in flight from before a rotation: the rotation's re-check is a new one.
test.each([{ from: 'a row' }, { from: 'the change-proxy dialog' }])(
  'a rotation from $from checks again after its answer, and that answer is shown',
  async ({ from }) => {
    const P = proxy(7, { name: 'res-7', rotate_url: 'http://127.0.0.1:9/r' });
    core = profilesCore({ profiles: [profile(1, { name: 'alpha', proxy_id: 7 })], proxies: [P] }).install();
    core.answer('proxy_rotate_ip', '');
    core.answer('check_proxy', BERLIN);
    render(ActionsFixture, { store: new ProfileStore() });
    await eventually(() => expect(document.querySelector('[data-row-id="1"]')).not.toBeNull());
    // Looked up at each use: the row's element is drawn again when its check changes.
    const where = () => (from === 'a row' ? rowOf(1) : page.getByRole('dialog'));
    if (from !== 'a row') await rowOf(1).getByRole('button', { name: 'Change proxy' }).click();
    const before = core.hold('check_proxy');
    await where().getByRole('button', { name: 'Check proxy' }).click();
    await before.arrived;
    await where().getByRole('button', { name: 'Rotate IP' }).click();
    await eventually(() => expect(core.callsOf('check_proxy')).toHaveLength(2));
    const order = core.calls.map((c) => c.cmd).filter((c) => c === 'check_proxy' || c === 'proxy_rotate_ip');
    expect(order).toEqual(['check_proxy', 'proxy_rotate_ip', 'check_proxy']);
    const place = from === 'a row' ? 'Germany, Berlin' : 'Berlin, Germany';
    await eventually(() => expect(where().element().textContent).toContain(place));
    // The check from before the rotation answers last, with the old exit: it is not what is shown.
    before.release(ROME);
    await new Promise((r) => setTimeout(r, 50));
    expect(where().element().textContent).toContain(place);
  },
);

// The library cannot be read again after the proxy is made: the editor still shows it, checks it and saves it.
test.each([
  { why: 'its editor saved', closeFirst: false },
  { why: 'its editor closed while the proxy was being made', closeFirst: true },
])('the profile editor: a proxy made with "New" is the choice though the reload fails ($why)', async ({ closeFirst }) => {
  core = profilesCore({ proxies: [A] }).install();
  core.answer('preview_languages', null);
  core.answer('check_proxy', BERLIN);
  core.answer('proxy_create', (args: FakeArgs) => proxy(9, { ...(args.input as object), name: 'fresh' }));
  core.answer('profile_create', (args: FakeArgs) => profile(50, { name: (args.input as { name: string }).name }));
  core.answer('profile_set_geo_timezone', null);
  const store = new ProfileStore();
  await store.refresh();
  render(Editor, { store, profile: null });
  core.fail('proxies_list', 'library is locked');
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByRole('textbox', { name: 'Proxy' }).fill('9.9.9.9:3128');
  const made = core.hold('proxy_create');
  await page.getByRole('button', { name: 'Add proxy' }).click();
  await made.arrived;
  if (closeFirst) {
    await userEvent.keyboard('{Escape}');
    await expect.element(page.getByRole('heading', { name: 'New proxy' })).not.toBeInTheDocument();
  }
  made.release();
  await expect.element(page.getByRole('dialog').getByRole('button', { name: /fresh/ })).toBeVisible();
  await expect.element(page.getByRole('dialog').getByText('Berlin, Germany')).toBeVisible();
  expect(core.callsOf('check_proxy').at(-1)!.args.input).toMatchObject({ proxy_id: 9 });
  await page.getByRole('dialog').getByLabelText('Name').fill('n');
  await page.getByRole('dialog').getByRole('button', { name: /Save profile/ }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(core.callsOf('profile_create')[0].args.input).toMatchObject({ proxy_id: 9 });
});
