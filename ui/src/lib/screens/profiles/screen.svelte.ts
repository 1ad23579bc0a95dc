// What the Profiles screen holds beside the shared store: the search, the
// facets, the table's view state, the selection, the per-row flags and the
// proxy checks, with the row pipeline derived from them (rows in store order
// → facets → search → sort → page). Rows depend on the store's lists, never
// on the run states, so a state change recomputes only what reads states.

import { SvelteMap } from 'svelte/reactivity';
import { untrack } from 'svelte';
import type { ProfileState, ProxyCheckResult } from '$lib/bindings';
import { parseCheckResult, toCheckInput } from '$lib/proxyCheck';
import { ProxyCheckRunner } from '$lib/proxyCheckRunner.svelte';
import type { ProfileStore } from '$lib/stores/profileStore.svelte';
import {
  applyView,
  deleteView,
  keepActiveView,
  PROFILE_TABLE,
  readSavedViews,
  readViewState,
  saveView,
  writeSavedViews,
  writeViewState,
  type ColumnVisibility,
  type PageSize,
  type SavedView,
  type SortKey,
} from '$lib/viewState';
import { defaultFacets, facetsActive, filterByFacets, filterBySearch, type ProfileFacets } from './facets';
import { clampPage, clickCheckbox, orderAfterDrop, pageChecked, pageCount, pageRange, setPage } from './paging';
import { rowCacheOf, type ProfileRow } from './rows';
import { clickSort, sortRows } from './sorting';

export type ProfileView = SavedView<ProfileFacets>;

export class ProfilesScreen {
  readonly store: ProfileStore;

  search = $state('');
  facets = $state.raw<ProfileFacets>(defaultFacets());
  sorting = $state.raw<SortKey[]>([]);
  columnVisibility = $state.raw<ColumnVisibility>({});
  pageIndex = $state(0);
  pageSize = $state<PageSize>(50);
  views = $state.raw<ProfileView[]>([]);
  activeViewId = $state<string | null>(null);

  selected = $state.raw<ReadonlySet<number>>(new Set());
  #anchor: number | null = null;

  // Flags of rows whose start or stop, or whose proxy's rotation, is in flight.
  readonly busy = new SvelteMap<number, boolean>();
  readonly rotating = new SvelteMap<number, boolean>();
  readonly checks: ProxyCheckRunner<ProfileRow, number>;

  readonly rows: ProfileRow[] = $derived.by(() => {
    const s = this.store;
    return rowCacheOf(s).build({
      profiles: s.profiles,
      tagIdsOf: (id) => s.tagIdsOf(id),
      tagById: s.tagById,
      statusById: s.statusById,
      proxyById: s.proxyById,
    });
  });
  readonly rowById = $derived(new Map(this.rows.map((r) => [r.id, r])));
  readonly facetsOn = $derived(facetsActive(this.facets));
  // Filtering on run states reads them; without that facet a state change leaves this alone.
  readonly faceted = $derived(filterByFacets(this.rows, this.facets, (id) => this.store.stateOf(id)));
  readonly searched = $derived(filterBySearch(this.faceted, this.search));
  readonly sorted = $derived(sortRows(this.searched, this.sorting));
  readonly pageCount = $derived(pageCount(this.sorted.length, this.pageSize));
  readonly pageRows = $derived(this.sorted.slice(this.pageIndex * this.pageSize, (this.pageIndex + 1) * this.pageSize));
  readonly pageIds = $derived(this.pageRows.map((r) => r.id));
  readonly range = $derived(pageRange(this.pageIndex, this.pageSize, this.sorted.length));
  readonly manualOrder = $derived(this.sorting.length === 0 && this.search.trim() === '' && !this.facetsOn);
  readonly narrowed = $derived(this.facetsOn || this.search.trim() !== '');
  readonly pageSelection = $derived(pageChecked(this.selected, this.pageIds));

  constructor(store: ProfileStore) {
    this.store = store;
    this.checks = new ProxyCheckRunner<ProfileRow, number>({
      input: (row) => {
        const proxy = row.proxy_id === null ? undefined : this.store.proxyById.get(row.proxy_id);
        return proxy ? toCheckInput(proxy) : null;
      },
      id: (row) => row.id,
      name: (row) => row.name,
    });
  }

  stateOf(id: number): ProfileState {
    return this.store.stateOf(id);
  }

  // Reads the remembered table state and the saved views; the screen calls it once when it mounts.
  load(): void {
    const state = readViewState(PROFILE_TABLE);
    this.sorting = state.sorting;
    this.columnVisibility = state.columnVisibility;
    this.pageIndex = state.pageIndex;
    this.pageSize = state.pageSize;
    this.views = readSavedViews(PROFILE_TABLE);
  }

