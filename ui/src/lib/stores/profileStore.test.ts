import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ProfileInput, ProxyInput } from '$lib/bindings';
import { fakeCore, type FakeCore } from '$lib/testing/fakeCore';
import * as records from '$lib/testing/records';
import { loadEarly, ProfileStore } from './profileStore.svelte';

const profile = (id: number) => records.profile(id, { name: `p${id}` });
const proxy = (id: number) => records.proxy(id, { name: `x${id}` });
const tag = (id: number) => records.tag(id, `t${id}`, '#112233');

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
    profiles_set_status: null,
    profile_set_notes: null,
    profile_set_proxy: null,
    profiles_add_tags: null,
    profiles_remove_tags: null,
    profile_delete_many: null,
    profile_set_mcp_enabled: (args: { id: number; enabled: boolean }) => ({ ...profile(args.id), mcp_enabled: args.enabled }),
    profile_update: (args: { id: number; input: { name: string } }) => ({ ...profile(args.id), name: args.input.name }),
    proxy_update: (args: { id: number; input: { name: string } }) => ({ ...proxy(args.id), name: args.input.name }),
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

describe('the first load, asked for before any screen is built', () => {
  afterEach(() => vi.unstubAllGlobals());
  test.each([
    { path: '/', early: 8, why: 'Profiles loads the store when it mounts' },
    { path: '/proxies', early: 8, why: 'so does Proxies' },
    { path: '/settings', early: 0, why: 'Settings never reads the store: no large answer for nothing' },
  ])('$path: $why', async ({ path, early }) => {
    vi.stubGlobal('location', { pathname: path });
    loadEarly();
    expect(fake.calls.length).toBe(early);
    // The first refresh takes those answers instead of asking; the next one asks again.
    await store.refresh();
    expect(fake.calls.length).toBe(8);
    expect(ids(store.profiles)).toEqual([1, 2]);
    await store.refresh();
    expect(fake.calls.length).toBe(16);
  });
});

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
    const { states, proxyUsage, binary } = store;
    change(fake);
    await store.refresh();
    expect(store.profiles === before).toBe(listKept);
    expect(store.profiles.filter((p) => before.includes(p)).map((p) => p.id).sort()).toEqual(kept);
    expect(store.tagsByProfile).toBe(links);
    expect(store.tags).toBe(tags);
    expect(store.states).toBe(states);
    expect(store.proxyUsage).toBe(proxyUsage);
    expect(store.binary).toBe(binary);
  });

  test('a profile without tags is given the same empty list each time', () => {
    expect(store.tagIdsOf(5)).toBe(store.tagIdsOf(6));
  });
});

// Background work a write started (its refresh) has answered.
const settled = () => new Promise((r) => setTimeout(r, 10));

type Write = {
  why: string;
  write: (s: ProfileStore) => Promise<unknown>;
  // What the write changed, read at once after it resolved, before its refresh answered.
  shows: (s: ProfileStore) => unknown;
  want: unknown;
  // The profile whose record or tag list is new; every other one keeps its object.
  changed: number[];
  // The editor reloads once after all of its writes, not after this one.
  reloads?: false;
};

const WRITES: Write[] = [
  {
    why: 'a status from the request',
    write: (s) => s.setStatus([2], 4),
    shows: (s) => s.profiles.map((p) => p.status_id ?? null),
    want: [null, 4],
    changed: [2],
  },
  {
    why: 'notes from the request',
    write: (s) => s.setNotes(1, 'hi'),
    shows: (s) => s.profiles[0].notes,
    want: 'hi',
    changed: [1],
  },
  {
    why: 'a proxy from the request',
    write: (s) => s.setProxy(1, 7),
    shows: (s) => s.profiles[0].proxy_id,
    want: 7,
    changed: [1],
  },
  {
    why: 'the agent switch from the record answered',
    write: (s) => s.setMcpEnabled(2, true),
    shows: (s) => s.profiles[1].mcp_enabled,
    want: true,
    changed: [2],
  },
  {
    why: "an editor's save from the record answered, with its tags",
    write: (s) => s.update(1, { name: 'renamed', tag_ids: [1] } as ProfileInput),
    shows: (s) => [s.profiles[0].name, s.tagIdsOf(1)],
    want: ['renamed', [1]],
    changed: [1],
    reloads: false,
  },
  {
    why: 'a tag added once to each profile, one already having it',
    write: (s) => s.addTags([1, 2], [1]),
    shows: (s) => [s.tagIdsOf(1), s.tagIdsOf(2)],
    want: [
      [3, 1],
      [1],
    ],
    changed: [2],
  },
  {
    why: 'a tag removed',
    write: (s) => s.removeTags([1], [3]),
    shows: (s) => s.tagIdsOf(1),
    want: [1],
    changed: [1],
  },
  {
    why: 'a deleted profile leaves',
    write: (s) => s.removeMany([1]),
    shows: (s) => ids(s.profiles),
    want: [2],
    changed: [],
  },
];

