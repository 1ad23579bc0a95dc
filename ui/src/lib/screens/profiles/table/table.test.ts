import { describe, expect, test } from 'vitest';
import type { ProfileState } from '$lib/bindings';
import { filterBySearch } from '$lib/table/search';
import { sortRows, type SortKey } from '$lib/table/sorting';
import { defaultFacets, facetCount, filterByFacets, toggled, type ProfileFacets } from './facets';
import { buildRows, localeOf, platformLabel, profileSearchTexts, RowCache, utcOffset } from './rows';
import { PROFILE_SORT } from './tableOptions';
import { profile, proxy, status, tag } from '$lib/testing/records';

// Tags 1 A, 2 B; statuses 1 Warm, 2 Banned; proxies 1 (http), 2 (socks5); proxy 9 was deleted.
const tags = new Map([tag(1, 'A'), tag(2, 'B')].map((t) => [t.id, t]));
const statuses = new Map([status(1, 'Warm'), status(2, 'Banned')].map((s) => [s.id, s]));
const proxies = new Map(
  [proxy(1, { name: 'Berlin pool', host: 'de.example' }), proxy(2, { name: 'us-east', scheme: 'socks5', host: 'us.example' })].map(
    (p) => [p.id, p],
  ),
);
const links: Record<number, number[]> = { 1: [1], 2: [2], 3: [1, 2], 6: [7] };
const profiles = [
  profile(1, { name: 'alpha 10', proxy_id: 1, status_id: 1, notes: 'warm-up week' }),
  profile(2, { name: 'Alpha 9', proxy_id: 2, status_id: 2, locale: 'fr-FR' }),
  profile(3, { name: 'bravo', proxy_id: 9, languages: 'de-DE,uk-UA', account_platform: 'meta ads' }),
  profile(4, { name: 'charlie', timezone: 'Asia/Tokyo', account_login: 'carl@example' }),
  profile(5, { name: 'alpha 9', mcp_enabled: true, account_token: 't' }),
  profile(6, { name: 'delta', account_token: 't' }),
];
const rows = buildRows({
  profiles,
  tagIdsOf: (id) => links[id] ?? [],
  tagById: tags,
  statusById: statuses,
  proxyById: proxies,
});
const states: Record<number, ProfileState> = { 1: 'running', 4: 'crashed' };
const stateOf = (id: number): ProfileState => states[id] ?? 'idle';

function visible(f: Partial<ProfileFacets>, search: string, sorting: SortKey[]): number[] {
  const faceted = filterByFacets(rows, { ...defaultFacets(), ...f }, stateOf);
  return sortRows(filterBySearch(faceted, search, profileSearchTexts), sorting, PROFILE_SORT).map((r) => r.id);
}

describe('facet filter, search and sort together', () => {
  const byName: SortKey[] = [{ id: 'name', desc: false }];
  test.each([
    { f: {}, search: '', sorting: [], ids: [1, 2, 3, 4, 5, 6], why: 'nothing set keeps the manual order' },
    { f: { tagIds: [1, 2] }, search: '', sorting: [], ids: [1, 2, 3], why: 'any one of the tags is enough; untagged rows go' },
    { f: { tagIds: [8] }, search: '', sorting: [], ids: [], why: 'a tag that no longer exists still filters' },
    { f: { statusIds: [2] }, search: '', sorting: [], ids: [2], why: 'a row without a status never matches a status filter' },
    { f: { hasProxy: 'no' }, search: '', sorting: [], ids: [3, 4, 5, 6], why: 'a deleted library proxy counts as direct' },
    { f: { hasProxy: 'yes' }, search: '', sorting: [], ids: [1, 2], why: 'only library proxies count' },
    { f: { states: ['crashed', 'running'] }, search: '', sorting: [], ids: [1, 4], why: 'run states come from the state map' },
    { f: {}, search: '  SOCKS ', sorting: [], ids: [2], why: 'the search is trimmed, lower-cased and finds the scheme' },
    { f: {}, search: 'uk-ua', sorting: [], ids: [], why: 'a second language is not searched' },
    { f: {}, search: 'de-de', sorting: [], ids: [3], why: 'the first language stands in for a missing locale' },
    { f: {}, search: 'tokyo', sorting: [], ids: [4], why: 'the timezone is searched' },
    { f: {}, search: 'banned', sorting: [], ids: [2], why: 'the status name is searched' },
    { f: {}, search: 'b', sorting: byName, ids: [2, 1, 3], why: 'tag, status and proxy names are searched' },
    { f: {}, search: '8002', sorting: [], ids: [], why: 'the proxy port is not searched' },
    { f: {}, search: 'ads', sorting: [], ids: [3], why: 'the platform is searched' },
    { f: {}, search: 'carl@', sorting: [], ids: [4], why: 'the account login is searched' },
    { f: { hasProxy: 'yes' }, search: 'alpha', sorting: byName, ids: [2, 1], why: 'digits compare by value: 9 before 10' },
    { f: {}, search: 'alpha', sorting: byName, ids: [2, 5, 1], why: 'names equal but for case keep the manual order' },
    { f: {}, search: 'alpha', sorting: [{ id: 'name', desc: true }], ids: [1, 2, 5], why: 'descending keeps ties in manual order' },
    { f: {}, search: '', sorting: [{ id: 'mcp', desc: true }], ids: [1, 2, 3, 4, 6, 5], why: 'MCP descending puts tokenless rows first' },
    { f: {}, search: '', sorting: [{ id: 'mcp', desc: false }], ids: [5, 6, 1, 2, 3, 4], why: 'MCP ascending puts switched-on rows first' },
    { f: {}, search: '', sorting: [{ id: 'proxy', desc: false }, { id: 'name', desc: true }], ids: [6, 4, 3, 5, 1, 2],
      why: 'a second key orders rows equal on the first; a deleted proxy sorts as none' },
  ] as { f: Partial<ProfileFacets>; search: string; sorting: SortKey[]; ids: number[]; why: string }[])(
    '$why',
    ({ f, search, sorting, ids }) => {
      expect(visible(f, search, sorting)).toEqual(ids);
    },
  );

  test('rows join their tags, status and library proxy', () => {
    expect(rows[2]).toMatchObject({ proxyName: null, proxyLine: '', tagNames: ['A', 'B'], statusName: null });
    expect(rows[5].tagNames).toEqual([]);
    const withCredentials = buildRows({
      profiles: [profile(1, { proxy_id: 1 })],
      tagIdsOf: () => [],
      tagById: new Map(),
      statusById: new Map(),
      proxyById: new Map([[1, proxy(1, { host: 'h', port: 80, username: 'u', password: null })]]),
    });
    expect(withCredentials[0].proxyLine).toBe('u:@h:80');
  });

  test('the facet count adds one for the proxy choice', () => {
    expect(facetCount({ tagIds: [1, 7], statusIds: [2], states: ['idle'], hasProxy: 'no' })).toBe(5);
    expect(toggled(toggled([3], 1), 3)).toEqual([1]);
  });
});

