// Run states against the screen's row pipeline: a burst of "profile-status" events is applied
// at once, in order, and a state change leaves the rows alone unless a state facet reads them.
import { afterEach, beforeEach, expect, test } from 'vitest';
import type { FakeCore } from '$lib/testing/fakeCore';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import { defaultFacets } from './facets';
import { ProfilesScreen } from './screen.svelte';
import { profilesCore } from '../testing/core';
import { profile } from '$lib/testing/records';

const COUNT = 1000;
let core: FakeCore;
let store: ProfileStore;
let screen: ProfilesScreen;
beforeEach(async () => {
  core = profilesCore({ profiles: Array.from({ length: COUNT }, (_v, i) => profile(i + 1)) }).install();
  store = new ProfileStore();
  await store.init();
  screen = new ProfilesScreen(store);
});
afterEach(() => {
  store.dispose();
  core.uninstall();
});

test('a burst of events is applied once, at the next frame, the last event of a profile winning', async () => {
  const before = store.states;
  for (let i = 0; i < 200; i++) core.emit('profile-status', { id: (i % 100) + 1, state: i < 100 ? 'starting' : 'running' });
  expect(store.states).toBe(before);
  // The events reach the store after this loop; on a busy machine its frame comes late.
  await expect.poll(() => store.runningCount, { timeout: 10000 }).toBe(100);
  expect(store.stateOf(1)).toBe('running');
  expect(store.stateOf(101)).toBe('idle');
});

test.each([
  { why: 'no facet reads states: rows, filtering, sorting and the page stay', facets: defaultFacets(), facetedStays: true },
  { why: 'a state facet filters again, from the same rows', facets: { ...defaultFacets(), states: ['running' as const] }, facetedStays: false },
])('a state change: $why', async ({ facets, facetedStays }) => {
  screen.setFacets(facets);
  screen.clickHeader('name', false);
  const [rows, faceted, sorted, page] = [screen.rows, screen.faceted, screen.sorted, screen.pageRows];
  core.emit('profile-status', { id: 3, state: 'running' });
  await expect.poll(() => store.stateOf(3), { timeout: 10000 }).toBe('running');
  // A derived value read again is the same object unless what it reads changed.
  expect(screen.rows).toBe(rows);
  expect(screen.faceted === faceted).toBe(facetedStays);
  if (facetedStays) {
    expect(screen.sorted).toBe(sorted);
    expect(screen.pageRows).toBe(page);
  } else {
    expect(screen.faceted.map((r) => r.id)).toEqual([3]);
  }
});
