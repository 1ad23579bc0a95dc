import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Profile, Proxy, Tag } from '$lib/bindings';
import { fakeCore, type FakeCore } from '$lib/testing/fakeCore';
import { ProfileStore } from './profileStore.svelte';

const profile = (id: number) => ({ id, name: `p${id}` }) as Profile;
const proxy = (id: number) => ({ id, name: `x${id}` }) as Proxy;
const tag = (id: number) => ({ id, name: `t${id}`, color: '#112233' }) as Tag;

const BOOM = { code: 'internal', message: 'boom' };

// A library of two profiles, one running, one proxy used once.
function core(): FakeCore {
  return fakeCore({
    profiles_list: [profile(1), profile(2)],
    profiles_running: [{ id: 2, port: 9222, started_at: 1 }],
    binary_status: { found: false, path: null },
    tags_list: [tag(1)],
    statuses_list: [{ id: 4, name: 'todo' }],
    profile_tags_all: [
      { profile_id: 1, tag_id: 3 },
      { profile_id: 1, tag_id: 1 },
    ],
    proxies_list: [proxy(1)],
    proxy_usage: [{ proxy_id: 1, count: 2 }],
    tag_create: tag(9),
    profiles_reorder: null,
  }).install();
}

let fake: FakeCore;
let store: ProfileStore;
beforeEach(() => {
  fake = core();
  store = new ProfileStore();
});
afterEach(() => {
  store.dispose();
  fake.uninstall();
});

const ids = (rows: { id: number }[]) => rows.map((r) => r.id);
// Run-state events are applied together at the next frame.
const frame = () => new Promise((r) => setTimeout(r, 40));

describe('before and after the first refresh', () => {
  test('empty store: engine found, every state idle, nothing running', () => {
    expect(store.binary.found).toBe(true);
    expect(store.stateOf(1)).toBe('idle');
    expect(store.runningCount).toBe(0);
    expect(store.usageOf(1)).toBe(0);
    expect(store.tagIdsOf(1)).toEqual([]);
    expect(store.loaded).toBe(false);
  });

  test('a refresh fills every field and the lookups', async () => {
    await store.refresh();
    expect(store.loaded).toBe(true);
    expect(ids(store.profiles)).toEqual([1, 2]);
    expect(store.binary.found).toBe(false);
    expect(store.tagIdsOf(1)).toEqual([3, 1]);
    expect(store.usageOf(1)).toBe(2);
    expect(store.stateOf(2)).toBe('running');
    expect(store.runningCount).toBe(1);
    expect(store.tagById.get(1)?.name).toBe('t1');
    expect(store.proxyById.get(1)?.name).toBe('x1');
    expect(store.statusById.get(4)?.name).toBe('todo');
  });

  test('one of the eight commands failing replaces nothing and records its message', async () => {
    await store.refresh();
    fake.answer('proxies_list', [proxy(5)]).fail('statuses_list', BOOM);
    await store.refresh();
    expect(store.loadError).toBe('boom');
    expect(ids(store.proxies)).toEqual([1]);
    fake.fail('statuses_list', BOOM, { times: 0 });
    await store.refresh();
    expect(store.loadError).toBeNull();
    expect(ids(store.proxies)).toEqual([5]);
  });

  test('a failed first refresh still marks the store loaded', async () => {
    fake.fail('profiles_list', BOOM);
    await store.refresh();
    expect(store.loaded).toBe(true);
    expect(store.loadError).toBe('boom');
  });
});

describe('run states', () => {
  test('a refresh keeps only what runs: starting and crashed read idle', async () => {
    store.setState(1, 'starting');
    store.setState(7, 'crashed');
    await store.refresh();
    expect([store.stateOf(1), store.stateOf(7), store.stateOf(2)]).toEqual(['idle', 'idle', 'running']);
  });

  test('an event for an unknown id is kept and counts while active', async () => {
    await store.init();
    fake.emit('profile-status', { id: 42, state: 'stopping' });
    await frame();
    expect(store.stateOf(42)).toBe('stopping');
    expect(store.runningCount).toBe(2);
  });
});

