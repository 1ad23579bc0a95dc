import { describe, expect, test } from 'vitest';
import type { Proxy } from '$lib/bindings';
import { filterBySearch } from '$lib/table/search';
import { clickSort, sortRows } from '$lib/table/sorting';
import * as records from '$lib/testing/records';
import { buildRows, deleteWording, passesFacets, PROXY_SORT, proxySearchTexts } from './proxyRows';

const proxy = (id: number, over: Partial<Proxy> = {}) => records.proxy(id, { name: `p${id}`, host: `h${id}.example`, ...over });

const LIBRARY = [
  proxy(1, { name: 'Berlin A', scheme: 'socks5', country: 'DE' }),
  proxy(2, { name: 'austin', country: 'US' }),
  proxy(3, { name: 'Chicago', scheme: 'https' }),
];
const USAGE = new Map([[2, 3]]);
const rows = buildRows(LIBRARY, (id) => USAGE.get(id) ?? 0);
const ids = (list: readonly { proxy: Proxy }[]) => list.map((r) => r.proxy.id);

describe('filters', () => {
  test.each([
    { facets: { schemes: ['socks5'], countries: [], usage: 'any' }, want: [1], why: 'scheme' },
    { facets: { schemes: [], countries: ['US', 'DE'], usage: 'any' }, want: [1, 2], why: 'countries; no country never passes' },
    { facets: { schemes: [], countries: [], usage: 'used' }, want: [2], why: 'used' },
    { facets: { schemes: ['http'], countries: [], usage: 'unused' }, want: [], why: 'facets combine' },
  ] as const)('facet $why', ({ facets, want }) => {
    expect(ids(rows.filter((r) => passesFacets(r, { ...facets, schemes: [...facets.schemes], countries: [...facets.countries] })))).toEqual(want);
  });

  test.each([
    { query: 'germany', want: [1], why: 'country name' },
    { query: 'us', want: [2], why: 'code, and name lower-cased ("austin")' },
    { query: 'h3.example:8003', want: [3], why: 'host:port' },
    { query: 'https', want: [3], why: 'scheme' },
    { query: '', want: [1, 2, 3], why: 'empty passes all' },
  ])('search $why', ({ query, want }) => {
    expect(ids(filterBySearch(rows, query, proxySearchTexts))).toEqual(want);
  });
});

describe('sorting', () => {
  test.each([
    { sorting: [{ id: 'name', desc: false }], want: [2, 1, 3], why: 'text ignores case' },
    { sorting: [{ id: 'country', desc: false }], want: [3, 1, 2], why: 'by country name; none first' },
    { sorting: [{ id: 'usage', desc: true }], want: [2, 1, 3], why: 'ties keep library order' },
    { sorting: [{ id: 'scheme', desc: false }, { id: 'name', desc: true }], want: [2, 3, 1], why: 'second key' },
  ])('$why', ({ sorting, want }) => {
    expect(ids(sortRows(rows, sorting, PROXY_SORT))).toEqual(want);
  });

  test.each([
    { from: [], id: 'name', multi: false, want: [{ id: 'name', desc: false }], why: 'text starts ascending' },
    { from: [], id: 'usage', multi: false, want: [{ id: 'usage', desc: true }], why: 'usage starts descending' },
    { from: [{ id: 'name', desc: false }], id: 'name', multi: false, want: [{ id: 'name', desc: true }], why: 'then flips' },
    { from: [{ id: 'name', desc: true }], id: 'name', multi: false, want: [], why: 'then clears' },
    { from: [{ id: 'name', desc: false }], id: 'host', multi: false, want: [{ id: 'host', desc: false }], why: 'plain click replaces' },
    {
      from: [{ id: 'name', desc: false }],
      id: 'usage',
      multi: true,
      want: [{ id: 'name', desc: false }, { id: 'usage', desc: true }],
      why: 'shift-click adds',
    },
    {
      from: [{ id: 'name', desc: true }, { id: 'host', desc: false }],
      id: 'name',
      multi: true,
      want: [{ id: 'host', desc: false }],
      why: 'shift-click clears in place',
    },
  ])('click: $why', ({ from, id, multi, want }) => {
    expect(clickSort(PROXY_SORT, from, id, multi)).toEqual(want);
  });
});

describe('a rebuild keeps what did not change', () => {
  const usage = (id: number) => USAGE.get(id) ?? 0;
  // The library read again: equal records, but new objects.
  const again = () => LIBRARY.map((p) => ({ ...p }));
  test.each([
    { next: again, usageOf: usage, kept: [true, true, true], whole: true, why: 'an equal library keeps the array' },
    { next: () => again().reverse(), usageOf: usage, kept: [true, true, true], whole: false, why: 'a new order keeps the rows' },
    {
      next: () => again().map((p) => (p.id === 2 ? { ...p, country: 'DE' } : p)),
      usageOf: usage,
      kept: [true, false, true],
      whole: false,
      why: 'a changed field rebuilds that row',
    },
    { next: again, usageOf: (id: number) => (id === 3 ? 1 : usage(id)), kept: [true, true, false], whole: false, why: 'a new usage count too' },
    { next: () => again().slice(0, 2), usageOf: usage, kept: [true, true], whole: false, why: 'a deleted proxy drops its row' },
  ])('$why', ({ next, usageOf, kept, whole }) => {
    const rebuilt = buildRows(next(), usageOf, rows);
    expect(rebuilt === rows).toBe(whole);
    expect(rebuilt.map((r) => rows.includes(r))).toEqual(kept);
    expect(rebuilt.map((r) => r.proxy.id)).toEqual(next().map((p) => p.id));
  });
});

test.each([
  { n: 1, a: 2, h: 0, title: 'Delete 1 proxy?', body: "2 profiles using it will be detached (set to a direct connection). This can't be undone." },
  { n: 2, a: 1, h: 0, title: 'Delete 2 proxies?', body: "1 profile using them will be detached (set to a direct connection). This can't be undone." },
  { n: 3, a: 0, h: 0, title: 'Delete 3 proxies?', body: "This can't be undone." },
  {
    n: 3, a: 4, h: 1, title: 'Delete 3 proxies?',
    body: "4 profiles using them will be detached (set to a direct connection). This can't be undone. 1 of these proxies is not shown by the search.",
  },
  { n: 3, a: 0, h: 2, title: 'Delete 3 proxies?', body: "This can't be undone. 2 of these proxies are not shown by the search." },
  {
    n: 1, a: 2, h: 1, title: 'Delete 1 proxy?',
    body: "2 profiles using it will be detached (set to a direct connection). This can't be undone. This proxy is not shown by the search.",
  },
  { n: 1, a: 0, h: 1, title: 'Delete 1 proxy?', body: "This can't be undone. This proxy is not shown by the search." },
])('delete wording for $n proxies, $a profiles, $h hidden by the search', ({ n, a, h, title, body }) => {
  expect(deleteWording(n, a, h)).toEqual({ title, body });
});
