// Small things of the two tables: the drag handle's focus ring, the Proxies Host cell's hint and
// an empty table without a sideways scroll bar.

import '../../app.css';
import { afterEach, beforeAll, expect, test } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import { profile, proxy } from '$lib/testing/records';
import { profilesCore } from './profiles/testing/core';
import ProfilesFixture from './profiles/testing/ProfilesFixture.svelte';
import ProxiesScreen from './proxies/testing/ProxiesScreen.fixture.svelte';

let core: FakeCore;
beforeAll(() => document.documentElement.classList.add('dark'));
afterEach(() => core?.uninstall());

test("the drag handle shows the app's focus ring, not the engine's outline", async () => {
  core = profilesCore({ profiles: [profile(1, { name: 'alpha' }), profile(2, { name: 'beta' })] }).install();
  render(ProfilesFixture, { store: new ProfileStore() });
  await page.getByRole('checkbox', { name: 'Select beta' }).click();
  await userEvent.keyboard('{Shift>}{Tab}{/Shift}');
  const handle = document.querySelector('[data-row-id="2"] [aria-label="Drag to reorder"]')!;
  await expect.poll(() => document.activeElement).toBe(handle);
  const ring = getComputedStyle(document.documentElement).getPropertyValue('--ring').trim();
  const probe = document.createElement('span');
  probe.style.color = ring;
  document.body.append(probe);
  const style = getComputedStyle(handle);
  expect(style.outlineStyle).toBe('none');
  expect(style.boxShadow).toContain(getComputedStyle(probe).color);
  probe.remove();
});

test('the Proxies Host cell, cut in the middle, gives the whole host and port as its hint', async () => {
  await page.viewport(1280, 800);
  const host = `${'very-long-subdomain-'.repeat(4)}proxy.example.test`;
  core = profilesCore({ proxies: [proxy(1, { name: 'long', host, port: 8080 })] }).install();
  render(ProxiesScreen);
  const cell = page.getByRole('button', { name: /8080/ }).filter({ hasText: 'very-long' });
  // The keyboard's focus builds the cell's copy button and opens its tooltip.
  await page.getByRole('checkbox', { name: 'Select long' }).click();
  await userEvent.keyboard('{Tab}{Tab}');
  await expect.poll(() => document.activeElement?.textContent).toContain('very-long');
  await expect.poll(() => document.querySelector('[data-slot="tooltip-content"]')?.textContent).toContain(`${host}:8080`);
});

test.each(['Profiles', 'Proxies'])('an empty %s table has no sideways scroll bar', async (screen) => {
  await page.viewport(800, 600);
  core = profilesCore().install();
  if (screen === 'Proxies') render(ProxiesScreen);
  else render(ProfilesFixture, { store: new ProfileStore() });
  const empty = screen === 'Proxies' ? 'No proxies yet. Add one or import a list.' : 'No profiles yet. Create your first one.';
  await expect.poll(() => document.body.textContent).toContain(empty);
  const scroller = page.getByTestId('table-scroll').element();
  expect(scroller.scrollWidth).toBeLessThanOrEqual(scroller.clientWidth);
});