describe('reorder', () => {
  test('named ids first, the rest after in their order; unknown ids skipped', async () => {
    fake.answer('profiles_list', [profile(1), profile(2), profile(3), profile(4)]);
    await store.refresh();
    await store.reorder([3, 99, 1]);
    expect(ids(store.profiles)).toEqual([3, 1, 2, 4]);
    expect(fake.callsOf('profiles_reorder')[0].args).toEqual({ ids: [3, 99, 1] });
  });

  test('a refused reorder brings back the stored order before failing', async () => {
    await store.refresh();
    fake.fail('profiles_reorder', BOOM);
    await expect(store.reorder([2, 1])).rejects.toThrow('boom');
    expect(ids(store.profiles)).toEqual([1, 2]);
  });
});

test('refreshProxies replaces the library and usage, and a failure reaches the caller', async () => {
  fake.answer('proxies_list', [proxy(3)]).answer('proxy_usage', [{ proxy_id: 3, count: 1 }]);
  await store.refreshProxies();
  expect(ids(store.proxies)).toEqual([3]);
  expect(store.usageOf(3)).toBe(1);
  fake.fail('proxy_usage', BOOM);
  await expect(store.refreshProxies()).rejects.toThrow('boom');
  expect(ids(store.proxies)).toEqual([3]);
});

test('createTag answers the created tag and reloads the list', async () => {
  fake.answer('tags_list', [tag(1), tag(9)]);
  const created = await store.createTag('new', '#aabbcc');
  expect(created.id).toBe(9);
  expect(fake.callsOf('tag_create')[0].args).toEqual({ name: 'new', color: '#aabbcc' });
  expect(ids(store.tags)).toEqual([1, 9]);
});

// Each case delays one call of an older load while newer work ends first.
type Race = {
  why: string;
  run: (store: ProfileStore, fake: FakeCore) => Promise<void>;
  expect: (store: ProfileStore) => void;
};

const RACES: Race[] = [
  {
    why: 'an older refresh answering after a newer one does not bring back a deleted proxy',
    run: async (s, f) => {
      const held = f.hold('proxies_list');
      const older = s.refresh();
      await held.arrived;
      f.answer('proxies_list', []);
      await s.refresh();
      held.release([proxy(1)]);
      await older;
    },
    expect: (s) => expect(s.proxies).toEqual([]),
  },
  {
    why: 'an older success after a newer failure: its data lands, the error of the newer stays',
    run: async (s, f) => {
      const held = f.hold('profiles_list');
      const older = s.refresh();
      await held.arrived;
      f.fail('tags_list', BOOM, { times: 1 });
      await s.refresh();
      held.release([profile(8)]);
      await older;
    },
    expect: (s) => {
      expect(ids(s.profiles)).toEqual([8]);
      expect(s.loadError).toBe('boom');
    },
  },
  {
    why: 'an older failure after a newer success does not show an error',
    run: async (s, f) => {
      const held = f.hold('profiles_list');
      const older = s.refresh();
      await held.arrived;
      await s.refresh();
      held.fail(BOOM);
      await older;
    },
    expect: (s) => {
      expect(s.loadError).toBeNull();
      expect(ids(s.profiles)).toEqual([1, 2]);
    },
  },
  {
    why: 'a refresh in flight across a reorder does not undo the drop',
    run: async (s, f) => {
      await s.refresh();
      const held = f.hold('profiles_list');
      const older = s.refresh();
      await held.arrived;
      await s.reorder([2, 1]);
      held.release([profile(1), profile(2)]);
      await older;
    },
    expect: (s) => expect(ids(s.profiles)).toEqual([2, 1]),
  },
  {
    why: 'a refresh in flight across createTag does not hide the new tag',
    run: async (s, f) => {
      const held = f.hold('tags_list');
      const older = s.refresh();
      await held.arrived;
      f.answer('tags_list', [tag(1), tag(9)]);
      await s.createTag('new', '#aabbcc');
      held.release([tag(1)]);
      await older;
    },
    expect: (s) => expect(ids(s.tags)).toEqual([1, 9]),
  },
  {
    why: 'a running event after the running snapshot but before the refresh ends stays',
    run: async (s, f) => {
      await s.init();
      f.answer('profiles_running', []);
      const held = f.hold('profiles_list');
      const refresh = s.refresh();
      await held.arrived;
      await new Promise((r) => setTimeout(r, 0));
      f.emit('profile-status', { id: 1, state: 'running' });
      await frame();
      held.release();
      await refresh;
    },
    expect: (s) => {
      expect(s.stateOf(1)).toBe('running');
      expect(s.stateOf(2)).toBe('idle');
    },
  },
];

