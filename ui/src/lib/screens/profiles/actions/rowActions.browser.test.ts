import '../../../../app.css';
import { afterEach, describe, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { dismissToasts, shownToasts } from '$lib/testing/toasts';
import { profilesCore, type CoreData } from '../testing/core';
import ActionsFixture from './testing/ActionsFixture.svelte';
import { checkResult, profile, proxy, status, tag } from '$lib/testing/records';
import { eventually } from '$lib/testing/eventually';
import type { PageSize } from '$lib/table/viewState';
import type { ProfilesScreen } from '../table/screen.svelte';

let core: FakeCore;
afterEach(async () => {
  core?.uninstall();
  // Toasts are one module-wide list: a case must not see, or be covered by, the last one's.
  await dismissToasts();
});

async function mount(data: CoreData) {
  core = profilesCore(data).install();
  const store = new ProfileStore();
  await render(ActionsFixture, { store });
  await eventually(() => expect(store.loaded).toBe(true));
  return store;
}

const many = (n: number) => Array.from({ length: n }, (_v, i) => profile(i + 1, { name: `p${i + 1}` }));
const boom = (message: string) => ({ code: 'internal', message });
const shown = (type: string, title: string) =>
  eventually(() => expect(shownToasts()).toContainEqual({ type, title }));
const row = (id: number) => page.elementLocator(document.querySelector(`[data-row-id="${id}"]`)!);
const narrow = () => page.getByPlaceholder('Search profiles…').fill('p');
const toolbarButton = (name: string) =>
  page.elementLocator(document.querySelector('[data-slot="profiles-page"]')!).getByRole('button', { name });

describe('start and stop', () => {
  test('a bulk start of 10 keeps 4 in flight and names the failures in the order they happened', async () => {
    const store = await mount({ profiles: many(10) });
    let most = 0;
    core.answer('profile_start', async (args: { id: number }) => {
      most = Math.max(most, core.inFlight('profile_start'));
      await new Promise((r) => setTimeout(r, 5 + args.id));
      if (args.id === 7 || args.id === 3) throw boom('no engine');
      return { id: args.id, port: 1, started_at: 1 };
    });
    await narrow();
    await toolbarButton('Start 10').click();
    await shown('error', 'Started 8/10; failed: p3, p7');
    expect(most).toBe(4);
    expect(core.callsOf('profile_start').map((c) => c.args.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(store.stateOf(3)).toBe('idle');
    expect(store.stateOf(1)).toBe('starting');
  });

  test('a bulk start leaves out a row whose start is in flight; then all started', async () => {
    await mount({ profiles: many(3) });
    const held = core.hold('profile_start');
    core.answer('profile_start', null);
    await row(1).getByRole('button', { name: 'Start' }).click();
    await held.arrived;
    core.emit('profile-status', { id: 1, state: 'idle' });
    await narrow();
    await toolbarButton('Start 2').click();
    await shown('success', 'Started 2 profiles');
    expect(core.callsOf('profile_start').map((c) => c.args.id)).toEqual([1, 2, 3]);
    held.release();
  });

  test('a failed row start returns it to idle with the message', async () => {
    const store = await mount({ profiles: many(1) });
    core.fail('profile_start', boom('engine missing'));
    await row(1).getByRole('button', { name: 'Start' }).click();
    await shown('error', 'Start failed: engine missing');
    expect(store.stateOf(1)).toBe('idle');
  });

  test.each([
    { running: [1], state: 'running', why: 'still running: the Stop button comes back' },
    { running: [], state: 'idle', why: 'gone after all' },
  ])('a failed stop reads what runs: $why', async ({ running, state }) => {
    const store = await mount({ profiles: many(1), running: [1] });
    core.fail('profile_stop', boom('timeout'));
    core.answer('profiles_running', running.map((id) => ({ id, port: 1, started_at: 1 })));
    await row(1).getByRole('button', { name: 'Stop' }).click();
    await shown('error', 'Stop failed: timeout');
    await eventually(() => expect(store.stateOf(1)).toBe(state));
  });

  test.each([
    { after: [], type: 'success', title: 'Stopped all profiles', why: 'none left' },
    { after: [2], type: 'error', title: 'Stopped 1 of 2; still running: p2', why: 'one left running' },
  ])('Stop all: $why', async ({ after, type, title }) => {
    await mount({ profiles: many(3), running: [1, 2] });
    core.answer('stop_all', () => {
      core.answer('profiles_running', after.map((id) => ({ id, port: 1, started_at: 1 })));
      return null;
    });
    await page.getByRole('button', { name: 'Stop all' }).click();
    await shown(type, title);
  });

  test('Stop all failing', async () => {
    await mount({ profiles: many(1), running: [1] });
    core.fail('stop_all', boom('locked'));
    await page.getByRole('button', { name: 'Stop all' }).click();
    await shown('error', 'Stop all failed: locked');
  });
});

test('the page shows the engine banner while the engine is missing', async () => {
  core = profilesCore({}).answer('binary_status', { found: false, path: null, variable: 'ENGINE_PATH' }).install();
  await render(ActionsFixture, { store: new ProfileStore() });
  await expect.element(page.getByText('Browser engine not installed')).toBeVisible();
  await expect.element(page.getByRole('button', { name: 'Download engine' })).toBeVisible();
});

describe('the bulk bar', () => {
  const tags = [tag(5, 'vip', '#22c55e')];
  const select = (id: number) => page.getByRole('checkbox', { name: `Select p${id}`, exact: true }).click();

  test('a tag two of three have is added to all three, then removed from all', async () => {
    let links = [
      { profile_id: 1, tag_id: 5 },
      { profile_id: 2, tag_id: 5 },
    ];
    await mount({ profiles: many(3), tags: tags as never });
    core.answer('profile_tags_all', () => links);
    core.answer('profiles_add_tags', (args: { ids: number[] }) => {
      links = args.ids.map((id) => ({ profile_id: id, tag_id: 5 }));
      return null;
    });
    core.answer('profiles_remove_tags', () => {
      links = [];
      return null;
    });
    for (const id of [1, 2, 3]) await select(id);
    await expect.element(page.getByText('3 selected')).toBeVisible();
    await page.getByRole('button', { name: 'Tags' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'vip' }).click();
    await eventually(() => expect(core.callsOf('profiles_add_tags')).toHaveLength(1));
    expect(core.callsOf('profiles_add_tags')[0].args).toEqual({ ids: [1, 2, 3], tagIds: [5] });
    await expect.element(page.getByRole('menuitemcheckbox', { name: 'vip' })).toHaveAttribute('aria-checked', 'true');
    await page.getByRole('menuitemcheckbox', { name: 'vip' }).click();
    await eventually(() => expect(core.callsOf('profiles_remove_tags')).toHaveLength(1));
    expect(core.callsOf('profiles_remove_tags')[0].args).toEqual({ ids: [1, 2, 3], tagIds: [5] });
  });

  test('a bulk stop keeps 8 in flight and skips rows already stopping', async () => {
    const store = await mount({ profiles: many(12), running: many(12).map((p) => p.id) });
    let most = 0;
    core.answer('profile_stop', async () => {
      most = Math.max(most, core.inFlight('profile_stop'));
      await new Promise((r) => setTimeout(r, 10));
      return null;
    });
    core.emit('profile-status', { id: 12, state: 'stopping' });
    await eventually(() => expect(store.stateOf(12)).toBe('stopping'));
    await page.getByRole('checkbox', { name: 'Select all' }).click();
    await page.elementLocator(document.querySelector('[data-slot="bulk-bar"]')!).getByRole('button', { name: 'Stop' }).click();
    await shown('success', 'Stopped 11 profiles');
    expect(most).toBe(8);
    expect(core.callsOf('profile_stop').map((c) => c.args.id)).not.toContain(12);
  });
});

describe('row controls', () => {
  test.each([
    { said: '', title: 'p1: IP rotated', why: 'an empty answer adds nothing' },
    { said: 'new ip 1.2.3.4', title: 'p1: IP rotated — new ip 1.2.3.4', why: 'the answer follows a dash' },
  ])('rotation: $why, then a quiet check', async ({ said, title }) => {
    const px = { ...proxy(7, { rotate_url: ' http://127.0.0.1:9/r ' }) };
    await mount({ profiles: [profile(1, { name: 'p1', proxy_id: 7 })], proxies: [px] });
    core.answer('proxy_rotate_ip', said);
    core.answer('check_proxy', checkResult({ ok: true }));
    await row(1).getByRole('button', { name: 'Rotate IP' }).click();
    await shown('success', title);
    expect(core.callsOf('proxy_rotate_ip')[0].args).toEqual({ url: 'http://127.0.0.1:9/r' });
    await eventually(() => expect(core.callsOf('check_proxy')).toHaveLength(1));
  });

  test('a failed rotation names the row and masks the password its message repeats', async () => {
    const px = proxy(7, { username: 'u', password: 's3cret', rotate_url: 'http://127.0.0.1:9/r' });
    await mount({ profiles: [profile(1, { name: 'p1', proxy_id: 7 })], proxies: [px] });
    core.fail('proxy_rotate_ip', boom('refused http://u:s3cret@10.0.0.7:8007'));
    await row(1).getByRole('button', { name: 'Rotate IP' }).click();
    await shown('error', 'p1: refused http://u:•••@10.0.0.7:8007');
    expect(core.callsOf('check_proxy')).toHaveLength(0);
  });

  test.each([
    { link: null, shown: false, why: 'no link' },
    { link: '   ', shown: false, why: 'a link of spaces is none' },
    { link: ' http://127.0.0.1:9/r ', shown: true, why: 'a link around spaces' },
  ])('the rotate button: $why', async ({ link, shown }) => {
    await mount({ profiles: [profile(1, { proxy_id: 7 })], proxies: [proxy(7, { rotate_url: link })] });
    await expect.element(row(1).getByRole('button', { name: 'Check proxy' })).toBeVisible();
    expect(row(1).getByRole('button', { name: 'Rotate IP' }).query() !== null).toBe(shown);
  });

  test('a failed agent switch names it, does not refresh and goes back', async () => {
    await mount({ profiles: [profile(1, { name: 'p1', account_token: 'tok' })] });
    const refreshes = core.callsOf('profiles_list').length;
    core.fail('profile_set_mcp_enabled', boom('locked'));
    const toggle = row(1).getByRole('switch', { name: 'Toggle MCP' });
    await toggle.click();
    await shown('error', 'MCP toggle failed: locked');
    expect(core.callsOf('profile_set_mcp_enabled')[0].args).toEqual({ id: 1, enabled: true });
    expect(core.callsOf('profiles_list')).toHaveLength(refreshes);
    await expect.element(toggle).toHaveAttribute('aria-checked', 'false');
  });

  // The row shows a write as soon as the core answers it; the store's reload behind it is held.
  test.each([
    {
      why: 'a status chosen in the row menu',
      act: async () => {
        await row(1).getByTitle('Set status').click();
        await page.getByRole('menuitemcheckbox', { name: 'todo' }).click();
      },
      shows: 'todo',
    },
    {
      why: 'notes saved in their dialog',
      act: async () => {
        await row(1).getByRole('button', { name: 'Edit notes' }).click();
        await page.getByRole('textbox', { name: 'Notes' }).fill('buyer of shoes');
        await page.getByRole('button', { name: 'Save' }).click();
      },
      shows: 'buyer of shoes',
    },
  ])('$why shows on the row before the reload answers', async ({ act, shows }) => {
    await mount({ profiles: [profile(1, { name: 'p1' }), profile(2, { name: 'p2' })], statuses: [status(4, 'todo')] });
    core.answer('profiles_set_status', null).answer('profile_set_notes', null);
    const reload = core.hold('profiles_list');
    await act();
    await expect.element(row(1)).toHaveTextContent(shows);
    expect(row(2).element().textContent).not.toContain(shows);
    await reload.arrived;
    reload.release();
  });

  test('a row menu opens and closes without restyling the body, which would restyle every row', async () => {
    await mount({ profiles: [profile(1, { name: 'p1' }), profile(2, { name: 'p2' })], statuses: [status(4, 'todo')] });
    core.answer('profiles_set_status', null);
    const restyled: string[] = [];
    const watch = new MutationObserver((records) => restyled.push(...records.map((r) => `${r.attributeName}: ${document.body.getAttribute(r.attributeName!)}`)));
    watch.observe(document.body, { attributes: true });
    await row(1).getByTitle('Set status').click();
    await page.getByRole('menuitemcheckbox', { name: 'todo' }).click();
    await eventually(() => expect(core.callsOf('profiles_set_status')).toHaveLength(1));
    await expect.element(page.getByRole('menu')).not.toBeInTheDocument();
    await row(2).getByRole('button', { name: 'More actions' }).click();
    await expect.element(page.getByRole('menuitem', { name: 'Duplicate' })).toBeVisible();
    await userEvent.keyboard('{Escape}');
    await expect.element(page.getByRole('menu')).not.toBeInTheDocument();
    watch.disconnect();
    expect(restyled).toEqual([]);
  });

  test('a row menu reached by the keyboard is built under the focus and opens on Enter', async () => {
    await mount({ profiles: [profile(1, { name: 'p1' })], statuses: [status(4, 'todo')] });
    row(1).getByTitle('Set status').element().focus();
    await eventually(() => expect(document.activeElement?.getAttribute('aria-haspopup')).toBe('menu'));
    expect(document.activeElement?.closest('[data-column]')?.getAttribute('data-column')).toBe('status');
    await userEvent.keyboard('{Enter}');
    await expect.element(page.getByRole('menuitemcheckbox', { name: 'todo' })).toBeVisible();
  });

  test.each([
    { statusId: null, none: true, why: 'a row without a status' },
    { statusId: 4, none: false, why: 'a row with a status' },
    { statusId: 99, none: false, why: 'a row whose status no longer exists' },
  ])('the status menu ticks "No status" only for $why', async ({ statusId, none }) => {
    await mount({ profiles: [profile(1, { name: 'p1', status_id: statusId })], statuses: [status(4, 'todo')] });
    await row(1).getByTitle('Set status').click();
    const noStatus = page.getByRole('menuitemcheckbox', { name: 'No status' });
    await expect.element(noStatus).toHaveAttribute('aria-checked', String(none));
    await expect.element(page.getByRole('menuitemcheckbox', { name: 'todo' })).toHaveAttribute('aria-checked', String(statusId === 4));
  });
});

// The narrowed set's Start and Stop ask before they act on profiles the search hides, or on many.
const named = (n: number, prefix: (i: number) => string) =>
  Array.from({ length: n }, (_v, i) => profile(i + 1, { name: `${prefix(i + 1)}-${i + 1}` }));
const exactButton = (name: string) =>
  page.elementLocator(document.querySelector('[data-slot="profiles-page"]')!).getByRole('button', { name, exact: true });
const question = () => page.getByRole('alertdialog');
const search = (text: string) => page.getByPlaceholder('Search profiles…').fill(text);

describe('the narrowed set asks first', () => {
  test('a search that hides rows: Start asks with both counts; Cancel sends nothing, Start starts them all, 4 at a time', async () => {
    // Three rows match "shown", nine are hidden by the search, one hidden row is running.
    await mount({ profiles: named(13, (i) => (i <= 3 ? 'shown' : 'other')), running: [13] });
    let most = 0;
    core.answer('profile_start', async (args: { id: number }) => {
      most = Math.max(most, core.inFlight('profile_start'));
      await new Promise((r) => setTimeout(r, 5));
      return { id: args.id, port: 1, started_at: 1 };
    });
    await search('shown');
    await expect.poll(() => document.querySelectorAll('[data-row-id]').length).toBe(3);

    await exactButton('Start 12').click();
    await expect.element(question().getByRole('heading')).toHaveTextContent('Start 12 profiles?');
    await expect.element(question()).toHaveTextContent('9 of them are not shown by the search.');
    // Both buttons in the default style.
    await expect.element(question().getByRole('button', { name: 'Start' })).toHaveClass(/bg-primary/);
    await question().getByRole('button', { name: 'Cancel' }).click();
    await expect.element(question()).not.toBeInTheDocument();
    expect(core.callsOf('profile_start')).toHaveLength(0);

    await exactButton('Start 12').click();
    await question().getByRole('button', { name: 'Start' }).click();
    await shown('success', 'Started 12 profiles');
    expect(core.callsOf('profile_start').map((c) => c.args.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(most).toBe(4);
  });

  // Profile 3 is the one the search hides.
  test.each([
    { running: [1, 3], title: 'Stop 2 profiles?', text: '1 of them is not shown by the search.', why: 'one hidden of two' },
    { running: [3], title: 'Stop 1 profile?', text: 'It is not shown by the search.', why: 'the one it stops, hidden' },
  ])('Stop asks the same, naming $why', async ({ running, title, text }) => {
    await mount({ profiles: named(3, (i) => (i === 3 ? 'other' : 'shown')), running });
    await search('shown');
    await exactButton(`Stop ${running.length}`).click();
    await expect.element(question().getByRole('heading')).toHaveTextContent(title);
    await expect.element(question()).toHaveTextContent(text);
    await question().getByRole('button', { name: 'Stop' }).click();
    await eventually(() => expect(core.callsOf('profile_stop').map((c) => c.args.id)).toEqual(running));
  });

  test('more than 20, all shown: asks without the hidden count', async () => {
    await mount({ profiles: named(21, () => 'p') });
    await search('p');
    await exactButton('Start 21').click();
    await expect.element(question().getByRole('heading')).toHaveTextContent('Start 21 profiles?');
    expect(question().element().textContent).not.toContain('not shown');
    await question().getByRole('button', { name: 'Cancel' }).click();
    expect(core.callsOf('profile_start')).toHaveLength(0);
  });

  test('3 idle rows, all shown: they start at once, unasked', async () => {
    await mount({ profiles: named(3, () => 'p') });
    await search('p');
    await exactButton('Start 3').click();
    await eventually(() => expect(core.callsOf('profile_start')).toHaveLength(3));
    expect(question().query()).toBeNull();
  });
});

// Ticked rows stay selected under a search that hides them; a bulk delete's question counts those.
describe('a bulk delete says what the search hides', () => {
  const several = (n: number) => `This permanently deletes ${n} profiles and all of their browser data. This action cannot be undone.`;
  test.each([
    {
      total: 20, ticked: 20, search: 'keep', pageSize: 50,
      text: `${several(20)} 19 of them are not shown by the search.`, why: 'a search that hides 19 of 20',
    },
    { total: 20, ticked: 20, search: '', pageSize: 50, text: several(20), why: 'no search: none hidden, no sentence' },
    { total: 20, ticked: 20, search: 'p', pageSize: 50, text: several(20), why: 'a search that shows them all: no sentence' },
    {
      total: 30, ticked: 30, search: '', pageSize: 25, text: several(30),
      why: 'rows on another page are not hidden by the search',
    },
    {
      total: 20, ticked: 1, search: 'keep', pageSize: 50,
      text: 'This permanently deletes “p-20” and all of its browser data. This action cannot be undone. It is not shown by the search.',
      why: 'one hidden profile, after the one-name text',
    },
  ])('$why', async ({ total, ticked, search: query, pageSize, text }) => {
    // Only the first profile matches "keep"; the last `ticked` are ticked.
    // Wide enough for the whole bulk bar.
    await page.viewport(1280, 800);
    const list = named(total, (i) => (i === 1 ? 'keep' : 'p'));
    core = profilesCore({ profiles: list }).install();
    const store = new ProfileStore();
    let screen: ProfilesScreen | null = null;
    await render(ActionsFixture, { store, onScreen: (s: ProfilesScreen) => (screen = s) });
    await eventually(() => expect(store.loaded).toBe(true));
    screen!.pageSize = pageSize as PageSize;
    screen!.selected = new Set(list.slice(total - ticked).map((p) => p.id));
    if (query !== '') await search(query);
    await expect.element(page.getByText(`${ticked} selected`)).toBeVisible();
    await page.elementLocator(document.querySelector('[data-slot="bulk-bar"]')!).getByRole('button', { name: 'Delete', exact: true }).click();
    await expect.element(question()).toBeVisible();
    expect(question().element().querySelector('[data-slot="alert-dialog-description"]')?.textContent).toBe(text);

    // Nothing else changes: the delete takes every ticked profile.
    core.answer('profile_delete_many', 0);
    await question().getByRole('button', { name: 'Delete' }).click();
    await eventually(() => expect(core.callsOf('profile_delete_many')).toHaveLength(1));
    expect(core.callsOf('profile_delete_many')[0].args).toEqual({ ids: list.slice(total - ticked).map((p) => p.id) });
  });
});
