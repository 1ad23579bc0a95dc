import '../../../app.css';
import { afterEach, beforeAll, beforeEach, describe, expect, onTestFinished, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { Proxy, ProxyCheckResult } from '$lib/bindings';
import { localFailure } from '$lib/proxyCheck';
import { contrastOf } from '$lib/testing/contrast';
import { eventually } from '$lib/testing/eventually';
import { focusedItem, openByKeyboard, storedView } from '$lib/testing/savedViews';
import { fakeCore, type FakeArgs, type FakeCore } from '$lib/testing/fakeCore';
import { proxy as record } from '$lib/testing/records';
import { dismissToasts } from '$lib/testing/toasts';
import Screen from './testing/ProxiesScreen.fixture.svelte';

let nextId = 1;
function proxy(over: Partial<Proxy> = {}): Proxy {
  const id = over.id ?? nextId++;
  return record(id, { name: `proxy-${id}`, port: 3128, ...over });
}

const ok = (over: Partial<ProxyCheckResult> = {}): ProxyCheckResult => ({
  ...localFailure(''),
  ok: true,
  message: null,
  ip: '203.0.113.9',
  country: 'Germany',
  country_code: 'de',
  city: 'Berlin',
  ...over,
});

const BOOM = { code: 'internal', message: 'boom' };

// The library as the core holds it: updates and deletes change what the next list answers.
let rows: Proxy[] = [];
function library(proxies: Proxy[], usage: Record<number, number> = {}): FakeCore {
  rows = proxies;
  return fakeCore({
    profiles_list: [],
    profiles_running: [],
    binary_status: { found: true, path: null },
    tags_list: [],
    statuses_list: [],
    profile_tags_all: [],
    proxies_list: () => rows,
    proxy_usage: () => Object.entries(usage).map(([id, count]) => ({ proxy_id: Number(id), count })),
    check_proxy: ok(),
    proxy_update: (args: FakeArgs) => {
      const input = args.input as Partial<Proxy>;
      rows = rows.map((p) => (p.id === args.id ? { ...p, ...input } : p));
      return rows.find((p) => p.id === args.id);
    },
    proxy_delete: (args: FakeArgs) => {
      rows = rows.filter((p) => p.id !== args.id);
      return null;
    },
    proxy_rotate_ip: 'new exit',
    track: null,
  }).install();
}

let core: FakeCore;
beforeAll(async () => {
  await page.viewport(1280, 800);
});
beforeEach(() => {
  nextId = 1;
  localStorage.clear();
});
afterEach(async () => {
  core?.uninstall();
  // Toasts live in one store for the document; a new test starts without the last one's.
  await dismissToasts();
});

const row = (name: string) => page.getByRole('row').filter({ hasText: name });
const toastText = (text: string) => page.getByText(text, { exact: true });
const settle = () => new Promise((r) => setTimeout(r, 20));

async function open(proxies: Proxy[], usage: Record<number, number> = {}) {
  core = library(proxies, usage);
  render(Screen);
  await expect.element(page.getByTestId('proxy-count')).toHaveTextContent(`${proxies.length}`);
}

test('an empty library: count, empty text, no pagination, empty filter groups', async () => {
  await open([]);
  await expect.element(page.getByTestId('proxy-count')).toHaveTextContent('0 proxies');
  await expect.element(page.getByText('No proxies yet. Add one or import a list.')).toBeVisible();
  expect(page.getByText('Rows per page').query()).toBeNull();
  await page.getByRole('button', { name: 'Filters' }).click();
  await expect.element(page.getByRole('menuitem', { name: 'No proxies' })).toBeVisible();
  await expect.element(page.getByRole('menuitem', { name: 'No countries set' })).toBeVisible();
});

test('the facets\' Clear link is readable: at least 4.5:1 against the page', async () => {
  // The application's root carries the theme.
  document.documentElement.classList.add('dark');
  onTestFinished(() => document.documentElement.classList.remove('dark'));
  await open([proxy({ scheme: 'http' })]);
  await page.getByRole('button', { name: 'Filters' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'HTTP', exact: true }).click();
  await userEvent.keyboard('{Escape}');
  const clear = page.getByRole('button', { name: 'Clear', exact: true });
  await expect.element(clear).toBeVisible();
  expect(contrastOf(clear.element())).toBeGreaterThanOrEqual(4.5);
});

test('a first opening shows the library while the profile list is still on its way', async () => {
  core = library([proxy({ name: 'early' })], { 1: 3 });
  const profiles = core.hold('profiles_list');
  render(Screen);
  await profiles.arrived;
  await expect.element(row('early')).toHaveTextContent('3 profiles');
  profiles.release();
});

test('rows show usage and stored checks; search narrows and says when nothing matches', async () => {
  await open(
    [
      proxy({ name: 'busy', last_check_result: JSON.stringify(ok()), last_check_at: 1 }),
      proxy({ name: 'broken', last_check_result: JSON.stringify({ ...localFailure(''), message: null }), last_check_at: 1 }),
      proxy({ name: 'garbled', last_check_result: '{not json', last_check_at: 1 }),
    ],
    { 1: 2 },
  );
  await expect.element(row('busy')).toHaveTextContent('2 profiles');
  await expect.element(row('busy')).toHaveTextContent('Germany, Berlin');
  await expect.element(row('broken')).toHaveTextContent('unused');
  await expect.element(row('broken')).toHaveTextContent('Proxy check failed.');
  await expect.element(row('garbled')).toHaveTextContent('—');
  await page.getByRole('textbox', { name: 'Search proxies' }).fill('zzz');
  await expect.element(page.getByText('No proxies match your search.')).toBeVisible();
});

describe('check and country fill', () => {
  test('a check fills an empty country from the re-read library and toasts the place', async () => {
    await open([proxy({ name: 'plain', username: 'u', password: 'old' }), proxy({ name: 'french', country: 'FR' })]);
    await row('plain').getByRole('button', { name: 'Check proxy' }).click();
    await expect.element(toastText('plain: Berlin, Germany')).toBeVisible();
    await expect.element(row('plain')).toHaveTextContent('DE');
    expect(core.callsOf('check_proxy')[0].args.input).toMatchObject({ proxy_id: 1, username: 'u', password: 'old' });
    expect(core.callsOf('proxy_update')[0].args).toMatchObject({ id: 1, input: { name: 'plain', country: 'DE' } });

    await row('french').getByRole('button', { name: 'Check proxy' }).click();
    await expect.element(toastText('french: Berlin, Germany')).toBeVisible();
    await settle();
    expect(core.callsOf('proxy_update')).toHaveLength(1);
  });

  test('a password edited while the check runs is the one the fill sends', async () => {
    const p = proxy({ name: 'edited', username: 'u', password: 'old' });
    await open([p]);
    const held = core.hold('check_proxy');
    await row('edited').getByRole('button', { name: 'Check proxy' }).click();
    await held.arrived;
    rows = rows.map((r) => ({ ...r, password: 'new' }));
    held.release();
    await expect.element(row('edited')).toHaveTextContent('DE');
    expect(core.callsOf('proxy_update')[0].args.input).toMatchObject({ password: 'new', country: 'DE' });
  });

  test('a failed check keeps the previous result and toasts the error', async () => {
    await open([proxy({ name: 'flaky', last_check_result: JSON.stringify(ok({ city: 'Paris', country: 'France' })), last_check_at: 1 })]);
    core.fail('check_proxy', BOOM);
    await row('flaky').getByRole('button', { name: 'Check proxy' }).click();
    await expect.element(toastText('flaky: boom')).toBeVisible();
    await expect.element(row('flaky')).toHaveTextContent('France, Paris');
  });

  test('a rotation toasts the answer, then re-checks quietly', async () => {
    await open([proxy({ name: 'rot', rotate_url: ' http://127.0.0.1:9/rotate ' })]);
    await row('rot').getByRole('button', { name: 'Rotate IP' }).click();
    await expect.element(toastText('rot: IP rotated — new exit')).toBeVisible();
    expect(core.callsOf('proxy_rotate_ip')[0].args).toEqual({ url: 'http://127.0.0.1:9/rotate' });
    await expect.element(row('rot')).toHaveTextContent('DE');
    expect(core.callsOf('check_proxy')).toHaveLength(1);
  });

  test.each([
    { why: 'a failed command replaces the rotation\'s toast', failed: true, toast: 'rot: boom', cell: 'France, Paris' },
    { why: 'an answer that is not ok shows in the cell', failed: false, toast: 'rot: IP rotated — new exit', cell: 'tunnel down' },
  ])('the re-check after a rotation: $why', async ({ failed, toast, cell }) => {
    const stored = { last_check_result: JSON.stringify(ok({ city: 'Paris', country: 'France' })), last_check_at: 1 };
    await open([proxy({ name: 'rot', rotate_url: 'http://127.0.0.1:9/rotate', ...stored })]);
    if (failed) core.fail('check_proxy', BOOM);
    else core.answer('check_proxy', localFailure('tunnel down'));
    await row('rot').getByRole('button', { name: 'Rotate IP' }).click();
    await expect.element(toastText(toast)).toBeVisible();
    await expect.element(row('rot')).toHaveTextContent(cell);
    expect(core.callsOf('check_proxy')).toHaveLength(1);
    if (failed) await expect.element(toastText('rot: IP rotated — new exit')).not.toBeInTheDocument();
  });

  test('a link of spaces shows no rotate button', async () => {
    await open([proxy({ name: 'blank', rotate_url: '   ' })]);
    await expect.element(row('blank').getByRole('button', { name: 'Check proxy' })).toBeVisible();
    expect(row('blank').getByRole('button', { name: 'Rotate IP' }).query()).toBeNull();
  });
});

test('a focused control stays with its proxy when a fill re-sorts the page, and goes to the table when its proxy leaves', async () => {
  await open([
    proxy({ name: 'alpha', country: 'DE' }),
    proxy({ name: 'bravo' }),
    proxy({ name: 'charlie', country: 'US' }),
    proxy({ name: 'delta', country: 'FR' }),
    proxy({ name: 'echo' }),
  ]);
  await page.getByRole('button', { name: 'Sort by Country' }).click();
  const order = () => [...document.querySelectorAll('[data-testid="proxy-table"] tbody tr')].map((r) => r.querySelector('button')?.textContent?.trim());
  await eventually(() => expect(order()).toEqual(['bravo', 'echo', 'delta', 'alpha', 'charlie']));
  // Background fills: each check's answer names a country that sorts its proxy last.
  const fill = async (name: string, focus: () => void, change: () => void = () => {}) => {
    const held = core.hold('check_proxy');
    await row(name).getByRole('button', { name: 'Check proxy' }).click();
    await held.arrived;
    focus();
    change();
    held.release(ok({ country_code: 'ZW' }));
  };

  const bravoDelete = row('bravo').getByRole('button', { name: 'Delete proxy' });
  await fill('bravo', () => bravoDelete.element().focus());
  await eventually(() => expect(order()).toEqual(['echo', 'delta', 'alpha', 'charlie', 'bravo']));
  expect(document.activeElement).toBe(bravoDelete.element());
  await userEvent.keyboard('{Enter}');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
  await expect.element(toastText('Deleted 1 proxy')).toBeVisible();
  expect(core.callsOf('proxy_delete').map((c) => c.args.id)).toEqual([2]);

  await fill(
    'echo',
    () => row('charlie').getByRole('button', { name: 'Delete proxy' }).element().focus(),
    () => (rows = rows.filter((p) => p.name !== 'charlie')),
  );
  await eventually(() => expect(order()).toEqual(['delta', 'alpha', 'echo']));
  expect(document.activeElement).toBe(document.querySelector('[data-testid="proxy-table"]'));
});

test('a focused control whose proxy leaves the page goes to the table, also when a proxy takes its place', async () => {
  // Sorted by country, the two without one lead. The fill moves zed to the end; the reload after it
  // finds alpha gone and bravo, without a country, in the lead.
  await open([proxy({ name: 'alpha' }), proxy({ name: 'zed' }), ...Array.from({ length: 49 }, (_, i) => proxy({ name: `de-${i + 1}`, country: 'DE' }))]);
  await page.getByRole('button', { name: 'Sort by Country' }).click();
  const names = () => [...document.querySelectorAll('[data-testid="proxy-table"] tbody tr')].map((r) => r.querySelector('button')?.textContent?.trim());
  await eventually(() => expect(names().slice(0, 2)).toEqual(['alpha', 'zed']));
  const held = core.hold('check_proxy');
  await row('zed').getByRole('button', { name: 'Check proxy' }).click();
  await held.arrived;
  row('alpha').getByRole('button', { name: 'Delete proxy' }).element().focus();
  rows = [...rows.filter((p) => p.name !== 'alpha'), proxy({ name: 'bravo' })];
  held.release(ok({ country_code: 'ZW' }));
  await eventually(() => expect(names()[0]).toBe('bravo'));
  expect(names()).not.toContain('alpha');
  expect(document.activeElement).toBe(document.querySelector('[data-testid="proxy-table"]'));
});

test('bulk Test keeps at most 3 checks in flight, acts on the faceted selection and re-reads once', async () => {
  const proxies = Array.from({ length: 8 }, (_, i) => proxy({ scheme: i === 7 ? 'socks5' : 'http' }));
  await open(proxies);
  let most = 0;
  core.answer('check_proxy', async () => {
    most = Math.max(most, core.inFlight('check_proxy'));
    await new Promise((r) => setTimeout(r, 15));
    return ok();
  });
  await page.getByRole('checkbox', { name: 'Select all' }).click();
  await page.getByRole('button', { name: 'Filters' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'HTTP', exact: true }).click();
  await userEvent.keyboard('{Escape}');
  await expect.element(page.getByTestId('selection-bar')).toHaveTextContent('8 selected');
  const listsBefore = core.callsOf('proxies_list').length;
  await page.getByRole('button', { name: 'Test' }).click();
  await expect.element(toastText('Checked 7 proxies — all OK')).toBeVisible();
  expect(most).toBe(3);
  expect(core.callsOf('check_proxy')).toHaveLength(7);
  // One re-read for the fill, one refresh of the list after it.
  expect(core.callsOf('proxies_list').length - listsBefore).toBe(2);
  expect(core.callsOf('proxy_update')).toHaveLength(7);
});

describe('delete', () => {
  test('one used proxy: the wording names the profiles; confirming deletes and reloads everything', async () => {
    await open([proxy({ name: 'busy' }), proxy({ name: 'idle' })], { 1: 2 });
    await row('busy').getByRole('button', { name: 'Delete proxy' }).click();
    const dialog = page.getByRole('alertdialog');
    await expect.element(dialog).toHaveTextContent('Delete 1 proxy?');
    await expect.element(dialog).toHaveTextContent(
      "2 profiles using it will be detached (set to a direct connection). This can't be undone.",
    );
    const refreshes = core.callsOf('profiles_list').length;
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await expect.element(toastText('Deleted 1 proxy')).toBeVisible();
    await expect.element(dialog).not.toBeInTheDocument();
    expect(core.callsOf('profiles_list').length).toBe(refreshes + 1);
    expect(row('busy').query()).toBeNull();
  });

  // Ticked rows stay selected under a search that hides them; the question counts those, after what it
  // says of the profiles using them. Of 20 proxies only the first (id 101) matches "keep".
  const detach = (who: string, it: string) => `${who} using ${it} will be detached (set to a direct connection). This can't be undone.`;
  test.each([
    { ticked: 20, query: 'keep', usage: {}, body: "This can't be undone. 19 of these proxies are not shown by the search.", why: 'a search that hides 19 of 20' },
    { ticked: 20, query: '', usage: {}, body: "This can't be undone.", why: 'no search: none hidden, no sentence' },
    {
      ticked: 20, query: 'keep', usage: { 120: 3 }, body: `${detach('3 profiles', 'them')} 19 of these proxies are not shown by the search.`,
      why: 'the hidden count follows the profiles detached',
    },
    {
      ticked: 1, query: 'keep', usage: { 120: 2 }, body: `${detach('2 profiles', 'it')} This proxy is not shown by the search.`,
      why: 'one hidden proxy, used by two profiles',
    },
  ] as { ticked: number; query: string; usage: Record<number, number>; body: string; why: string }[])('a bulk delete of $ticked, $why', async ({ ticked, query, usage, body }) => {
    await open(Array.from({ length: 20 }, (_v, i) => proxy({ id: 101 + i, name: i === 0 ? 'keep' : `other-${i + 1}` })), usage);
    if (ticked === 20) await page.getByRole('checkbox', { name: 'Select all' }).click();
    else await page.getByRole('checkbox', { name: 'Select other-20' }).click();
    if (query !== '') await page.getByRole('textbox', { name: 'Search proxies' }).fill(query);
    await expect.element(page.getByTestId('selection-bar')).toHaveTextContent(`${ticked} selected`);
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await expect.element(dialog).toHaveTextContent(ticked === 1 ? 'Delete 1 proxy?' : `Delete ${ticked} proxies?`);
    expect(dialog.element().querySelector('[data-slot="alert-dialog-description"]')?.textContent).toBe(body);
    // Nothing else changes: every ticked proxy goes.
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await expect.element(toastText(ticked === 1 ? 'Deleted 1 proxy' : `Deleted ${ticked} proxies`)).toBeVisible();
    expect(core.callsOf('proxy_delete')).toHaveLength(ticked);
  });

  test('a bulk delete that fails midway keeps the rest pending, refreshes and counts what went', async () => {
    await open([proxy({ name: 'a' }), proxy({ name: 'b' }), proxy({ name: 'c' })]);
    await page.getByRole('checkbox', { name: 'Select all' }).click();
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await expect.element(dialog).toHaveTextContent('Delete 3 proxies?');
    await expect.element(dialog).toHaveTextContent("This can't be undone.");
    core.answer('proxy_delete', (args: FakeArgs) => {
      if (args.id === 2) throw BOOM;
      rows = rows.filter((p) => p.id !== args.id);
      return null;
    });
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await expect.element(toastText('b: boom (1 of 3 deleted)')).toBeVisible();
    await expect.element(dialog).toHaveTextContent('Delete 2 proxies?');
    await expect.element(page.getByTestId('selection-bar')).toHaveTextContent('2 selected');
    await expect.element(page.getByTestId('proxy-count')).toHaveTextContent('2 proxies');
    expect(core.callsOf('proxy_delete').map((c) => c.args.id)).toEqual([1, 2]);
  });
});

describe('saved views', () => {
  test('a saved view survives a remount and applies its search', async () => {
    await open([proxy({ name: 'alpha' }), proxy({ name: 'beta' })]);
    await page.getByRole('textbox', { name: 'Search proxies' }).fill('alp');
    await page.getByRole('button', { name: 'Views' }).click();
    await page.getByRole('menuitem', { name: 'Save current view…' }).click();
    await page.getByPlaceholder('US residential').fill('  mine  ');
    await userEvent.keyboard('{Enter}');
    await expect.element(page.getByRole('button', { name: 'Views 1' })).toBeVisible();
    core.uninstall();
    document.body.innerHTML = '';

    await open([proxy({ id: 1, name: 'alpha' }), proxy({ id: 2, name: 'beta' })]);
    await expect.element(row('beta')).toBeVisible();
    await page.getByRole('button', { name: 'Views 1' }).click();
    await page.getByRole('menuitem', { name: 'mine', exact: true }).click();
    await expect.element(page.getByRole('textbox', { name: 'Search proxies' })).toHaveValue('alp');
    expect(row('beta').query()).toBeNull();
  });

  test('by keyboard: arrows reach each name and cross, Enter applies or deletes, the focus stays in the menu', async () => {
    localStorage.setItem('duradavuzida:proxy-views', JSON.stringify([storedView('A', 'alp'), storedView('B', 'bet'), storedView('C', 'gam')]));
    await open([proxy({ name: 'alpha' }), proxy({ name: 'beta' })]);
    const trigger = page.getByRole('button', { name: 'Views 3' });
    await openByKeyboard(trigger, 'A');
    await userEvent.keyboard('{ArrowDown}');
    expect(focusedItem()).toBe('Delete view A');
    await userEvent.keyboard('{ArrowDown}');
    expect(focusedItem()).toBe('B');
    await userEvent.keyboard('{Enter}');
    await expect.element(page.getByRole('textbox', { name: 'Search proxies' })).toHaveValue('bet');
    await expect.element(page.getByRole('menu')).not.toBeInTheDocument();

    // Deleting moves the focus to the next line, else the previous one, else to saving.
    await openByKeyboard(trigger, 'A');
    await userEvent.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(focusedItem()).toBe('Delete view B');
    await userEvent.keyboard('{Enter}');
    await eventually(() => expect(focusedItem()).toBe('C'));
    expect(JSON.parse(localStorage.getItem('duradavuzida:proxy-views')!).map((v: { id: string }) => v.id)).toEqual(['A', 'C']);
    await userEvent.keyboard('{ArrowDown}{Enter}');
    await eventually(() => expect(focusedItem()).toBe('A'));
    await userEvent.keyboard('{ArrowDown}{Enter}');
    await eventually(() => expect(focusedItem()).toBe('Save current view…'));
    await expect.element(page.getByRole('menuitem', { name: 'No saved views' })).toBeVisible();
    expect(JSON.parse(localStorage.getItem('duradavuzida:proxy-views')!)).toEqual([]);
  });

  test.each([
    { stored: '{not json', why: 'invalid JSON' },
    { stored: '{"id":"v1"}', why: 'an object, not a list' },
  ])('$why in storage opens with no saved views', async ({ stored }) => {
    localStorage.setItem('duradavuzida:proxy-views', stored);
    localStorage.setItem('duradavuzida:proxy-view', '{"pageIndex": 7, "pageSize": 30}');
    await open([proxy()]);
    await page.getByRole('button', { name: 'Views' }).click();
    await expect.element(page.getByRole('menuitem', { name: 'No saved views' })).toBeVisible();
    await userEvent.keyboard('{Escape}');
    await expect.element(page.getByText('Page 1 of 1')).toBeVisible();
    await expect.element(page.getByRole('button', { name: '50' })).toBeVisible();
  });
});

test('a password never shows outside its input: stored and failing checks, failing port, failing save', async () => {
  const secret = 'S3cr3t!';
  const stored = { ...localFailure(`geo answer for http://u:${secret}@10.0.0.3:3128: 403`), ok: false };
  await open([
    proxy({ name: 'secretive', username: 'u', password: secret }),
    proxy({ name: 'stored', username: 'u', password: secret, last_check_result: JSON.stringify(stored), last_check_at: 1 }),
  ]);
  await expect.element(row('stored')).toHaveTextContent('geo answer for http://u:•••@10.0.0.3:3128: 403');
  expect(row('stored').element().querySelector('[data-slot="last-check-cell"] [title]')?.getAttribute('title')).toBe('geo answer for http://u:•••@10.0.0.3:3128: 403');
  core.fail('check_proxy', { code: 'internal', message: `proxy http://u:${secret}@10.0.0.1:3128 refused` });
  await row('secretive').getByRole('button', { name: 'Check proxy' }).click();
  await expect.element(toastText('secretive: proxy http://u:•••@10.0.0.1:3128 refused')).toBeVisible();

  await page.getByRole('button', { name: 'New proxy' }).click();
  const line = page.getByRole('textbox', { name: 'Proxy' });
  await line.fill(`u:${secret}@10.0.0.2:70000`);
  await page.getByRole('button', { name: 'Add proxy' }).click();
  await expect.element(page.getByText('Invalid port "70000" (expected 1-65535)').first()).toBeVisible();
  await line.fill(`u:${secret}@10.0.0.2:8080`);
  await page.getByRole('button', { name: 'Check proxy' }).last().click();
  await expect.element(page.getByText('proxy http://u:•••@10.0.0.1:3128 refused').last()).toBeVisible();
  core.fail('proxy_create', { code: 'internal', message: `cannot store u:${secret}@10.0.0.2:8080` });
  await page.getByRole('button', { name: 'Add proxy' }).click();
  await expect.element(page.getByText('cannot store u:•••@10.0.0.2:8080')).toBeVisible();
  expect(document.documentElement.outerHTML).not.toContain(secret);
  expect(document.documentElement.outerHTML).not.toContain('S3cr3t%21');
});

test('user and password repeated outside a URL show nowhere: stored, answered with ok false, rotated', async () => {
  const password = 'pa$$w0rd!22';
  const echoed = `auth failed for bob:${password} (${encodeURIComponent(password)})`;
  const masked = 'auth failed for bob:••• (•••)';
  const lastCheck = (name: string) => row(name).element().querySelector('[data-slot="last-check-cell"] [title]')?.getAttribute('title');
  await open([
    proxy({ name: 'stored', username: 'bob', password, last_check_result: JSON.stringify(localFailure(echoed)), last_check_at: 1 }),
    proxy({ name: 'live', username: 'bob', password, rotate_url: 'http://127.0.0.1:9/rotate' }),
  ]);
  await expect.element(row('stored')).toHaveTextContent(masked);
  expect(lastCheck('stored')).toBe(masked);

  core.answer('check_proxy', localFailure(`geo: ${echoed}`));
  await row('live').getByRole('button', { name: 'Check proxy' }).click();
  await expect.element(toastText(`live: geo: ${masked}`)).toBeVisible();
  await expect.element(row('live')).toHaveTextContent(`geo: ${masked}`);
  expect(lastCheck('live')).toBe(`geo: ${masked}`);

  core.fail('proxy_rotate_ip', { code: 'internal', message: `rotation refused for ${encodeURIComponent(password).replace('!', '%21')}` });
  await row('live').getByRole('button', { name: 'Rotate IP' }).click();
  await expect.element(toastText('live: rotation refused for •••')).toBeVisible();
  const html = document.documentElement.outerHTML;
  for (const form of [password, encodeURIComponent(password), 'pa%24%24w0rd%2122']) expect(html).not.toContain(form);
});
