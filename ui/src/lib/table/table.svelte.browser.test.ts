// The table kit under the options of both screens: one list of cases, each run
// on the Profiles table and on the Proxies table over the same 30 records, whose
// names run "p30" … "p1" in store order.

import { flushSync } from 'svelte';
import { describe, expect, test } from 'vitest';
import { defaultFacets } from '$lib/screens/profiles/table/facets';
import { buildRows as buildProfileRows, type ProfileRow } from '$lib/screens/profiles/table/rows';
import { profileTableOptions } from '$lib/screens/profiles/table/tableOptions';
import { profile, proxy, status, tag } from '$lib/testing/records';
import { buildRows as buildProxyRows, EMPTY_FACETS, proxyTableOptions, type ProxyRow } from '$lib/screens/proxies/proxyRows';
import { compareNatural, type SortColumns } from './sorting';
import { TableState } from './tableState.svelte';
import type { ProfileFacets, ProxyFacets, SavedView, SortKey } from './viewState';

const COUNT = 30;
const ids = Array.from({ length: COUNT }, (_v, i) => i + 1);
// Record 2 differs from record 1 only by case.
const nameOf = (id: number) => (id === 2 ? 'P30' : `p${COUNT + 1 - id}`);
// The count column: 1 for every third record, 0 for the others.
const counted = (id: number) => id % 3 === 0;

type Table = TableState<object, unknown> & { rowIds(): number[] };
// A table over the records, with the store's list replaced by those `keep` leaves, and its first load.
type Made = { table: Table; replace(keep: (id: number) => boolean): void; load(): void };
type Screen = {
  // The column of counts, which starts descending.
  count: string;
  // `columns` stands in for the screen's own sort columns.
  make(columns?: SortColumns<object>): Made;
  empty: unknown;
  // A saved view whose facet names something no record has any more.
  vanished: SavedView<unknown>;
};

function withIds<R extends object, F>(table: TableState<R, F>, idOf: (row: R) => number): Table {
  return Object.assign(table, { rowIds: () => table.pageRows.map(idOf) }) as unknown as Table;
}

function view<F>(facets: F): SavedView<F> {
  return { id: 'v', name: 'gone', search: '', facets, sorting: [], columnVisibility: {}, pageSize: 25 };
}

const tags = new Map([tag(1, 'kept')].map((t) => [t.id, t]));
const statuses = new Map([status(1, 'Warm')].map((s) => [s.id, s]));

const SCREENS: Record<string, Screen> = {
  profiles: {
    count: 'mcp',
    make(columns) {
      const build = (keep: (id: number) => boolean): ProfileRow[] =>
        buildProfileRows({
          profiles: ids
            .filter(keep)
            .map((id) => profile(id, { name: nameOf(id), mcp_enabled: false, account_token: counted(id) ? null : 't', status_id: 1 })),
          tagIdsOf: () => [1],
          tagById: tags,
          statusById: statuses,
          proxyById: new Map(),
        });
      let rows = $state.raw(build(() => true));
      let loaded = $state(false);
      const options = profileTableOptions(() => rows, () => loaded, () => 'idle');
      const table = new TableState({ ...options, columns: columns ?? options.columns });
      return { table: withIds(table, (r) => r.id), replace: (keep) => (rows = build(keep)), load: () => (loaded = true) };
    },
    vanished: view<ProfileFacets>({ tagIds: [7], statusIds: [8], states: [], hasProxy: 'any' }) as SavedView<unknown>,
    empty: defaultFacets(),
  },
  proxies: {
    count: 'usage',
    make(columns) {
      const build = (keep: (id: number) => boolean): ProxyRow[] =>
        buildProxyRows(
          ids.filter(keep).map((id) => proxy(id, { name: nameOf(id), country: 'DE' })),
          (id) => (counted(id) ? 0 : 1),
        );
      let rows = $state.raw(build(() => true));
      let loaded = $state(false);
      const options = proxyTableOptions(() => rows, () => loaded);
      const table = new TableState({ ...options, columns: columns ?? options.columns });
      return { table: withIds(table, (r) => r.proxy.id), replace: (keep) => (rows = build(keep)), load: () => (loaded = true) };
    },
    vanished: view<ProxyFacets>({ schemes: [], countries: ['FR'], usage: 'any' }) as SavedView<unknown>,
    empty: EMPTY_FACETS(),
  },
};