describe('cell texts', () => {
  test.each([
    ['meta ads', 'Meta Ads'],
    ['tikTok', 'TikTok'],
    ['', null],
    [null, null],
  ])('platform %s reads %s', (stored, shown) => {
    expect(platformLabel(stored)).toBe(shown);
  });

  test.each([
    ['Asia/Tokyo', '+09:00', 'east of UTC'],
    ['America/New_York', '-05:00', 'west of UTC, in winter'],
    ['Asia/Kolkata', '+05:30', 'half hours'],
    ['UTC', '+00:00', 'UTC itself'],
    ['Mars/Olympus', '+00:00', 'a zone the platform does not know'],
  ])('%s is %s (%s)', (zone, offset) => {
    expect(utcOffset(zone, new Date(Date.UTC(2026, 0, 15)))).toBe(offset);
  });

  test('the locale falls back to the first language', () => {
    expect(localeOf({ locale: null, languages: ' de-DE ,en' })).toBe('de-DE');
    expect(localeOf({ locale: '', languages: null })).toBeNull();
  });
});

describe('rows kept from the build before', () => {
  const sources = (over: Partial<Parameters<RowCache['build']>[0]> = {}) => ({
    profiles,
    tagIdsOf: (id: number) => links[id] ?? NONE,
    tagById: tags,
    statusById: statuses,
    proxyById: proxies,
    ...over,
  });
  const NONE: number[] = [];

  test.each([
    { why: 'the same sources again give the same list', over: {}, rebuilt: [] as number[] },
    { why: 'a changed profile rebuilds its row alone', over: { profiles: profiles.map((p) => (p.id === 2 ? { ...p, notes: 'n' } : p)) }, rebuilt: [2] },
    { why: 'a renamed tag rebuilds the rows that carry it', over: { tagById: new Map([...tags, [1, { ...tags.get(1)!, name: 'A2' }]]) }, rebuilt: [1, 3] },
    { why: 'a changed status rebuilds the rows that have it', over: { statusById: new Map([...statuses, [2, { ...statuses.get(2)!, name: 'Gone' }]]) }, rebuilt: [2] },
    { why: 'a changed proxy rebuilds the rows on it', over: { proxyById: new Map([...proxies, [1, { ...proxies.get(1)!, name: 'pool' }]]) }, rebuilt: [1] },
  ])('$why', ({ over, rebuilt }) => {
    const cache = new RowCache();
    const first = cache.build(sources());
    const next = cache.build(sources(over));
    expect(next === first).toBe(rebuilt.length === 0);
    expect(next.filter((r, i) => r !== first[i]).map((r) => r.id)).toEqual(rebuilt);
    expect(next.map((r) => r.id)).toEqual(first.map((r) => r.id));
  });

  test('a rebuilt row shows the new data', () => {
    const cache = new RowCache();
    cache.build(sources());
    const next = cache.build(sources({ tagById: new Map([...tags, [1, { ...tags.get(1)!, name: 'A2' }]]) }));
    expect(next.find((r) => r.id === 3)?.tagNames).toEqual(['A2', 'B']);
  });
});