describe('a write shows at once and reloads behind it', () => {
  test.each(WRITES)('$why', async ({ write, shows, want, changed, reloads }) => {
    await store.refresh();
    const before = [...store.profiles];
    const links = store.tagsByProfile;
    const held = fake.hold('profiles_list');
    await write(store);
    expect(shows(store)).toEqual(want);
    for (const p of before) {
      const now = store.profiles.find((q) => q.id === p.id);
      if (now === undefined) continue;
      const same = now === p && store.tagsByProfile.get(p.id) === links.get(p.id);
      expect(same, `profile ${p.id}`).toBe(!changed.includes(p.id));
    }
    if (reloads === false) return;
    // The refresh the write started is in flight; the write did not wait for it.
    await held.arrived;
    held.release();
    await settled();
    expect(fake.callsOf('profiles_list')).toHaveLength(2);
  });

  test('a failed write changes nothing and reloads nothing', async () => {
    await store.refresh();
    const before = store.profiles;
    const links = store.tagsByProfile;
    for (const [cmd, write] of [
      ['profiles_set_status', () => store.setStatus([1], 4)],
      ['profile_set_notes', () => store.setNotes(1, 'x')],
      ['profiles_add_tags', () => store.addTags([1], [9])],
      ['profile_delete_many', () => store.removeMany([1])],
      ['profile_update', () => store.update(1, { name: 'n', tag_ids: [] } as unknown as ProfileInput)],
    ] as const) {
      fake.fail(cmd, BOOM);
      await expect(write()).rejects.toThrow('boom');
    }
    await settled();
    expect(store.profiles).toBe(before);
    expect(store.tagsByProfile).toBe(links);
    expect(fake.callsOf('profiles_list')).toHaveLength(1);
  });
});

const WRITE_RACES: Race[] = [
  {
    why: 'a refresh issued before the write answered does not undo it with its older snapshot',
    run: async (s, f) => {
      await s.refresh();
      const old = f.hold('profiles_list');
      const own = f.hold('profiles_list');
      const older = s.refresh();
      await old.arrived;
      await s.setNotes(1, 'new');
      old.release([profile(1), profile(2)]);
      await older;
      expect(s.profiles[0].notes).toBe('new');
      own.release([{ ...profile(1), notes: 'new' }, profile(2)]);
      await settled();
    },
    expect: (s) => expect(s.profiles[0].notes).toBe('new'),
  },
  {
    why: "the write's own refresh brings what the core changed besides",
    run: async (s, f) => {
      await s.refresh();
      f.answer('profiles_list', [{ ...profile(1), notes: 'new', version: 2 }, profile(2)]);
      await s.setNotes(1, 'new');
      await settled();
    },
    expect: (s) => expect(s.profiles[0]).toMatchObject({ notes: 'new', version: 2 }),
  },
  {
    why: 'a deleted id the core kept comes back with the refresh, and is named kept',
    run: async (s) => {
      await s.refresh();
      const { kept } = await s.removeMany([1, 2]);
      expect(ids(s.profiles)).toEqual([]);
      expect(await kept).toEqual([1, 2]);
    },
    expect: (s) => expect(ids(s.profiles)).toEqual([1, 2]),
  },
  {
    why: "a run-state event while the write's refresh is in flight stays over its older snapshot",
    run: async (s, f) => {
      await s.init();
      const own = f.hold('profiles_list');
      await s.setStatus([1], 4);
      await own.arrived;
      f.emit('profile-status', { id: 2, state: 'stopping' });
      await frame();
      own.release([{ ...profile(1), status_id: 4 }, profile(2)]);
      await settled();
    },
    expect: (s) => {
      expect(s.stateOf(2)).toBe('stopping');
      expect(s.profiles[0].status_id).toBe(4);
    },
  },
  {
    why: 'an edited proxy shows at once; a deleted one leaves and its profiles read direct',
    run: async (s, f) => {
      f.answer('profiles_list', [{ ...profile(1), proxy_id: 1 }, { ...profile(2), proxy_id: 2 }]);
      f.answer('proxies_list', [proxy(1), proxy(2)]);
      await s.refresh();
      const held = f.hold('proxies_list');
      await s.updateProxy(1, { name: 'edited' } as ProxyInput);
      expect(s.proxyById.get(1)?.name).toBe('edited');
      f.answer('proxies_list', [{ ...proxy(1), name: 'edited' }]);
      s.proxiesDeleted([2]);
      expect(s.profiles.map((p) => p.proxy_id)).toEqual([1, null]);
      held.release([proxy(1), proxy(2)]);
      await settled();
    },
    expect: (s) => {
      expect(ids(s.proxies)).toEqual([1]);
      expect(s.proxies[0].name).toBe('edited');
    },
  },
];

describe('writes and loads overlapping', () => {
  test.each(WRITE_RACES)('$why', async ({ run, expect: check }) => {
    await run(store, fake);
    check(store);
  });
});

test('refreshProfiles reads only the profiles and their tag links', async () => {
  await store.refresh();
  fake.answer('profiles_list', [profile(3), profile(1), profile(2)]).answer('profile_tags_all', [{ profile_id: 3, tag_id: 1 }]);
  await store.refreshProfiles({ proxies: [proxy(1), proxy(5)] });
  expect(ids(store.profiles)).toEqual([3, 1, 2]);
  expect(store.tagIdsOf(3)).toEqual([1]);
  expect(ids(store.proxies)).toEqual([1, 5]);
  for (const cmd of ['profiles_running', 'tags_list', 'proxies_list', 'proxy_usage']) expect(fake.callsOf(cmd)).toHaveLength(1);
});