  // Run inside the screen's component: writes the table state through, keeps
  // the page inside the list once data is there, and drops the active mark at
  // the first difference from the view.
  track(): void {
    $effect(() => {
      writeViewState(PROFILE_TABLE, {
        sorting: this.sorting,
        columnVisibility: this.columnVisibility,
        pageIndex: this.pageIndex,
        pageSize: this.pageSize,
      });
    });
    $effect(() => {
      if (!this.store.loaded) return;
      const last = this.pageCount;
      if (untrack(() => this.pageIndex) > last - 1) this.pageIndex = clampPage(this.pageIndex, last);
    });
    $effect(() => {
      const snapshot = this.snapshot();
      const views = this.views;
      const active = untrack(() => this.activeViewId);
      if (active !== null) this.activeViewId = keepActiveView(PROFILE_TABLE, views, active, snapshot);
    });
    // Stored checks fill rows that have none yet, whenever profiles or proxies change.
    $effect(() => {
      const entries: { id: number; result: ProxyCheckResult; at: number }[] = [];
      const proxyById = this.store.proxyById;
      // Each proxy's stored result read once, however many profiles use it.
      const results = new Map<number, ProxyCheckResult | null>();
      for (const p of this.store.profiles) {
        const proxy = p.proxy_id === null ? undefined : proxyById.get(p.proxy_id);
        if (!proxy || proxy.last_check_at === null) continue;
        let result = results.get(proxy.id);
        if (result === undefined) {
          result = parseCheckResult(proxy.last_check_result);
          results.set(proxy.id, result);
        }
        if (result) entries.push({ id: p.id, result, at: proxy.last_check_at * 1000 });
      }
      untrack(() => this.checks.seed(entries));
    });
  }

  // A checked result from the core for one library proxy reaches every profile on it.
  proxyChecked(proxyId: number, result: ProxyCheckResult, at: number): void {
    for (const p of this.store.profiles) if (p.proxy_id === proxyId) this.checks.set(p.id, result, at * 1000);
  }

  snapshot() {
    return {
      search: this.search,
      facets: this.facets,
      sorting: this.sorting,
      columnVisibility: this.columnVisibility,
      pageSize: this.pageSize,
    };
  }

  setSearch(text: string): void {
    if (text === this.search) return;
    this.search = text;
    this.pageIndex = 0;
  }

  setFacets(facets: ProfileFacets): void {
    this.facets = facets;
    this.pageIndex = 0;
  }

  clickHeader(id: string, shift: boolean): void {
    this.sorting = clickSort(this.sorting, id, shift);
    this.pageIndex = 0;
  }

  setColumn(id: string, shown: boolean): void {
    this.columnVisibility = { ...this.columnVisibility, [id]: shown };
  }

  shown(id: string): boolean {
    return this.columnVisibility[id] !== false;
  }

  goToPage(index: number): void {
    this.pageIndex = clampPage(index, this.pageCount);
  }

  setPageSize(size: PageSize): void {
    this.pageSize = size;
    this.pageIndex = 0;
  }

  applyView(view: ProfileView): void {
    const applied = applyView(PROFILE_TABLE, view);
    this.search = applied.search;
    this.facets = applied.facets;
    this.sorting = applied.sorting;
    this.columnVisibility = applied.columnVisibility;
    this.pageSize = applied.pageSize;
    this.pageIndex = applied.pageIndex;
    this.activeViewId = view.id;
  }

  saveView(name: string): void {
    const saved = saveView(this.views, name.trim(), this.snapshot());
    if (!saved) return;
    this.views = saved.views;
    writeSavedViews(PROFILE_TABLE, saved.views);
    this.activeViewId = saved.view.id;
  }

  deleteView(id: string): void {
    const next = deleteView(this.views, id, this.activeViewId);
    this.views = next.views;
    this.activeViewId = next.activeId;
    writeSavedViews(PROFILE_TABLE, next.views);
  }

  clickCheckbox(id: number, checked: boolean, shift: boolean): void {
    const next = clickCheckbox({ selected: this.selected, anchor: this.#anchor }, this.pageIds, id, checked, shift);
    this.selected = next.selected;
    this.#anchor = next.anchor;
  }

  selectPage(checked: boolean): void {
    this.selected = setPage(this.selected, this.pageIds, checked);
  }

  clearSelection(): void {
    this.selected = new Set();
  }

  // The selected profiles the facets leave, in manual order (the search does not narrow them).
  readonly selectedRows = $derived(this.faceted.filter((r) => this.selected.has(r.id)));

  // The full manual order after the current page's rows were dropped into `pageOrder`.
  orderAfterDrop(pageOrder: readonly number[]): number[] {
    return orderAfterDrop(
      this.store.profiles.map((p) => p.id),
      this.pageIndex,
      this.pageSize,
      pageOrder,
    );
  }
}
