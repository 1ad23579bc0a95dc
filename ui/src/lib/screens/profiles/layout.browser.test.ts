import '../../../app.css';
import { afterEach, describe, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { ProfileStore } from '$lib/stores/profileStore.svelte';
import type { FakeCore } from '$lib/testing/fakeCore';
import ActionsFixture from './actions/testing/ActionsFixture.svelte';
import DialogsFixture from './actions/testing/DialogsFixture.svelte';
import { localFailure } from '$lib/proxyCheck';
import { dialogEscapes } from '$lib/testing/dialogBoxes.js';
import { profilesCore } from './testing/core';
import Editor from './editor/testing/Editor.fixture.svelte';
import { profile, proxy, status, tag } from '$lib/testing/records';

let core: FakeCore;
afterEach(() => core?.uninstall());

const box = (el: Element | null) => el!.getBoundingClientRect();

test.each([1280, 1024, 900])('at %i px the tag chips end before the Status pill', async (width) => {
  await page.viewport(width, 800);
  core = profilesCore({
    profiles: [profile(1, { name: 'tagged', status_id: 4 })],
    statuses: [status(4, 'in review')],
    tags: [1, 2, 3, 4, 5].map((i) => tag(i, `a long tag name number ${i}`)),
    links: [1, 2, 3, 4, 5].map((i) => ({ profile_id: 1, tag_id: i })),
  }).install();
  const store = new ProfileStore();
  render(ActionsFixture, { store });
  await expect.element(page.getByText('+2')).toBeVisible();
  const pill = box(document.querySelector('[data-row-id="1"] [data-column="status"]'));
  const chips = document.querySelectorAll('[data-row-id="1"] [data-testid="tags"] > *');
  expect(chips.length).toBe(4);
  for (const chip of chips) expect(box(chip).right).toBeLessThanOrEqual(pill.left);
});

test.each([
  [1280, 800],
  [900, 700],
  [720, 640],
])('at %i×%i the editor keeps the proxy row\'s buttons inside its column with a rotating proxy', async (width, height) => {
  await page.viewport(width, height);
  const px = proxy(7, { name: 'a residential pool with a rather long name', rotate_url: 'http://127.0.0.1:9/r' });
  core = profilesCore({ profiles: [profile(1, { proxy_id: 7 })], proxies: [px] }).install();
  core.answer('preview_languages', null).answer('profile_cookies_count', 0).answer('check_proxy', { ok: false, message: 'down' });
  const store = new ProfileStore();
  await store.refresh();
  render(Editor, { store, profile: store.profiles[0] });
  const dialog = page.getByRole('dialog');
  await expect.element(dialog.getByRole('button', { name: 'Rotate IP' })).toBeVisible();
  const column = box(document.querySelector('[role="dialog"] section[aria-label="Connection & engine"]'));
  const newButton = box(dialog.getByRole('button', { name: 'New', exact: true }).element());
  expect(newButton.right).toBeLessThanOrEqual(column.right);
});

// A proxy whose name and address are 120 characters each, with a rotation link, chosen by a profile
// whose name is one word of 120 characters.
const pad = (text: string, to: number) => text + 'x'.repeat(to - text.length);
const longProxy = proxy(18, {
  name: pad('Residential PL #18 ', 120),
  scheme: 'http',
  host: pad('se-pl-residential-pool-18-', 120 - 'http://'.length - '.provider.test:10018'.length) + '.provider.test',
  port: 10018,
  rotate_url: 'http://127.0.0.1:9/rotate',
});
const longNamed = profile(1, { name: pad('account-', 120), proxy_id: 18 });
const failedCheck = localFailure(`request failed through proxy: Could not resolve proxy: ${longProxy.host}`);
const EDITOR_TRIGGER = 'section[aria-label="Connection & engine"] [data-slot="popover-trigger"]';

describe.each([
  { list: 'closed', opened: false },
  { list: 'open', opened: true },
])('at 1200×720 with a proxy of a long name and address, list $list', ({ opened }) => {
  // A failed check of the proxy shows its long message under the row, then the list opens when asked to.
  async function checkAndOpen(trigger: string) {
    await page.getByRole('button', { name: 'Check proxy' }).click();
    await expect.element(page.getByTitle(/^request failed through proxy/)).toBeVisible();
    if (!opened) return;
    await page.elementLocator(document.querySelector(trigger)!).click();
    await expect.element(page.getByRole('listbox')).toBeVisible();
  }

  test('the change-proxy dialog keeps its title, its picker row and its buttons inside', async () => {
    await page.viewport(1200, 720);
    core = profilesCore({ profiles: [longNamed], proxies: [longProxy] }).install();
    core.answer('check_proxy', failedCheck);
    const store = new ProfileStore();
    await store.refresh();
    render(DialogsFixture, { store, dialog: 'proxy', targets: [store.profiles[0]] });
    await expect.element(page.getByRole('button', { name: 'Rotate IP' })).toBeVisible();
    await checkAndOpen('#change-proxy');
    expect(dialogEscapes('#change-proxy', ['Check proxy', 'Rotate IP', 'New'], ['Cancel', 'Apply'])).toEqual([]);
  });

  test("the profile editor keeps its proxy row inside the dialog and its column", async () => {
    await page.viewport(1200, 720);
    core = profilesCore({ profiles: [longNamed], proxies: [longProxy] }).install();
    core.answer('preview_languages', null).answer('profile_cookies_count', 0).answer('check_proxy', failedCheck);
    const store = new ProfileStore();
    await store.refresh();
    render(Editor, { store, profile: store.profiles[0] });
    await expect.element(page.getByRole('button', { name: 'Rotate IP' })).toBeVisible();
    await checkAndOpen(EDITOR_TRIGGER);
    const escapes = dialogEscapes(
      EDITOR_TRIGGER,
      ['Check proxy', 'Rotate IP', 'New'],
      ['Cancel', 'Save profile'],
      'section[aria-label="Connection & engine"]',
    );
    expect(escapes).toEqual([]);
  });
});
