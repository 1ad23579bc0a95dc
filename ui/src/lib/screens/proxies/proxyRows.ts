// The Proxies table's rows, what their columns sort by and their search looks
// in, and the screen's words.

import type { Proxy } from '$lib/bindings';
import { countryName } from '$lib/countries';
import { hiddenSentence } from '$lib/screens/profiles/actions/narrowedRun';
import { columnLayout } from '$lib/table/columns';
import type { SearchTexts } from '$lib/table/search';
import type { SortColumns } from '$lib/table/sorting';
import type { TableOptions } from '$lib/table/tableState.svelte';
import { PROXY_TABLE, type ProxyFacets } from '$lib/table/viewState';

export type ProxyRow = {
  readonly proxy: Proxy;
  readonly usage: number;
  readonly countryName: string | null;
};

export const PROXY_SORT: SortColumns<ProxyRow> = {
  scheme: { header: 'Scheme', value: (r) => r.proxy.scheme },
  name: { header: 'Name', value: (r) => r.proxy.name },
  country: { header: 'Country', value: (r) => r.countryName ?? r.proxy.country ?? '' },
  host: { header: 'Host', value: (r) => r.proxy.host },
  // "Used by" is most useful busiest first.
  usage: { header: 'Used by', value: (r) => r.usage, firstDesc: true },
};

// Every column but the name and the host is fixed and those two share the rest.
export const PROXY_LAYOUT = columnLayout({
  select: { width: 36 },
  scheme: { width: 90 },
  name: { width: 180, grows: true },
  country: { width: 120 },
  host: { width: 180, grows: true },
  usage: { width: 110 },
  lastcheck: { width: 260 },
  actions: { width: 120 },
});

export const proxySearchTexts: SearchTexts<ProxyRow> = ({ proxy, countryName }) => [
  proxy.name,
  `${proxy.host}:${proxy.port}`,
  proxy.country,
  countryName,
  proxy.scheme,
];

export const EMPTY_FACETS = (): ProxyFacets => ({ schemes: [], countries: [], usage: 'any' });

export function proxyTableOptions(rows: () => ProxyRow[], loaded: () => boolean): TableOptions<ProxyRow, ProxyFacets> {
  return {
    stored: PROXY_TABLE,
    rows,
    loaded,
    id: (row) => row.proxy.id,
    columns: PROXY_SORT,
    searchTexts: proxySearchTexts,
    emptyFacets: EMPTY_FACETS,
    facetsActive,
    filter: filterByFacets,
    shiftRanges: false,
  };
}

// A proxy unchanged since `previous` keeps its row, and a library unchanged
// keeps the array itself: a reload that brings nothing new redraws nothing.
export function buildRows(
  proxies: readonly Proxy[],
  usageOf: (id: number) => number,
  previous: ProxyRow[] = [],
): ProxyRow[] {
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
    return { proxy, usage, countryName: countryName(proxy.country) };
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

export const facetsActive = (f: ProxyFacets): boolean => activeFacetCount(f) > 0;

export const filterByFacets = (rows: ProxyRow[], f: ProxyFacets): ProxyRow[] =>
  rows.filter((row) => passesFacets(row, f));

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

// The delete confirmation's words for a list of proxies and the profiles using them; `hidden` of the
// proxies the search does not show.
export function deleteWording(count: number, affected: number, hidden = 0): { title: string; body: string } {
  const title = `Delete ${plural(count, 'proxy', 'proxies')}?`;
  const more = hiddenSentence(hidden, count, 'proxies');
  const said = (body: string) => (more === null ? body : `${body} ${more}`);
  if (affected === 0) return { title, body: said("This can't be undone.") };
  const who = plural(affected, 'profile', 'profiles');
  const it = count === 1 ? 'it' : 'them';
  return { title, body: said(`${who} using ${it} will be detached (set to a direct connection). This can't be undone.`) };
}
