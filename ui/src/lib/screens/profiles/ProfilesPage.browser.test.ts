import '../../../app.css';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { tick } from 'svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import type { ProfilesScreen } from './table/screen.svelte';
import { profilesCore, type CoreData } from './testing/core';
import ProfilesFixture from './testing/ProfilesFixture.svelte';
import { checkResult, profile, proxy, status, tag } from '$lib/testing/records';
import { dismissToasts, toastTitles } from '$lib/testing/toasts';
import { NEUTRAL_COLOR } from '$lib/colors';
import { pillText } from '$lib/tone';
import { eventually } from '$lib/testing/eventually';
import { focusedItem, openByKeyboard, storedView } from '$lib/testing/savedViews';

let core: FakeCore;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});

async function mount(data: CoreData, options: { actions?: object; height?: number } = {}) {
  core = profilesCore(data).install();
  const store = new ProfileStore();
  let screen!: ProfilesScreen;
  render(ProfilesFixture, { store, actions: options.actions, height: options.height, onScreen: (s) => (screen = s) });
  await eventually(() => expect(store.loaded).toBe(true));
  await tick();
  return { store, screen };
}

const shownIds = () => [...document.querySelectorAll('[data-row-id]')].map((r) => Number(r.getAttribute('data-row-id')));
const many = (n: number) => Array.from({ length: n }, (_v, i) => profile(i + 1, { name: `p${i + 1}` }));
const box = (name: string) => page.getByRole('checkbox', { name: `Select ${name}`, exact: true });

