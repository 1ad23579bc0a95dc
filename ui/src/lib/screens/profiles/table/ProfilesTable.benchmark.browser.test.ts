// The Profiles table with 10,000 profiles and 200 rows a page: a refresh until
// the rows on screen show the new data, scrolling sorted (virtualised rows) and
// in manual order (every row of the page drawn), and a burst of run-state
// events. Figures are printed, never asserted: the machines that run CI vary. Beside the times on the
// wall, each part prints the browser's own counts of its layouts and its time in layout, style and
// script, which a busy machine stretches but does not hide.

import '../../../../app.css';
import { expect, test } from 'vitest';
import { cdp } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import type { ProfilesScreen } from './screen.svelte';
import { profilesCore } from '../testing/core';
import ProfilesFixture from '../testing/ProfilesFixture.svelte';
import { profile, proxy, status, tag } from '$lib/testing/records';

// The suite runs the short form; VITE_PROFILES_BENCH_FULL=1 scrolls longer.
const FULL = import.meta.env.VITE_PROFILES_BENCH_FULL === '1';
const COUNT = 10_000;
const REFRESHES = 5;
const SCROLL_FRAMES = FULL ? 240 : 40;
const WHEEL_STEP = 150;

let core: FakeCore;
let store: ProfileStore;
let screen: ProfilesScreen;
const figures: string[] = [];

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const ms = (x: number) => `${x.toFixed(1)} ms`;

function generation(round: number) {
  return Array.from({ length: COUNT }, (_v, i) =>
    profile(i + 1, {
      name: `profile ${i + 1} r${round}`,
      proxy_id: (i % 20) + 1,
      status_id: (i % 3) + 1,
      notes: i % 4 === 0 ? `note ${i}` : null,
      timezone: i % 2 === 0 ? 'Europe/Berlin' : null,
      account_token: i % 5 === 0 ? 'token' : null,
    }),
  );
}

async function mount() {
  localStorage.clear();
  core = profilesCore({
    profiles: generation(0),
    proxies: Array.from({ length: 20 }, (_v, i) => proxy(i + 1)),
    statuses: [status(1, 'Warm'), status(2, 'Ready'), status(3, 'Banned')],
    tags: [tag(1, 'vip'), tag(2, 'eu')],
    links: Array.from({ length: COUNT / 2 }, (_v, i) => ({ profile_id: i * 2 + 1, tag_id: (i % 2) + 1 })),
  }).install();
  store = new ProfileStore();
  render(ProfilesFixture, { store, height: 800, onScreen: (s) => (screen = s) });
  while (!store.loaded) await frame();
  screen.setPageSize(200);
}

const firstShownName = () => document.querySelector('[data-row-id] [data-column="name"] button')?.textContent ?? '';

async function refreshes() {
  const times: number[] = [];
  const written: number[] = [];
  for (let round = 1; round <= REFRESHES; round++) {
    const list = generation(round);
    core.answer('profiles_list', list);
    // The fake core hands its answer over as JSON, writing the text in the page: the real core writes
    // it on its own side, and the page only reads it. The writing is timed apart, not taken off.
    const w0 = performance.now();
    void JSON.stringify(list);
    written.push(performance.now() - w0);
    const t0 = performance.now();
    void store.refresh();
    while (!firstShownName().endsWith(`r${round}`)) await frame();
    await frame();
    times.push(performance.now() - t0);
  }
  figures.push(
    `refresh to the first frame showing it: median ${ms(median(times))} of ${REFRESHES} (${times.map(ms).join(', ')}); ` +
      `of which the fake core writing the list as JSON, which the real core does outside the page: median ${ms(median(written))}`,
  );
  expect(times).toHaveLength(REFRESHES);
}

