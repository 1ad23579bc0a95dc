// Both tables in a window-sized column: the document no taller than the window, every column
// reachable by the table's own scroller with its scrollbar drawn, each column's header over its
// cells, a focused row control never under the sticky header, headers that keep their words, and
// the Proxies host with its port.

import '../../app.css';
import { afterEach, describe, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { tick } from 'svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { profilesCore } from '$lib/screens/profiles/testing/core';
import ProfilesFixture from '$lib/screens/profiles/testing/ProfilesFixture.svelte';
import { profile, proxy, tag } from '$lib/testing/records';
import ProxiesFixture from '$lib/screens/proxies/testing/ProxiesScreen.fixture.svelte';
import { eventually } from '$lib/testing/eventually';

const COUNT = 60;
let core: FakeCore | undefined;
afterEach(() => {
  core?.uninstall();
  core = undefined;
  localStorage.clear();
});

const SCREENS = {
  profiles: {
    lastControl: 'More actions',
    stateKey: 'duradavuzida:profile-sort',
    hide: 'platform',
    columns: 11,
    async mount(height: number) {
      core = profilesCore({
        profiles: Array.from({ length: COUNT }, (_v, i) =>
          profile(i + 1, { name: `profile ${i + 1}`, notes: 'a note long enough to fill its column', timezone: 'Europe/Berlin' }),
        ),
        tags: [tag(1, 'warm')],
        links: [{ profile_id: 1, tag_id: 1 }],
      }).install();
      const store = new ProfileStore();
      render(ProfilesFixture, { store, height });
      await eventually(() => expect(store.loaded).toBe(true));
    },
  },
  proxies: {
    lastControl: 'Delete proxy',
    stateKey: 'duradavuzida:proxy-view',
    // A column that grows: the name then takes its share.
    hide: 'host',
    columns: 8,
    async mount() {
      core = profilesCore({
        proxies: Array.from({ length: COUNT }, (_v, i) =>
          proxy(i + 1, { name: `proxy ${i + 1}`, host: `exit-${i + 1}.a-rather-long-pool-name.example.net`, port: 31280 + i }),
        ),
      }).install();
      render(ProxiesFixture);
      await eventually(() => expect(document.querySelectorAll('[data-testid="proxy-table"] tbody [role="row"]').length).toBe(50));
    },
  },
};

const scrollBox = () => document.querySelector<HTMLElement>('[data-testid="table-scroll"]')!;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

describe.each(Object.entries(SCREENS))('the %s table', (_name, screen) => {
  test.each([
    [1024, 700],
    [1440, 900],
  ])('at %i×%i px every column is reachable inside the table box', async (width, height) => {
    await page.viewport(width, height);
    await screen.mount(height - 60);
    await tick();
    await frame();
    expect(document.documentElement.scrollHeight).toBeLessThanOrEqual(innerHeight);

    const box = scrollBox();
    expect(box.scrollWidth).toBeGreaterThan(box.clientWidth);
    box.scrollLeft = box.scrollWidth;
    await frame();
    const right = box.getBoundingClientRect().right;
    const last = box.querySelector<HTMLElement>(`[aria-label="${screen.lastControl}"]`)!;
    expect(last.getBoundingClientRect().right).toBeLessThanOrEqual(right);
    expect(last.getBoundingClientRect().left).toBeGreaterThan(box.getBoundingClientRect().left);
  });

  test.each([
    [1024, 700, false],
    [1440, 900, false],
    [1024, 700, true],
    [1440, 900, true],
  ])('at %i×%i px (a column hidden: %s) each header stands over its cells', async (width, height, hiding) => {
    if (hiding) localStorage.setItem(screen.stateKey, JSON.stringify({ columnVisibility: { [screen.hide]: false } }));
    await page.viewport(width, height);
    await screen.mount(height - 60);
    const box = scrollBox();
    const drawn = () => [...box.querySelectorAll<HTMLElement>('tbody > tr:not([aria-hidden])')];
    await eventually(() => expect(drawn().length).toBeGreaterThan(4));
    await frame();
    const heads = [...box.querySelectorAll<HTMLElement>('thead th')].map((h) => h.getBoundingClientRect());
    const rows = drawn().slice(0, 5);
    expect(heads.length).toBe(screen.columns - (hiding ? 1 : 0));
    for (const row of rows) {
      const cells = [...row.querySelectorAll<HTMLElement>(':scope > td')].map((c) => c.getBoundingClientRect());
      expect(cells.length).toBe(heads.length);
      cells.forEach((cell, i) => {
        expect(cell.left, `column ${i} left`).toBeCloseTo(heads[i].left, 1);
        expect(cell.width, `column ${i} width`).toBeCloseTo(heads[i].width, 1);
      });
    }
  });

  test('a row control focused under the sticky header comes to rest below it', async () => {
    await page.viewport(1440, 900);
    await screen.mount(840);
    await frame();
    const box = scrollBox();
    const header = box.querySelector('thead')!;
    box.scrollTop = 300;
    await frame();
    const headerBottom = header.getBoundingClientRect().bottom;
    const hidden = [...box.querySelectorAll<HTMLElement>('tbody tr [aria-label^="Select "]')].find((el) => {
      const r = el.getBoundingClientRect();
      return r.top < headerBottom && r.bottom > box.getBoundingClientRect().top;
    })!;
    expect(hidden).toBeDefined();
    hidden.focus();
    await frame();
    expect(hidden.getBoundingClientRect().top).toBeGreaterThanOrEqual(header.getBoundingClientRect().bottom);
  });

  test('at 1200 px every header keeps its whole word', async () => {
    await page.viewport(1200, 720);
    await screen.mount(660);
    await frame();
    const heads = [...scrollBox().querySelectorAll<HTMLElement>('thead button[aria-label^="Sort by "]')];
    expect(heads.length).toBeGreaterThan(4);
    for (const button of heads) {
      const cell = button.closest('th')!;
      expect(button.scrollWidth, button.textContent!).toBeLessThanOrEqual(button.clientWidth + 1);
      expect(cell.getBoundingClientRect().width, button.textContent!).toBeGreaterThanOrEqual(button.getBoundingClientRect().width);
    }
  });
});

test('the Proxies host column shows the port beside a host too long for it', async () => {
  await page.viewport(1024, 700);
  await SCREENS.proxies.mount();
  await frame();
  const cell = [...document.querySelectorAll<HTMLElement>('[data-testid="proxy-table"] tbody [role="cell"]')].find((c) =>
    c.textContent?.includes(':31280'),
  )!;
  const port = [...cell.querySelectorAll('span')].find((s) => s.textContent === ':31280')!;
  expect(port.getBoundingClientRect().width).toBeGreaterThan(0);
  expect(port.getBoundingClientRect().right).toBeLessThanOrEqual(cell.getBoundingClientRect().right);
});