describe('the list', () => {
  test('search in the header, a sort by the name header and the manual order back', async () => {
    await mount({ profiles: [profile(1, { name: 'w10' }), profile(2, { name: 'W9' }), profile(3, { name: 'x1' })] });
    expect(shownIds()).toEqual([1, 2, 3]);
    await expect.element(page.getByText('0/3 live')).toBeVisible();

    await page.getByRole('button', { name: 'Sort by Profile' }).click();
    await eventually(() => expect(shownIds()).toEqual([2, 1, 3]));
    await expect.element(page.getByRole('button', { name: 'Sort by Profile' })).toHaveAttribute('title', 'Sorted ascending — click for descending');
    expect(JSON.parse(localStorage.getItem('duradavuzida:profile-sort')!).sorting).toEqual([{ id: 'name', desc: false }]);
    // Sorted rows have no drag handles.
    expect(document.querySelector('[aria-label="Drag to reorder"]')).toBeNull();

    await page.getByPlaceholder('Search profiles…').fill('  W ');
    await eventually(() => expect(shownIds()).toEqual([2, 1]));
    await page.getByRole('button', { name: 'Sort by Profile' }).click();
    await page.getByRole('button', { name: 'Sort by Profile' }).click();
    await page.getByPlaceholder('Search profiles…').fill('');
    await eventually(() => expect(shownIds()).toEqual([1, 2, 3]));
    expect(document.querySelectorAll('[aria-label="Drag to reorder"]')).toHaveLength(3);
  });

  test('empty states: nothing stored, then facets that hide everything hide the pager too', async () => {
    await mount({});
    await expect.element(page.getByText('No profiles yet. Create your first one.')).toBeVisible();
    core.uninstall();

    const { screen } = await mount({ profiles: [profile(1)] });
    await expect.element(page.getByText('1–1 of 1')).toBeVisible();
    screen.setFacets({ tagIds: [], statusIds: [], states: [], hasProxy: 'yes' });
    await expect.element(page.getByText('No profiles match your search.')).toBeVisible();
    await expect.element(page.getByText('Rows per page')).not.toBeInTheDocument();
    await expect.element(page.getByRole('button', { name: 'Remove filter Has proxy' })).toBeVisible();
    await expect.element(page.getByTestId('facet-count')).toHaveTextContent('1');
  });

  test('cells: chips past three, a deleted proxy, a stored check and a live check update', async () => {
    const checked = checkResult({ country: 'Germany', city: 'Berlin', ip: '203.0.113.7' });
    await mount({
      profiles: [
        profile(1, { name: 'many tags' }),
        profile(2, { name: 'gone proxy', proxy_id: 99 }),
        profile(3, { name: 'on proxy', proxy_id: 5 }),
        profile(4, { name: 'same proxy', proxy_id: 5 }),
      ],
      tags: [1, 2, 3, 4, 5].map((i) => tag(i, `t${i}`)),
      links: [1, 2, 3, 4, 5].map((i) => ({ profile_id: 1, tag_id: i })),
      proxies: [proxy(5, { name: 'pool', host: 'de.example', port: 3128, last_check_result: JSON.stringify(checked), last_check_at: 1_700_000_000 })],
    });
    await expect.element(page.getByText('+2')).toBeVisible();
    const chips = [...document.querySelectorAll('[data-row-id="1"] [data-testid="tags"] [title]')].map((c) => c.textContent?.trim());
    expect(chips).toEqual(['t1', 't2', 't3']);
    const row2 = document.querySelector('[data-row-id="2"] [data-column="proxy"]')!;
    expect(row2.textContent).toContain('direct');
    await expect.element(page.getByText('Germany, Berlin').first()).toBeVisible();

    core.emit('proxy-check-update', { proxy_id: 5, result: checkResult({ country: 'France', city: 'Paris', ip: '198.51.100.1' }), at: 1_700_000_100 });
    await eventually(() => expect(document.querySelectorAll('[data-column="proxy"]')[3].textContent).toContain('France, Paris'));
    expect(document.querySelectorAll('[data-column="proxy"]')[2].textContent).toContain('France, Paris');
  });

  test('tag chips and status pills are drawn in their colour, or the neutral one when it is not "#rrggbb"', async () => {
    // null: the neutral colour.
    const cases = [
      { why: 'six hex digits', color: '#1a2b3c', drawn: 'rgb(26, 43, 60)' },
      { why: 'a named colour', color: 'red', drawn: null },
      { why: 'a colour function', color: 'rgb(255, 0, 0)', drawn: null },
      { why: 'a declaration after a colour', color: '#1a2b3c; color: red', drawn: null },
    ];
    const ids = cases.map((_c, i) => i + 1);
    await mount({
      profiles: ids.map((id) => profile(id, { status_id: id })),
      tags: cases.map((c, i) => tag(i + 1, `t${i + 1}`, c.color)),
      statuses: cases.map((c, i) => status(i + 1, `s${i + 1}`, c.color)),
      links: ids.map((id) => ({ profile_id: id, tag_id: id })),
    });
    const probe = document.createElement('span');
    probe.style.color = NEUTRAL_COLOR;
    document.querySelector('[data-slot="profiles-page"]')!.append(probe);
    const neutral = getComputedStyle(probe).color;
    expect(neutral).not.toBe('rgb(255, 0, 0)');

    const drawn = cases.map(({ why }, i) => {
      const row = `[data-row-id="${i + 1}"]`;
      const pill = document.querySelector<HTMLElement>(`${row} [data-column="status"] button`)!;
      return {
        why,
        chip: getComputedStyle(document.querySelector(`${row} [data-testid="tags"] [title] > span`)!).backgroundColor,
        pill: getComputedStyle(pill).color,
        dot: getComputedStyle(pill.querySelector('span')!).backgroundColor,
      };
    });
    // A pill's text is the readable tone of its colour.
    probe.style.color = pillText('#1a2b3c');
    const tone = getComputedStyle(probe).color;
    expect(drawn).toEqual(
      cases.map(({ why, drawn: d }) => ({ why, chip: d ?? neutral, pill: d === null ? neutral : tone, dot: d ?? neutral })),
    );
  });
});