// Per frame, two figures, from two passes. On the wall: from the frame's start to the end of a
// forced layout, which covers the scroll handlers, the redraw they cause, style and layout, and also
// any wait for the frame before it to be drawn. Counted: the browser's own script, style and layout
// time from the scroll step to the end of that layout, which leaves the waits out; asking the browser
// between frames spaces them out, so that pass times no frames.
async function scrollThrough(label: string) {
  const scroller = document.querySelector('[data-testid="table-scroll"]') as HTMLElement;
  const pageFrames = Math.ceil((scroller.scrollHeight - scroller.clientHeight) / WHEEL_STEP);
  // A wheel's step a frame, down the page and back up from its end.
  const step = (i: number) => (scroller.scrollTop += Math.floor(i / pageFrames) % 2 === 0 ? WHEEL_STEP : -WHEEL_STEP);
  const top = async () => {
    scroller.scrollTop = 0;
    await frame();
    await frame();
  };

  await top();
  const work: number[] = [];
  const gaps: number[] = [];
  let last = await frame();
  for (let i = 0; i < SCROLL_FRAMES; i++) {
    step(i);
    const start = await frame();
    void scroller.offsetHeight;
    work.push(performance.now() - start);
    gaps.push(start - last);
    last = start;
  }

  await top();
  await cdp().send('Performance.enable');
  const counted: number[] = [];
  for (let i = 0; i < SCROLL_FRAMES; i++) {
    const before = await metrics();
    step(i);
    await frame();
    void scroller.offsetHeight;
    counted.push(busy(await metrics()) - busy(before));
  }
  figures.push(
    `scroll, ${label}: script + style + layout per frame as the browser counts it p95 ${ms(p95(counted))}; ` +
      `on the wall from the frame's start p95 ${ms(p95(work))}; longest frame ${ms(Math.max(...gaps))}`,
  );
  return work;
}

const busy = (m: Metrics) => (m.ScriptDuration + m.RecalcStyleDuration + m.LayoutDuration) * 1000;

async function scrollSorted() {
  screen.clickHeader('name', false);
  await frame();
  expect(document.querySelectorAll('[data-row-id]').length).toBeLessThan(200);
  expect((await scrollThrough('sorted, virtualised')).length).toBe(SCROLL_FRAMES);
}

async function scrollManual() {
  screen.clickHeader('name', false);
  screen.clickHeader('name', false);
  while (document.querySelectorAll('[data-row-id]').length < 200) await frame();
  expect((await scrollThrough('manual order, 200 rows with handles')).length).toBe(SCROLL_FRAMES);
}

async function statusBurst() {
  const long: number[] = [];
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) long.push(entry.duration);
  });
  observer.observe({ type: 'longtask' });
  await frame();
  const t0 = performance.now();
  for (let i = 0; i < 200; i++) core.emit('profile-status', { id: (i % 200) + 1, state: i % 2 ? 'running' : 'starting' });
  await frame();
  const applied = performance.now() - t0;
  await frame();
  observer.disconnect();
  figures.push(
    `200 status events: to the next frame ${ms(applied)}, longest task ${long.length ? ms(Math.max(...long)) : 'none over 50 ms'}`,
  );
  expect(store.runningCount).toBeGreaterThan(0);
}

type Metrics = Record<string, number>;

async function metrics(): Promise<Metrics> {
  const answer = (await cdp().send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
  return Object.fromEntries(answer.metrics.map((m) => [m.name, m.value]));
}

// Runs `part` and adds the browser's counts for it to the figures.
async function counted(label: string, part: () => Promise<void>) {
  await cdp().send('Performance.enable');
  const before = await metrics();
  await part();
  const after = await metrics();
  const spent = (name: string) => ms((after[name] - before[name]) * 1000);
  figures.push(
    `  ${label}: ${after.LayoutCount - before.LayoutCount} layouts; layout ${spent('LayoutDuration')}, ` +
      `style ${spent('RecalcStyleDuration')}, script ${spent('ScriptDuration')}`,
  );
}

// Its frames stretch with the machine's load: 80 s beside a build here, three times that in a CI run
// beside the end-to-end suites. The bound is for a hang, not for a slow machine.
test('refresh, scrolling and a burst of run states with 10,000 profiles', { timeout: 600_000 }, async () => {
  await mount();
  try {
    await counted('5 refreshes', refreshes);
    await counted('sorted scroll', scrollSorted);
    await counted('manual scroll', scrollManual);
    await counted('status burst', statusBurst);
  } finally {
    core.uninstall();
    console.log(`Profiles table, ${COUNT} profiles, 200 a page:\n  ${figures.join('\n  ')}`);
  }
});
