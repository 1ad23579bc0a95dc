import { beforeEach, describe, expect, test, vi } from 'vitest';
import {
  applyView,
  defaultViewState,
  deleteView,
  keepActiveView,
  newViewId,
  PROFILE_TABLE,
  PROXY_TABLE,
  readSavedViews,
  readViewState,
  saveView,
  writeSavedViews,
  writeViewState,
  type ProfileFacets,
  type SavedView,
  type TableViewState,
  type ViewSnapshot,
} from './viewState';

// The web view's local storage, as far as the readers use it.
const stored = new Map<string, string>();
vi.stubGlobal('localStorage', {
  getItem: (k: string) => stored.get(k) ?? null,
  setItem: (k: string, v: string) => void stored.set(k, v),
});

beforeEach(() => stored.clear());

const allShown = { status: true, platform: true, proxy: true, mcp: true, timezone: true, notes: true };
const profileDefaults: TableViewState = { sorting: [], columnVisibility: allShown, pageIndex: 0, pageSize: 50 };

describe('table view state', () => {
  test.each([
    ['nothing stored', undefined, {}],
    ['empty text', '', {}],
    ['invalid JSON', '{"sorting": [', {}],
    ['null', 'null', {}],
    ['a number', '7', {}],
    ['a text', '"name"', {}],
    ['an empty object', '{}', {}],
    ['the sorting list alone', '[{"id":"name","desc":true}]', { sorting: [{ id: 'name', desc: true }] }],
    ['an empty array alone', '[]', {}],
    ['an array alone with a malformed key', '[{"id":"name"}]', {}],
    ['a full state', '{"sorting":[{"id":"created","desc":false}],"columnVisibility":{"notes":false},"pageIndex":3,"pageSize":100}',
      { sorting: [{ id: 'created', desc: false }], columnVisibility: { ...allShown, notes: false }, pageIndex: 3, pageSize: 100 }],
    ['sorting that is not an array', '{"sorting":{"id":"name","desc":true}}', {}],
    ['a sort key with a text desc', '{"sorting":[{"id":"name","desc":"true"}]}', {}],
    ['a sort key with a numeric id, beside a sound one', '{"sorting":[{"id":"name","desc":true},{"id":4,"desc":false}]}', {}],
    ['a null sort key', '{"sorting":[null]}', {}],
    ['visibility entries that are not booleans', '{"columnVisibility":{"status":0,"proxy":"false","mcp":false}}',
      { columnVisibility: { ...allShown, mcp: false } }],
    ['unknown column ids are kept', '{"columnVisibility":{"gone":false}}', { columnVisibility: { ...allShown, gone: false } }],
    ['visibility as an array', '{"columnVisibility":[false]}', {}],
    ['page size 30 is not offered', '{"pageSize":30}', {}],
    ['page size 25', '{"pageSize":25}', { pageSize: 25 }],
    ['page size 200', '{"pageSize":200}', { pageSize: 200 }],
    ['page size as text', '{"pageSize":"100"}', {}],
    ['a negative page index', '{"pageIndex":-2}', {}],
    ['a fractional page index', '{"pageIndex":1.5}', {}],
    ['a page index as text', '{"pageIndex":"4"}', {}],
    ['a page index beyond the data is the screen\'s to clamp', '{"pageIndex":7}', { pageIndex: 7 }],
  ])('profiles: %s', (_why, text, expected) => {
    if (text !== undefined) stored.set('duradavuzida:profile-sort', text);
    expect(readViewState(PROFILE_TABLE)).toEqual({ ...profileDefaults, ...expected });
  });

  test('the proxies table reads its own key and columns, and never takes an array alone', () => {
    stored.set('duradavuzida:profile-sort', '{"pageSize":200}');
    stored.set('duradavuzida:proxy-view', '[{"id":"host","desc":false}]');
    expect(readViewState(PROXY_TABLE)).toEqual({
      sorting: [],
      columnVisibility: { scheme: true, country: true, host: true, usage: true, lastcheck: true },
      pageIndex: 0,
      pageSize: 50,
    });
  });

  test('what is written reads back the same', () => {
    const state: TableViewState = { sorting: [{ id: 'lastcheck', desc: true }], columnVisibility: { ...defaultViewState(PROXY_TABLE).columnVisibility, host: false }, pageIndex: 2, pageSize: 25 };
    writeViewState(PROXY_TABLE, state);
    expect(JSON.parse(stored.get('duradavuzida:proxy-view')!)).toEqual(state);
    expect(readViewState(PROXY_TABLE)).toEqual(state);
  });
});