describe('manual order', () => {
  test('a page of new rows draws 50 at once and the rest 50 a frame; rows kept in place stay drawn', async () => {
    localStorage.setItem('duradavuzida:profile-sort', JSON.stringify({ sorting: [], pageSize: 200 }));
    const counts: number[] = [];
    const watch = new MutationObserver(() => {
      const n = document.querySelectorAll('[data-row-id]').length;
      if (n !== counts.at(-1)) counts.push(n);
    });
    watch.observe(document.body, { childList: true, subtree: true });
    const { store } = await mount({ profiles: many(150) });
    await eventually(() => expect(shownIds()).toHaveLength(150));
    core.answer('profiles_list', [{ ...many(1)[0], notes: 'changed' }, ...many(150).slice(1), profile(151, { name: 'p151' })]);
    await store.refresh();
    await eventually(() => expect(shownIds()).toHaveLength(151));
    watch.disconnect();
    expect(counts.filter((n) => n > 0)).toEqual([50, 100, 150, 151]);
    expect(document.querySelector('[data-row-id="1"] [data-column="notes"]')?.textContent).toContain('changed');
  });

  test('a record changed in place touches its own row only, not the drag list over every row', async () => {
    localStorage.setItem('duradavuzida:profile-sort', JSON.stringify({ sorting: [], pageSize: 100 }));
    const { store } = await mount({ profiles: many(100) });
    await eventually(() => expect(shownIds()).toHaveLength(100));
    await tick();
    const touched = new Set<string>();
    const watch = new MutationObserver((records) => {
      for (const r of records) touched.add((r.target as Element).closest?.('[data-row-id]')?.getAttribute('data-row-id') ?? 'outside');
    });
    watch.observe(document.querySelector('[data-row-id]')!.parentElement!, { attributes: true, subtree: true });
    store.putProfiles([{ ...store.profiles[0], notes: 'changed' }]);
    await eventually(() => expect(document.querySelector('[data-row-id="1"] [data-column="notes"]')?.textContent).toContain('changed'));
    await tick();
    watch.disconnect();
    expect([...touched].filter((id) => id !== '1')).toEqual([]);
  });

  test('a refused reorder shows why and brings the stored order back', async () => {
    await mount({ profiles: [profile(1, { name: 'a' }), profile(2, { name: 'b' }), profile(3, { name: 'c' })] });
    core.fail('profiles_reorder', { code: 'db', message: 'database is locked' });
    const lists = core.callsOf('profiles_list').length;
    // Grabbed from the keyboard and moved one place down.
    (document.querySelector('[data-row-id="1"] [aria-label="Drag to reorder"]') as HTMLElement).focus();
    await userEvent.keyboard('{Enter}');
    await userEvent.keyboard('{ArrowDown}');
    await eventually(() => expect(toastTitles()).toContain('Reorder failed: database is locked'));
    expect(core.callsOf('profiles_reorder').map((c) => c.args)).toEqual([{ ids: [2, 1, 3] }]);
    expect(core.callsOf('profiles_list')).toHaveLength(lists + 1);
    await eventually(() => expect(shownIds()).toEqual([1, 2, 3]));
    // Letting go where the stored order put the row back sends nothing more.
    await userEvent.keyboard('{Enter}');
    await expect.element(page.getByRole('button', { name: 'Drag to reorder' }).first()).toHaveAttribute('tabindex', '0');
    expect(core.callsOf('profiles_reorder')).toHaveLength(1);
    expect(shownIds()).toEqual([1, 2, 3]);
  });
});