describe('overlapping loads', () => {
  test.each(RACES)('$why', async ({ run, expect: check }) => {
    await run(store, fake);
    check(store);
  });
});

describe('init and dispose', () => {
  test('init twice refreshes twice and keeps one subscription', async () => {
    await store.init();
    await store.init();
    expect(fake.callsOf('profiles_list')).toHaveLength(2);
    expect(fake.listenerCount('profile-status')).toBe(1);
  });

  test('dispose while the subscription is being made still ends it', async () => {
    const held = fake.hold('plugin:event|listen');
    const init = store.init();
    await held.arrived;
    store.dispose();
    held.release();
    await init;
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.listenerCount('profile-status')).toBe(0);
    fake.emit('profile-status', { id: 1, state: 'running' });
    expect(store.stateOf(1)).toBe('idle');
  });

  test('dispose keeps the data; a reconnect refreshes only while initialised', async () => {
    await store.init();
    fake.reconnect();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('profiles_list')).toHaveLength(2);
    store.dispose();
    fake.reconnect();
    expect(fake.callsOf('profiles_list')).toHaveLength(2);
    expect(ids(store.profiles)).toEqual([1, 2]);
  });

  test('a subscription tried again after a failed listen leaves one reconnect hook', async () => {
    fake.fail('plugin:event|listen', 'no events', { times: 1 });
    await store.init();
    await store.init();
    const before = fake.callsOf('profiles_list').length;
    fake.reconnect();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('profiles_list')).toHaveLength(before + 1);
  });
});

describe('a refresh keeps what did not change', () => {
  test.each([
    { why: 'the same answer again keeps every list and record', change: () => {}, kept: [1, 2], listKept: true },
    {
      why: 'a changed field gives that record a new object and the list a new array',
      change: (f: FakeCore) => f.answer('profiles_list', [{ ...profile(1), notes: 'new' }, profile(2)]),
      kept: [2],
      listKept: false,
    },
    {
      why: 'a new profile keeps the others',
      change: (f: FakeCore) => f.answer('profiles_list', [profile(3), profile(1), profile(2)]),
      kept: [1, 2],
      listKept: false,
    },
    {
      why: 'a new order keeps every record',
      change: (f: FakeCore) => f.answer('profiles_list', [profile(2), profile(1)]),
      kept: [1, 2],
      listKept: false,
    },
  ])('$why', async ({ change, kept, listKept }) => {
    await store.refresh();
    const before = store.profiles;
    const links = store.tagsByProfile;
    const tags = store.tags;
    change(fake);
    await store.refresh();
    expect(store.profiles === before).toBe(listKept);
    expect(store.profiles.filter((p) => before.includes(p)).map((p) => p.id).sort()).toEqual(kept);
    expect(store.tagsByProfile).toBe(links);
    expect(store.tags).toBe(tags);
  });

  test('a profile without tags is given the same empty list each time', () => {
    expect(store.tagIdsOf(5)).toBe(store.tagIdsOf(6));
  });
});
