// What a table holds beside its rows: the search, the facets, the view state,
// the saved views and the selection, with the pipeline derived from them
// (rows → facets → search → sort → page). Each step hands the same array on
// when it changes nothing, so a keystroke or a refresh recomputes only what
// it must, and derived values are kept per row object.

import { untrack } from 'svelte';
import { prepareSearch, SearchMemo, searchQuery, type SearchTexts } from './search';
import { clampPage, clickCheckbox, pageChecked, pageCount, pageRange, setPage } from './paging';
import { clickSort, sortRows, type SortColumns } from './sorting';
import {
  applyView,
  deleteView,
  keepActiveView,
  readSavedViews,
  readViewState,
  saveView,
  writeSavedViews,
  writeViewState,
  type ColumnVisibility,
  type PageSize,
  type SavedView,
  type SortKey,
  type StoredTable,
  type ViewSnapshot,
} from './viewState';

export type TableOptions<R, F> = {
  stored: StoredTable<F>;
  // The rows in store order; the same array while nothing changed.
  rows: () => R[];
  // Whether the store's first load is in, before which a stored page is not clamped.
  loaded: () => boolean;
  id: (row: R) => number;
  columns: SortColumns<R>;
  searchTexts: SearchTexts<R>;
  emptyFacets: () => F;
  facetsActive: (facets: F) => boolean;
  filter: (rows: R[], facets: F) => R[];
  // A Shift click on a row's checkbox fills the range from the last one clicked.
  shiftRanges: boolean;
};

export class TableState<R extends object, F> {
  readonly #o: TableOptions<R, F>;

  search = $state('');
  facets = $state.raw<F>() as F;
  sorting = $state.raw<SortKey[]>([]);
  columnVisibility = $state.raw<ColumnVisibility>({});
  pageIndex = $state(0);
  pageSize = $state<PageSize>(50);
  views = $state.raw<SavedView<F>[]>([]);
  activeViewId = $state<string | null>(null);

  selected = $state.raw<ReadonlySet<number>>(new Set());
  #anchor: number | null = null;

  readonly rows: R[] = $derived.by(() => this.#o.rows());
  readonly facetsOn = $derived.by(() => this.#o.facetsActive(this.facets));
  readonly faceted: R[] = $derived.by(() => (this.facetsOn ? this.#o.filter(this.rows, this.facets) : this.rows));
  readonly #searches = new SearchMemo<R>();
  readonly searched: R[] = $derived.by(() => this.#searches.filter(this.faceted, this.search, this.#o.searchTexts));
  readonly sorted: R[] = $derived.by(() => sortRows(this.searched, this.sorting, this.#o.columns));
  readonly pageCount = $derived(pageCount(this.sorted.length, this.pageSize));
  readonly pageRows: R[] = $derived(this.sorted.slice(this.pageIndex * this.pageSize, (this.pageIndex + 1) * this.pageSize));
  readonly pageIds: readonly number[] = $derived.by(() => this.pageRows.map(this.#o.id));
  readonly range = $derived(pageRange(this.pageIndex, this.pageSize, this.sorted.length));
  readonly narrowed = $derived(this.facetsOn || searchQuery(this.search) !== '');
  readonly manualOrder = $derived(this.sorting.length === 0 && !this.narrowed);
  readonly pageSelection = $derived(pageChecked(this.selected, this.pageIds));
  // The selected rows the facets leave, in store order: the search does not narrow what bulk actions reach.
  readonly selectedRows: R[] = $derived.by(() => this.faceted.filter((r) => this.selected.has(this.#o.id(r))));

  constructor(options: TableOptions<R, F>) {
    this.#o = options;
    this.facets = options.emptyFacets();
  }

  // Reads the remembered table state and the saved views; called once when the table's screen mounts.
  load(): void {
    const state = readViewState(this.#o.stored);
    this.sorting = state.sorting;
    this.columnVisibility = state.columnVisibility;
    this.pageIndex = state.pageIndex;
    this.pageSize = state.pageSize;
    this.views = readSavedViews(this.#o.stored);
  }

  // Run inside the screen's component: writes the view state through, keeps the page inside the
  // list once data is there, drops the active view at the first difference from it, and makes the
  // search texts of new rows while the page is idle.
  track(): void {
    $effect(() => {
      writeViewState(this.#o.stored, {
        sorting: this.sorting,
        columnVisibility: this.columnVisibility,
        pageIndex: this.pageIndex,
        pageSize: this.pageSize,
      });
    });
    $effect(() => {
      if (!this.#o.loaded()) return;
      const last = this.pageCount;
      if (untrack(() => this.pageIndex) > last - 1) this.pageIndex = clampPage(this.pageIndex, last);
    });
    $effect(() => {
      const snapshot = this.snapshot();
      const views = this.views;
      const active = untrack(() => this.activeViewId);
      if (active !== null) this.activeViewId = keepActiveView(this.#o.stored, views, active, snapshot);
    });
    $effect(() => prepareSearch(this.rows, this.#o.searchTexts));
  }

  snapshot(): ViewSnapshot<F> {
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

  setFacets(facets: F): void {
    this.facets = facets;
    this.pageIndex = 0;
  }

  clickHeader(id: string, shift: boolean): void {
    this.sorting = clickSort(this.#o.columns, this.sorting, id, shift);
    this.pageIndex = 0;
  }

  shown(id: string): boolean {
    return this.columnVisibility[id] !== false;
  }

  setColumn(id: string, shown: boolean): void {
    this.columnVisibility = { ...this.columnVisibility, [id]: shown };
  }

  goToPage(index: number): void {
    this.pageIndex = clampPage(index, this.pageCount);
  }

  setPageSize(size: PageSize): void {
    this.pageSize = size;
    this.pageIndex = 0;
  }

  applyView(view: SavedView<F>): void {
    const applied = applyView(this.#o.stored, view);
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
    writeSavedViews(this.#o.stored, saved.views);
    this.activeViewId = saved.view.id;
  }

  deleteView(id: string): void {
    const next = deleteView(this.views, id, this.activeViewId);
    this.views = next.views;
    this.activeViewId = next.activeId;
    writeSavedViews(this.#o.stored, next.views);
  }

  clickCheckbox(id: number, checked: boolean, shift: boolean): void {
    const next = clickCheckbox(
      { selected: this.selected, anchor: this.#anchor },
      this.pageIds,
      id,
      checked,
      shift && this.#o.shiftRanges,
    );
    this.selected = next.selected;
    this.#anchor = next.anchor;
  }

  selectPage(checked: boolean): void {
    this.selected = setPage(this.selected, this.pageIds, checked);
  }

  deselect(ids: Iterable<number>): void {
    const next = new Set(this.selected);
    for (const id of ids) next.delete(id);
    this.selected = next;
  }

  clearSelection(): void {
    this.selected = new Set();
  }
}