describe('run states', () => {
  test('"profile-status" events move rows and the live pill, also for unknown ids', async () => {
    await mount({ profiles: [profile(1, { name: 'a' }), profile(2, { name: 'b' })], running: [2] });
    await expect.element(page.getByText('1/2 live')).toBeVisible();
    const stateOf = (id: number) => document.querySelector(`[data-row-id="${id}"] [data-run-state]`)?.getAttribute('data-run-state');
    expect(stateOf(2)).toBe('running');
    await expect.element(page.getByRole('button', { name: 'Stop all' })).toBeEnabled();

    core.emit('profile-status', { id: 1, state: 'starting' });
    core.emit('profile-status', { id: 77, state: 'running' });
    core.emit('profile-status', { id: 2, state: 'stopping' });
    core.emit('profile-status', { id: 2, state: 'crashed' });
    await expect.element(page.getByText('2/2 live')).toBeVisible();
    expect(stateOf(1)).toBe('starting');
    // Events of one frame are applied together, in the order they came.
    expect(stateOf(2)).toBe('crashed');
    // Editing waits for the engine to stop; a crashed profile may be edited again.
    await expect.element(page.getByRole('button', { name: 'a', exact: true })).toBeDisabled();
    await expect.element(page.getByRole('button', { name: 'b', exact: true })).toBeEnabled();
  });

  test('a failed refresh shows its message above the rows it leaves unchanged', async () => {
    const { store } = await mount({ profiles: [profile(1, { name: 'kept' })] });
    core.answer('profiles_list', [profile(1, { name: 'replaced' })]);
    core.fail('tags_list', { code: 'db', message: 'database is locked' });
    await store.refresh();
    await expect.element(page.getByTestId('load-error')).toHaveTextContent('database is locked');
    await expect.element(page.getByText('kept')).toBeVisible();
    core.answer('tags_list', []);
    core.fail('tags_list', null, { times: 0 });
    await store.refresh();
    await expect.element(page.getByTestId('load-error')).not.toBeInTheDocument();
    await expect.element(page.getByText('replaced')).toBeVisible();
  });
});

describe('selection', () => {
  test('Shift-click fills a range on the page; after paging it changes only the row clicked', async () => {
    const { screen } = await mount({ profiles: many(30) });
    screen.setPageSize(25);
    await box('p2').click();
    await box('p5').click({ modifiers: ['Shift'] });
    expect([...screen.selected].sort((a, b) => a - b)).toEqual([2, 3, 4, 5]);
    await expect.element(page.getByRole('checkbox', { name: 'Select all' })).toHaveAttribute('data-state', 'indeterminate');

    await page.getByRole('button', { name: 'Next page' }).click();
    await box('p28').click({ modifiers: ['Shift'] });
    expect([...screen.selected].sort((a, b) => a - b)).toEqual([2, 3, 4, 5, 28]);
    await box('p26').click({ modifiers: ['Shift'] });
    expect([...screen.selected].sort((a, b) => a - b)).toEqual([2, 3, 4, 5, 26, 27, 28]);

    await page.getByRole('checkbox', { name: 'Select all' }).click();
    expect(screen.selected.size).toBe(4 + 5);
    await page.getByRole('checkbox', { name: 'Select all' }).click();
    expect([...screen.selected].sort((a, b) => a - b)).toEqual([2, 3, 4, 5]);
  });

  test('virtualised rows keep their checkbox state while scrolling', async () => {
    localStorage.setItem('duradavuzida:profile-sort', JSON.stringify({ sorting: [{ id: 'name', desc: false }], pageSize: 200 }));
    await mount({ profiles: many(200) }, { height: 600 });
    await expect.element(box('p1')).toBeVisible();
    expect(document.querySelectorAll('[data-row-id]').length).toBeLessThan(60);
    await box('p1').click();
    await box('p3').click();

    const scroller = page.getByTestId('table-scroll').element() as HTMLElement;
    scroller.scrollTop = scroller.scrollHeight;
    await eventually(() => expect(document.querySelector('[data-row-id="1"]')).toBeNull());
    scroller.scrollTop = 0;
    await expect.element(box('p1')).toHaveAttribute('data-state', 'checked');
    await expect.element(box('p2')).toHaveAttribute('data-state', 'unchecked');
    await expect.element(box('p3')).toHaveAttribute('data-state', 'checked');
  });
});

