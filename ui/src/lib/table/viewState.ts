// How the Profiles and Proxies tables were last sorted, paged and which columns
// they showed, and their named saved views, kept in local storage. Stored data
// is checked field by field: whatever is malformed takes its default, so a bad
// value can never stop a screen from opening.

import type { ProfileState } from '$lib/bindings';
import { readJson, writeJson } from '$lib/storage';

export type SortKey = { id: string; desc: boolean };
export type ColumnVisibility = Record<string, boolean>;

export const PAGE_SIZES = [25, 50, 100, 200] as const;
export type PageSize = (typeof PAGE_SIZES)[number];
export const DEFAULT_PAGE_SIZE: PageSize = 50;

export type TableViewState = {
  sorting: SortKey[];
  columnVisibility: ColumnVisibility;
  pageIndex: number;
  pageSize: PageSize;
};

export type OptionalColumn = { id: string; label: string };

export const PROFILE_COLUMNS: readonly OptionalColumn[] = [
  { id: 'status', label: 'Status' },
  { id: 'platform', label: 'Platform' },
  { id: 'proxy', label: 'Proxy' },
  { id: 'mcp', label: 'MCP' },
  { id: 'timezone', label: 'Timezone' },
  { id: 'notes', label: 'Notes' },
];

export const PROXY_COLUMNS: readonly OptionalColumn[] = [
  { id: 'scheme', label: 'Scheme' },
  { id: 'country', label: 'Country' },
  { id: 'host', label: 'Host' },
  { id: 'usage', label: 'Used by' },
  { id: 'lastcheck', label: 'Last check' },
];

export type HasProxyFacet = 'any' | 'yes' | 'no';
export type ProfileFacets = { tagIds: number[]; statusIds: number[]; states: ProfileState[]; hasProxy: HasProxyFacet };

export type UsageFacet = 'any' | 'used' | 'unused';
export type ProxyFacets = { schemes: string[]; countries: string[]; usage: UsageFacet };

export type SavedView<F = ProfileFacets | ProxyFacets> = {
  id: string;
  name: string;
  search: string;
  facets: F;
  sorting: SortKey[];
  columnVisibility: ColumnVisibility;
  pageSize: PageSize;
};

// What a saved view captures of a table: everything but the page.
export type ViewSnapshot<F> = Omit<SavedView<F>, 'id' | 'name'>;

export type StoredTable<F> = {
  stateKey: string;
  viewsKey: string;
  columns: readonly OptionalColumn[];
  // The Profiles table once stored its sorting list alone under its key.
  sortArrayAlone: boolean;
  facets(value: unknown): F;
};

const PROFILE_STATES: readonly ProfileState[] = ['idle', 'starting', 'running', 'stopping', 'crashed'];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isId = (v: unknown): v is number => Number.isSafeInteger(v);
const isText = (v: unknown): v is string => typeof v === 'string';