type Expect = { page?: number[]; sorting?: SortKey[]; selected?: number[]; pageIndex?: number; pageCount?: number; pager?: boolean };
type Case = {
  why: string;
  act: (t: Table, s: Screen & Made) => void;
  want: Expect | ((screen: string) => Expect);
  // Leaves the store's first load out.
  unloaded?: boolean;
};

const asc = (id: string): SortKey => ({ id, desc: false });
const desc = (id: string): SortKey => ({ id, desc: true });
const byScreen = (profiles: Expect, proxies: Expect) => (screen: string) => (screen === 'profiles' ? profiles : proxies);
// Ids in the order of their names, equal names in store order.
const byName = (dir: 1 | -1) => [...ids].sort((a, b) => dir * compareNatural(nameOf(a), nameOf(b)) || a - b);

const CASES: Case[] = [
  { why: 'nothing set keeps the store order', act: () => {}, want: { page: ids.slice(0, 25), pageCount: 2 } },
  {
    why: 'names sort by the value of their digits, equal names but for case in store order',
    act: (t) => t.clickHeader('name', false),
    want: { page: byName(1).slice(0, 25), sorting: [asc('name')] },
  },
  {
    why: 'descending keeps ties in store order too',
    act: (t) => {
      t.clickHeader('name', false);
      t.clickHeader('name', false);
    },
    want: { page: byName(-1).slice(0, 25), sorting: [desc('name')] },
  },
  {
    why: 'a third click leaves the column unsorted',
    act: (t) => ['name', 'name', 'name'].forEach((id) => t.clickHeader(id, false)),
    want: { sorting: [], page: ids.slice(0, 25) },
  },
  {
    why: 'the count column starts descending and ties keep store order',
    act: (t, s) => t.clickHeader(s.count, false),
    want: byScreen(
      // MCP counts up to its best value: a token, then none.
      { sorting: [desc('mcp')], page: ids.filter(counted).concat(ids.filter((id) => !counted(id))).slice(0, 25) },
      { sorting: [desc('usage')], page: ids.filter((id) => !counted(id)).concat(ids.filter(counted)).slice(0, 25) },
    ),
  },
  {
    why: 'a plain click on the last key moves it on and keeps the keys before it',
    act: (t, s) => {
      t.clickHeader(s.count, false);
      t.clickHeader('name', true);
      t.clickHeader('name', false);
    },
    want: (screen) => ({ sorting: [desc(SCREENS[screen].count), desc('name')] }),
  },
  {
    why: 'a plain click on an earlier key makes it the only one',
    act: (t, s) => {
      t.clickHeader(s.count, false);
      t.clickHeader('name', true);
      t.clickHeader(s.count, false);
    },
    want: (screen) => ({ sorting: [asc(SCREENS[screen].count)] }),
  },
  {
    why: 'Shift removes a key in place after its second direction',
    act: (t, s) => {
      t.clickHeader('name', false);
      t.clickHeader(s.count, true);
      t.clickHeader('name', true);
      t.clickHeader('name', true);
    },
    want: (screen) => ({ sorting: [desc(SCREENS[screen].count)] }),
  },
  {
    why: 'a column that does not sort leaves the keys alone',
    act: (t) => {
      t.clickHeader('name', false);
      t.clickHeader('select', false);
    },
    want: { sorting: [asc('name')] },
  },
  {
    why: 'a sort goes back to the first page',
    act: (t) => {
      t.goToPage(1);
      t.clickHeader('name', false);
    },
    want: { pageIndex: 0 },
  },
  {
    why: 'Shift fills the range between two rows of the page on Profiles only',
    act: (t) => {
      t.clickCheckbox(3, true, false);
      t.clickCheckbox(6, true, true);
    },
    want: byScreen({ selected: [3, 4, 5, 6] }, { selected: [3, 6] }),
  },
  {
    why: 'Shift from an anchor on another page changes only the row clicked',
    act: (t) => {
      t.clickCheckbox(24, true, false);
      t.goToPage(1);
      t.clickCheckbox(27, true, true);
    },
    want: { selected: [24, 27], page: ids.slice(25) },
  },
  {
    why: 'the page box selects the page only, and the selection outlives paging and sorting',
    act: (t) => {
      t.goToPage(1);
      t.selectPage(true);
      t.clickHeader('name', false);
    },
    want: { selected: ids.slice(25), pageIndex: 0 },
  },
  {
    why: 'the pager stops at the first and the last page',
    act: (t) => {
      t.goToPage(9);
      t.goToPage(t.pageIndex + 1);
    },
    want: { pageIndex: 1, page: ids.slice(25) },
  },
  { why: 'and before the first', act: (t) => t.goToPage(-1), want: { pageIndex: 0 } },
  {
    why: 'a list that shrinks under the last page moves to the new last page',
    act: (t, s) => {
      t.setPageSize(25);
      t.goToPage(1);
      s.replace((id) => id <= 10);
    },
    want: { pageIndex: 0, pageCount: 1, page: ids.slice(0, 10) },
  },
  {
    why: 'a stored page past the end is kept until the first load is in',
    unloaded: true,
    act: (t) => (t.pageIndex = 4),
    want: { pageIndex: 4 },
  },
  {
    why: 'and moves to the last page once it is',
    unloaded: true,
    act: (t, s) => {
      t.pageIndex = 4;
      flushSync();
      s.load();
    },
    want: { pageIndex: 1 },
  },
  {
    why: 'a search keeps the matching rows, trimmed and lower-cased, from the first page',
    act: (t) => {
      t.goToPage(1);
      t.setSearch('  P2 ');
    },
    want: { pageIndex: 0, page: ids.filter((id) => nameOf(id).toLowerCase().includes('p2')) },
  },
  {
    why: 'a saved view whose facet names what no record has any more still filters, and leaves no pager',
    act: (t, s) => t.applyView(s.vanished),
    want: { page: [], pager: false },
  },
  {
    why: 'clearing the facets of such a view brings every row back',
    act: (t, s) => {
      t.applyView(s.vanished);
      t.setFacets(s.empty);
    },
    want: { page: ids.slice(0, 25), pager: true },
  },
];