describe('filters and views', () => {
  test('status and tag facets from the menu, chips in the order added, Clear', async () => {
    await mount({
      profiles: [profile(1, { name: 'warm', status_id: 1 }), profile(2, { name: 'tagged' }), profile(3, { name: 'plain' })],
      statuses: [status(1, 'Warm')],
      tags: [tag(7, 'vip')],
      links: [{ profile_id: 2, tag_id: 7 }],
    });
    await page.getByRole('button', { name: 'Filters' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'vip' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'Warm' }).click();
    // The menu stays open between choices.
    await expect.element(page.getByRole('menuitemradio', { name: 'Direct' })).toBeVisible();
    await userEvent.keyboard('{Escape}');
    expect(shownIds()).toEqual([]);
    const chips = [...document.querySelectorAll('[data-testid="facet-chip"]')].map((c) => c.textContent?.trim());
    expect(chips).toEqual(['Warm', 'vip']);
    await page.getByRole('button', { name: 'Remove filter Warm' }).click();
    expect(shownIds()).toEqual([2]);
    // The narrowed set's Start counts the idle rows the facets leave.
    await expect.element(page.getByRole('button', { name: 'Start 1' })).toBeEnabled();
    await page.getByRole('button', { name: 'Clear' }).click();
    expect(shownIds()).toEqual([1, 2, 3]);
  });

  test('narrowed Start takes the idle rows the facets leave, not only those the search shows', async () => {
    const startMany = vi.fn();
    await mount({ profiles: [profile(1, { name: 'alpha' }), profile(2, { name: 'beta' }), profile(3, { name: 'gamma' })], running: [3] }, { actions: { startMany } });
    await expect.element(page.getByRole('button', { name: /^Start \d/ })).not.toBeInTheDocument();
    await page.getByPlaceholder('Search profiles…').fill('alpha');
    await expect.element(page.getByRole('button', { name: 'Start 2' })).toBeVisible();
    await expect.element(page.getByRole('button', { name: 'Stop 1' })).toBeVisible();
    await page.getByRole('button', { name: 'Start 2' }).click();
    // Beta is idle and hidden by the search: the start asks first.
    await page.getByRole('alertdialog').getByRole('button', { name: 'Start' }).click();
    expect(startMany.mock.calls[0][0].map((r: { id: number }) => r.id)).toEqual([1, 2, 3]);
  });

  test('a tag a saved view names but that no longer exists: no chip, still counted and filtering, Clear removes it', async () => {
    const facets = { tagIds: [99, 7], statusIds: [], states: [], hasProxy: 'any' };
    localStorage.setItem(
      'duradavuzida:views',
      JSON.stringify([{ id: 'v1', name: 'Old tags', search: '', facets, sorting: [], columnVisibility: {}, pageSize: 50 }]),
    );
    await mount({
      profiles: [profile(1, { name: 'tagged' }), profile(2, { name: 'plain' })],
      tags: [tag(7, 'vip')],
      links: [{ profile_id: 1, tag_id: 7 }],
    });
    const chips = () => [...document.querySelectorAll('[data-testid="facet-chip"]')].map((c) => c.textContent?.trim());
    await page.getByRole('button', { name: 'Views 1' }).click();
    await page.getByRole('menuitem', { name: 'Old tags', exact: true }).click();
    await eventually(() => expect(shownIds()).toEqual([1]));
    expect(chips()).toEqual(['vip']);
    await expect.element(page.getByTestId('facet-count')).toHaveTextContent('2');

    // Alone, the missing tag matches no profile.
    await page.getByRole('button', { name: 'Remove filter vip' }).click();
    await expect.element(page.getByText('No profiles match your search.')).toBeVisible();
    expect(chips()).toEqual([]);
    await expect.element(page.getByTestId('facet-count')).toHaveTextContent('1');

    await page.getByRole('button', { name: 'Clear' }).click();
    await eventually(() => expect(shownIds()).toEqual([1, 2]));
    await expect.element(page.getByTestId('facet-count')).not.toBeInTheDocument();
    await expect.element(page.getByRole('button', { name: 'Clear' })).not.toBeInTheDocument();
  });

  test('a saved view applies, loses its mark at the first difference and is stored', async () => {
    const { screen } = await mount({ profiles: [profile(1, { name: 'b' }), profile(2, { name: 'a' })] });
    await page.getByRole('button', { name: 'Sort by Profile' }).click();
    await page.getByRole('button', { name: 'Views' }).click();
    await expect.element(page.getByText('No saved views')).toBeVisible();
    await page.getByRole('menuitem', { name: 'Save current view…' }).click();
    await expect.element(page.getByRole('button', { name: 'Save' })).toBeDisabled();
    await page.getByLabelText('Name').fill('By name');
    await userEvent.keyboard('{Enter}');
    await expect.element(page.getByRole('dialog')).not.toBeInTheDocument();
    const stored = JSON.parse(localStorage.getItem('duradavuzida:views')!);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ name: 'By name', search: '', sorting: [{ id: 'name', desc: false }], pageSize: 50 });
    expect(screen.activeViewId).toBe(stored[0].id);

    screen.setColumn('notes', false);
    await tick();
    expect(screen.activeViewId).toBeNull();
    screen.setColumn('notes', true);
    await tick();
    expect(screen.activeViewId).toBeNull();

    await page.getByRole('button', { name: 'Sort by Profile' }).click();
    await page.getByRole('button', { name: 'Views 1' }).click();
    await page.getByRole('menuitem', { name: 'By name', exact: true }).click();
    await eventually(() => expect(shownIds()).toEqual([2, 1]));
    expect(screen.activeViewId).toBe(stored[0].id);
    await page.getByRole('button', { name: 'Views 1' }).click();
    await page.getByRole('menuitem', { name: 'Delete view By name' }).click();
    expect(JSON.parse(localStorage.getItem('duradavuzida:views')!)).toEqual([]);
    expect(screen.activeViewId).toBeNull();
  });

  test('saved views by keyboard: Enter on a name applies it and closes; on a cross deletes and keeps the menu', async () => {
    localStorage.setItem('duradavuzida:views', JSON.stringify([storedView('A', 'p1'), storedView('B', 'p2'), storedView('C', 'p3')]));
    const { screen } = await mount({ profiles: [profile(1, { name: 'p1' }), profile(2, { name: 'p2' })] });
    const trigger = page.getByRole('button', { name: 'Views 3' });
    await openByKeyboard(trigger, 'A');
    await userEvent.keyboard('{ArrowDown}{ArrowDown}');
    expect(focusedItem()).toBe('B');
    await userEvent.keyboard('{Enter}');
    await eventually(() => expect(shownIds()).toEqual([2]));
    expect(screen.activeViewId).toBe('B');
    await expect.element(page.getByRole('menu')).not.toBeInTheDocument();

    await openByKeyboard(trigger, 'A');
    await userEvent.keyboard('{ArrowDown}');
    expect(focusedItem()).toBe('Delete view A');
    await userEvent.keyboard('{Enter}');
    await eventually(() => expect(focusedItem()).toBe('B'));
    await expect.element(page.getByRole('menu')).toBeVisible();
    expect(JSON.parse(localStorage.getItem('duradavuzida:views')!).map((v: { id: string }) => v.id)).toEqual(['B', 'C']);
  });

  test('the stored table state opens the table; hidden columns leave the header', async () => {
    localStorage.setItem(
      'duradavuzida:profile-sort',
      JSON.stringify({ sorting: [{ id: 'name', desc: true }], columnVisibility: { proxy: false }, pageIndex: 1, pageSize: 25 }),
    );
    const { screen } = await mount({ profiles: many(30) });
    expect(screen.pageIndex).toBe(1);
    await expect.element(page.getByText('26–30 of 30')).toBeVisible();
    await expect.element(page.getByRole('button', { name: 'Sort by Proxy' })).not.toBeInTheDocument();
    await page.getByRole('button', { name: 'Columns' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'Proxy' }).click();
    await expect.element(page.getByRole('button', { name: 'Sort by Proxy' })).toBeVisible();
  });
});