function listOf<T>(value: unknown, keep: (v: unknown) => v is T): T[] {
  return Array.isArray(value) ? value.filter(keep) : [];
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

export const PROFILE_TABLE: StoredTable<ProfileFacets> = {
  stateKey: 'duradavuzida:profile-sort',
  viewsKey: 'duradavuzida:views',
  columns: PROFILE_COLUMNS,
  sortArrayAlone: true,
  facets: (value) => {
    const f = isRecord(value) ? value : {};
    return {
      tagIds: listOf(f.tagIds, isId),
      statusIds: listOf(f.statusIds, isId),
      states: listOf(f.states, (v): v is ProfileState => PROFILE_STATES.includes(v as ProfileState)),
      hasProxy: oneOf(f.hasProxy, ['any', 'yes', 'no'], 'any'),
    };
  },
};

export const PROXY_TABLE: StoredTable<ProxyFacets> = {
  stateKey: 'duradavuzida:proxy-view',
  viewsKey: 'duradavuzida:proxy-views',
  columns: PROXY_COLUMNS,
  sortArrayAlone: false,
  facets: (value) => {
    const f = isRecord(value) ? value : {};
    return {
      schemes: listOf(f.schemes, isText),
      countries: listOf(f.countries, isText),
      usage: oneOf(f.usage, ['any', 'used', 'unused'], 'any'),
    };
  },
};

export function defaultColumnVisibility(columns: readonly OptionalColumn[]): ColumnVisibility {
  return Object.fromEntries(columns.map((c) => [c.id, true]));
}

export function defaultViewState(table: StoredTable<unknown>): TableViewState {
  return { sorting: [], columnVisibility: defaultColumnVisibility(table.columns), pageIndex: 0, pageSize: DEFAULT_PAGE_SIZE };
}

const isSortKey = (v: unknown): v is SortKey => isRecord(v) && isText(v.id) && typeof v.desc === 'boolean';

// A sorting list with a malformed key is dropped whole: a secondary key without its primary means nothing.
function sortingOf(value: unknown): SortKey[] {
  if (!Array.isArray(value) || !value.every(isSortKey)) return [];
  return value.map((k) => ({ id: k.id, desc: k.desc }));
}

function visibilityEntries(value: unknown): ColumnVisibility {
  const visibility: ColumnVisibility = {};
  if (isRecord(value)) {
    for (const [id, shown] of Object.entries(value)) if (typeof shown === 'boolean') visibility[id] = shown;
  }
  return visibility;
}

// The stored entries that are booleans, over every optional column shown.
export function overlayVisibility(columns: readonly OptionalColumn[], value: unknown): ColumnVisibility {
  return { ...defaultColumnVisibility(columns), ...visibilityEntries(value) };
}

function pageSizeOf(value: unknown): PageSize {
  return PAGE_SIZES.includes(value as PageSize) ? (value as PageSize) : DEFAULT_PAGE_SIZE;
}

export function readViewState(table: StoredTable<unknown>): TableViewState {
  const stored = readJson<unknown>(table.stateKey, {});
  if (Array.isArray(stored) && table.sortArrayAlone) return { ...defaultViewState(table), sorting: sortingOf(stored) };
  const s = isRecord(stored) ? stored : {};
  return {
    sorting: sortingOf(s.sorting),
    columnVisibility: overlayVisibility(table.columns, s.columnVisibility),
    pageIndex: Number.isSafeInteger(s.pageIndex) && (s.pageIndex as number) > 0 ? (s.pageIndex as number) : 0,
    pageSize: pageSizeOf(s.pageSize),
  };
}

export function writeViewState(table: StoredTable<unknown>, state: TableViewState): void {
  writeJson(table.stateKey, state);
}

// Views without a text id and name are dropped; the others keep what of them is sound.
export function readSavedViews<F>(table: StoredTable<F>): SavedView<F>[] {
  const stored = readJson<unknown>(table.viewsKey, []);
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((v): v is Record<string, unknown> => isRecord(v) && isText(v.id) && isText(v.name))
    .map((v) => ({
      id: v.id as string,
      name: v.name as string,
      search: isText(v.search) ? v.search : '',
      facets: table.facets(v.facets),
      sorting: sortingOf(v.sorting),
      columnVisibility: visibilityEntries(v.columnVisibility),
      pageSize: pageSizeOf(v.pageSize),
    }));
}

export function writeSavedViews<F>(table: StoredTable<F>, views: SavedView<F>[]): void {
  writeJson(table.viewsKey, views);
}

export function newViewId(): string {
  return `v_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 8)}`;
}

// The saved-view lifecycle, the same on both screens. The screen holds the list
// and the active view's id; these give it the next values, and it stores the
// list after a save or a delete.

export type AppliedView<F> = ViewSnapshot<F> & { pageIndex: number };

export function applyView<F>(table: StoredTable<F>, view: SavedView<F>): AppliedView<F> {
  return {
    search: view.search,
    facets: table.facets(view.facets),
    sorting: view.sorting.map((k) => ({ ...k })),
    columnVisibility: overlayVisibility(table.columns, view.columnVisibility),
    pageIndex: 0,
    pageSize: pageSizeOf(view.pageSize),
  };
}

// The new list with the current state appended under `name`, or null for a blank name.
export function saveView<F>(
  views: SavedView<F>[],
  name: string,
  current: ViewSnapshot<F>,
): { views: SavedView<F>[]; view: SavedView<F> } | null {
  if (name.trim() === '') return null;
  // Copied through JSON: the screen's state may be reactive proxies, which structuredClone refuses.
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  const view: SavedView<F> = {
    id: newViewId(),
    name,
    search: current.search,
    facets: copy(current.facets),
    sorting: copy(current.sorting),
    columnVisibility: copy(current.columnVisibility),
    pageSize: current.pageSize,
  };
  return { views: [...views, view], view };
}

export function deleteView<F>(
  views: SavedView<F>[],
  id: string,
  activeId: string | null,
): { views: SavedView<F>[]; activeId: string | null } {
  return { views: views.filter((v) => v.id !== id), activeId: activeId === id ? null : activeId };
}

// JSON text with object keys in order, so the same state built in another order compares equal.
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    isRecord(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v,
  );
}

// The active view's id while the table still shows exactly that view, else null.
// Once null it stays null: only applying or saving a view makes one active.
export function keepActiveView<F>(
  table: StoredTable<F>,
  views: SavedView<F>[],
  activeId: string | null,
  current: ViewSnapshot<F>,
): string | null {
  const view = views.find((v) => v.id === activeId);
  if (!view) return null;
  const same =
    view.search === current.search &&
    pageSizeOf(view.pageSize) === current.pageSize &&
    canonical(view.sorting) === canonical(current.sorting) &&
    canonical(overlayVisibility(table.columns, view.columnVisibility)) ===
      canonical(overlayVisibility(table.columns, current.columnVisibility)) &&
    canonical(table.facets(view.facets)) === canonical(table.facets(current.facets));
  return same ? view.id : null;
}
