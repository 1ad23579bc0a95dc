// The Proxies table's rows: built once per library change, their search text
// and sort keys kept once made, so a keystroke only filters and pages.

import type { Proxy } from '$lib/bindings';
import { countryName } from '$lib/countries';
import { inIdleSlices } from '$lib/idle';
import type { ProxyFacets, SortKey } from '$lib/viewState';

export type ProxyRow = {
  readonly proxy: Proxy;
  readonly usage: number;
  readonly countryName: string | null;
  // Lower-cased name, "host:port", code, country name and scheme, for the search.
  readonly haystack: readonly string[];
  readonly keys: Record<SortableColumn, string | number>;
};

export type SortableColumn = 'scheme' | 'name' | 'country' | 'host' | 'usage';
export const SORTABLE: ReadonlySet<string> = new Set<SortableColumn>(['scheme', 'name', 'country', 'host', 'usage']);
// "Used by" is most useful busiest first.
export const FIRST_DESC: ReadonlySet<string> = new Set(['usage']);

export const EMPTY_FACETS: ProxyFacets = { schemes: [], countries: [], usage: 'any' };

// A proxy unchanged since `previous` keeps its row, and a library unchanged
// keeps the array itself: a reload that brings nothing new redraws nothing.
export function buildRows(
  proxies: readonly Proxy[],
  usageOf: (id: number) => number,
  previous: readonly ProxyRow[] = [],
): readonly ProxyRow[] {
  const before = new Map(previous.map((row) => [row.proxy.id, row]));
  let same = proxies.length === previous.length;
  const rows = proxies.map((proxy, i) => {
    const usage = usageOf(proxy.id);
    const old = before.get(proxy.id);
    if (old && old.usage === usage && sameFields(old.proxy, proxy)) {
      same &&= previous[i] === old;
      return old;
    }
    same = false;
    return new Row(proxy, usage);
  });
  return same ? previous : rows;
}

function sameFields(a: Proxy, b: Proxy): boolean {
  if (a === b) return true;
  let count = 0;
  for (const key in b) {
    if (a[key as keyof Proxy] !== b[key as keyof Proxy]) return false;
    count++;
  }
  for (const _ in a) count--;
  return count === 0;
}

// The search text and sort keys are made the first time a search or a sort asks for them:
// opening the screen needs neither for most of the library.
class Row implements ProxyRow {
  readonly countryName: string | null;
  #haystack: readonly string[] | null = null;
  #keys: Record<SortableColumn, string | number> | null = null;

  constructor(
    readonly proxy: Proxy,
    readonly usage: number,
  ) {
    this.countryName = countryName(proxy.country);
  }

  get haystack(): readonly string[] {
    const { proxy, countryName: name } = this;
    this.#haystack ??= [proxy.name, `${proxy.host}:${proxy.port}`, proxy.country ?? '', name ?? '', proxy.scheme].map((t) =>
      t.toLowerCase(),
    );
    return this.#haystack;
  }

  get keys(): Record<SortableColumn, string | number> {
    const { proxy, countryName: name } = this;
    this.#keys ??= {
      scheme: proxy.scheme.toLowerCase(),
      name: proxy.name.toLowerCase(),
      country: (name ?? proxy.country ?? '').toLowerCase(),
      host: proxy.host.toLowerCase(),
      usage: this.usage,
    };
    return this.#keys;
  }
}

// Makes the rows' search texts in slices of the page's idle time, so that the first keystroke after
// a new library only filters; a row not reached yet still makes its own when a search asks.
// Returns the cancel.
export function prepareSearch(rows: readonly ProxyRow[]): () => void {
  return inIdleSlices(rows.length, (i) => void rows[i].haystack);
}

export function activeFacetCount(f: ProxyFacets): number {
  return f.schemes.length + f.countries.length + (f.usage === 'any' ? 0 : 1);
}

export function passesFacets(row: ProxyRow, f: ProxyFacets): boolean {
  const { scheme, country } = row.proxy;
  if (f.schemes.length > 0 && !f.schemes.includes(scheme)) return false;
  if (f.countries.length > 0 && !(country && f.countries.includes(country))) return false;
  if (f.usage === 'used') return row.usage > 0;
  if (f.usage === 'unused') return row.usage === 0;
  return true;
}

export function passesSearch(row: ProxyRow, query: string): boolean {
  return query === '' || row.haystack.some((text) => text.includes(query));
}

export function searchQuery(text: string): string {
  return text.trim().toLowerCase();
}

function compareKeys(a: ProxyRow, b: ProxyRow, sorting: readonly SortKey[]): number {
  for (const { id, desc } of sorting) {
    if (!SORTABLE.has(id)) continue;
    const x = a.keys[id as SortableColumn];
    const y = b.keys[id as SortableColumn];
    if (x === y) continue;
    const order = x < y ? -1 : 1;
    return desc ? -order : order;
  }
  return 0;
}

// A stable sort: rows that tie keep the library's order.
export function sortRows(rows: readonly ProxyRow[], sorting: readonly SortKey[]): readonly ProxyRow[] {
  if (!sorting.some((k) => SORTABLE.has(k.id))) return rows;
  return [...rows].sort((a, b) => compareKeys(a, b, sorting));
}

// Click: this column alone, cycling first direction, the other, unsorted.
// Shift-click: the same cycle for this column inside the current list.
export function nextSorting(sorting: readonly SortKey[], id: string, multi: boolean): SortKey[] {
  const first = FIRST_DESC.has(id);
  const current = sorting.find((k) => k.id === id);
  const next: SortKey | null = !current ? { id, desc: first } : current.desc === first ? { id, desc: !first } : null;
  if (!multi) return next ? [next] : [];
  if (!current) return [...sorting, next as SortKey];
  return sorting.flatMap((k) => (k.id !== id ? [k] : next ? [next] : []));
}

export type PageWindow = { pageCount: number; pageIndex: number; rangeStart: number; rangeEnd: number };

export function pageWindow(total: number, pageIndex: number, pageSize: number): PageWindow {
  const pageCount = Math.max(1, Math.ceil(total / pageSize));
  const index = Math.min(Math.max(0, pageIndex), pageCount - 1);
  return {
    pageCount,
    pageIndex: index,
    rangeStart: total === 0 ? 0 : index * pageSize + 1,
    rangeEnd: Math.min(total, (index + 1) * pageSize),
  };
}

export function distinctSchemes(proxies: readonly Proxy[]): string[] {
  return [...new Set(proxies.map((p) => p.scheme))].sort();
}

export function distinctCountries(proxies: readonly Proxy[]): string[] {
  return [...new Set(proxies.map((p) => p.country).filter((c): c is string => !!c))].sort();
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function usageText(count: number): string {
  return count === 0 ? 'unused' : plural(count, 'profile', 'profiles');
}

// The delete confirmation's words for a list of proxies and the profiles using them.
export function deleteWording(count: number, affected: number): { title: string; body: string } {
  const title = `Delete ${plural(count, 'proxy', 'proxies')}?`;
  if (affected === 0) return { title, body: "This can't be undone." };
  const who = plural(affected, 'profile', 'profiles');
  const it = count === 1 ? 'it' : 'them';
  return { title, body: `${who} using ${it} will be detached (set to a direct connection). This can't be undone.` };
}