describe.each(Object.keys(SCREENS))('the %s table', (screen) => {
  test.each(CASES)('$why', ({ act, want, unloaded }) => {
    const s = SCREENS[screen];
    const made = s.make();
    const t = made.table;
    t.pageSize = 25;
    if (!unloaded) made.load();
    const stop = $effect.root(() => t.track());
    flushSync();
    act(t, { ...s, ...made });
    flushSync();
    const w = typeof want === 'function' ? want(screen) : want;
    if (w.page) expect(t.rowIds()).toEqual(w.page);
    if (w.sorting) expect(t.sorting).toEqual(w.sorting);
    if (w.selected) expect([...t.selected].sort((a, b) => a - b)).toEqual(w.selected);
    if (w.pageIndex !== undefined) expect(t.pageIndex).toBe(w.pageIndex);
    if (w.pageCount !== undefined) expect(t.pageCount).toBe(w.pageCount);
    if (w.pager !== undefined) expect(t.faceted.length > 0).toBe(w.pager);
    stop();
  });

  test('steps that change nothing hand the same array on, and a sort reads each row once', () => {
    let reads = 0;
    type Named = { name?: string; proxy?: { name: string } };
    const name = { header: 'Name', value: (row: object) => (reads++, (row as Named).name ?? (row as Named).proxy!.name) };
    const { table: t } = SCREENS[screen].make({ name });
    expect(t.sorted).toBe(t.rows);
    t.setSearch('   ');
    expect(t.sorted).toBe(t.rows);
    t.clickHeader('name', false);
    void t.pageRows;
    t.clickHeader('name', false);
    void t.pageRows;
    expect(t.sorting).toEqual([desc('name')]);
    expect(reads).toBe(COUNT);
  });
});