const emptyProfileFacets: ProfileFacets = { tagIds: [], statusIds: [], states: [], hasProxy: 'any' };

function profileView(over: Partial<SavedView<ProfileFacets>> = {}): SavedView<ProfileFacets> {
  return { id: 'v_1', name: 'Ads', search: '', facets: emptyProfileFacets, sorting: [], columnVisibility: {}, pageSize: 50, ...over };
}

describe('saved views lists', () => {
  test.each([
    ['nothing stored', undefined],
    ['invalid JSON', '[{'],
    ['an object', '{"v_1":{"id":"v_1","name":"Ads"}}'],
    ['null', 'null'],
  ])('%s gives no views', (_why, text) => {
    if (text !== undefined) stored.set('duradavuzida:proxy-views', text);
    expect(readSavedViews(PROXY_TABLE)).toEqual([]);
  });

  test('a malformed view is dropped and the others kept in order', () => {
    stored.set('duradavuzida:views', JSON.stringify([
      { id: 'v_a', name: 'First' },
      { id: 7, name: 'numeric id' },
      { id: 'v_b' },
      null,
      'v_c',
      { id: 'v_d', name: '' },
    ]));
    expect(readSavedViews(PROFILE_TABLE).map((v) => v.id)).toEqual(['v_a', 'v_d']);
  });

  test('a view keeps its sound fields and the others take their defaults', () => {
    stored.set('duradavuzida:views', JSON.stringify([
      {
        id: 'v_a', name: 'Mixed', search: 5, pageSize: 30,
        facets: { tagIds: [1, '2', 3.5, 4], statusIds: 'x', states: ['running', 'flying'], hasProxy: 'maybe' },
        sorting: [{ id: 'name', desc: 1 }],
        columnVisibility: { notes: false, mcp: 'no' },
      },
      { id: 'v_b', name: 'Bare' },
    ]));
    expect(readSavedViews(PROFILE_TABLE)).toEqual([
      profileView({ id: 'v_a', name: 'Mixed', facets: { tagIds: [1, 4], statusIds: [], states: ['running'], hasProxy: 'any' }, columnVisibility: { notes: false } }),
      profileView({ id: 'v_b', name: 'Bare' }),
    ]);
  });

  test('proxy facets in their own form', () => {
    stored.set('duradavuzida:proxy-views', JSON.stringify([
      { id: 'v_p', name: 'US', facets: { schemes: ['socks5', 1], countries: ['US'], usage: 'unused' }, pageSize: 100 },
    ]));
    expect(readSavedViews(PROXY_TABLE)[0]).toMatchObject({ facets: { schemes: ['socks5'], countries: ['US'], usage: 'unused' }, pageSize: 100 });
  });

  test('the whole list is written under the table\'s key', () => {
    const views = [profileView(), profileView({ id: 'v_2', name: 'Two' })];
    writeSavedViews(PROFILE_TABLE, views);
    expect(readSavedViews(PROFILE_TABLE)).toEqual(views);
    expect(stored.has('duradavuzida:proxy-views')).toBe(false);
  });
});

describe('saved view lifecycle', () => {
  const snapshot = (over: Partial<ViewSnapshot<ProfileFacets>> = {}): ViewSnapshot<ProfileFacets> => ({
    search: 'shop',
    facets: { tagIds: [2], statusIds: [], states: ['running'], hasProxy: 'yes' },
    sorting: [{ id: 'name', desc: true }],
    columnVisibility: { ...allShown, notes: false },
    pageSize: 100,
    ...over,
  });

  test('a saved view is appended, active, and leaves activity at the first difference', () => {
    const earlier = profileView();
    const saved = saveView([earlier], 'Shops', snapshot())!;
    expect(saved.views).toEqual([earlier, saved.view]);
    expect(saved.view).toMatchObject({ name: 'Shops', ...snapshot() });
    let active = keepActiveView(PROFILE_TABLE, saved.views, saved.view.id, snapshot());
    expect(active).toBe(saved.view.id);

    active = keepActiveView(PROFILE_TABLE, saved.views, active, snapshot({ sorting: [{ id: 'name', desc: false }] }));
    expect(active).toBeNull();
    // Sorting back does not bring it back: only applying or saving does.
    expect(keepActiveView(PROFILE_TABLE, saved.views, active, snapshot())).toBeNull();
  });

  test.each([
    ['search', snapshot({ search: 'shops' })],
    ['page size', snapshot({ pageSize: 50 })],
    ['a facet', snapshot({ facets: { tagIds: [2, 3], statusIds: [], states: ['running'], hasProxy: 'yes' } })],
    ['column visibility', snapshot({ columnVisibility: allShown })],
    ['a secondary sort key', snapshot({ sorting: [{ id: 'name', desc: true }, { id: 'created', desc: false }] })],
  ])('a change of %s ends the active view', (_why, changed) => {
    const { views, view } = saveView([], 'Shops', snapshot())!;
    expect(keepActiveView(PROFILE_TABLE, views, view.id, changed)).toBeNull();
  });

  test('the same state built in another key order keeps the view active', () => {
    const { views, view } = saveView([], 'Shops', snapshot())!;
    const reordered = snapshot({
      facets: { hasProxy: 'yes', states: ['running'], statusIds: [], tagIds: [2] },
      sorting: [{ desc: true, id: 'name' }],
      columnVisibility: { notes: false, mcp: true, timezone: true, proxy: true, platform: true, status: true },
    });
    expect(keepActiveView(PROFILE_TABLE, views, view.id, reordered)).toBe(view.id);
  });

  test('the view keeps what was saved when the screen changes its state afterwards', () => {
    const current = snapshot();
    const { view } = saveView([], 'Shops', current)!;
    current.sorting.push({ id: 'created', desc: false });
    current.facets.tagIds.push(9);
    expect(view.sorting).toEqual([{ id: 'name', desc: true }]);
    expect(view.facets.tagIds).toEqual([2]);
  });

  test('reactive state (proxies) can be saved', () => {
    const reactive = new Proxy(snapshot(), {});
    expect(saveView([], 'Shops', reactive)?.view).toMatchObject(snapshot());
  });

  test.each([['empty', ''], ['blanks', '   ']])('a name of %s saves nothing', (_why, name) => {
    expect(saveView([profileView()], name, snapshot())).toBeNull();
  });

  test('applying a stored view fills what it leaves out and returns to the first page', () => {
    const stale = { ...profileView({ search: 'x', columnVisibility: { mcp: false } }), facets: {} as ProfileFacets, pageSize: undefined as never };
    const applied = applyView(PROFILE_TABLE, stale);
    expect(applied).toEqual({
      search: 'x',
      facets: emptyProfileFacets,
      sorting: [],
      columnVisibility: { ...allShown, mcp: false },
      pageIndex: 0,
      pageSize: 50,
    });
    // The table as applied is the view: it stays active.
    expect(keepActiveView(PROFILE_TABLE, [stale], stale.id, applied)).toBe(stale.id);
  });

  test('deleting a view', () => {
    const a = profileView({ id: 'v_a' });
    const b = profileView({ id: 'v_b' });
    expect(deleteView([a, b], 'v_a', 'v_a')).toEqual({ views: [b], activeId: null });
    expect(deleteView([a, b], 'v_a', 'v_b')).toEqual({ views: [b], activeId: 'v_b' });
    expect(keepActiveView(PROFILE_TABLE, [b], 'v_a', snapshot())).toBeNull();
  });

  test('a view id is "v_", the time in base 36 and a random tail', () => {
    const before = Date.now();
    const ids = Array.from({ length: 50 }, newViewId);
    for (const id of ids) {
      const m = /^v_([0-9a-z]{8})_([0-9a-z]{0,6})$/.exec(id);
      expect(m, id).not.toBeNull();
      expect(parseInt(m![1]!, 36)).toBeGreaterThanOrEqual(before);
      expect(parseInt(m![1]!, 36)).toBeLessThanOrEqual(Date.now());
    }
    expect(new Set(ids).size).toBe(ids.length);
  });
});
