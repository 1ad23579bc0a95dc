import '../../../app.css';
import { afterEach, describe, expect, test } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { checkOnStart } from '$lib/screens/layout/updateToast';
import { UpdaterStore } from '$lib/stores/updater.svelte';
import { fakeCore, type FakeAnswers, type FakeCore } from '$lib/testing/fakeCore';
import ScreenFixture from '$lib/testing/ScreenFixture.svelte';
import { dismissToasts, shownToasts, toastTitles } from '$lib/testing/toasts';
import SettingsPage from './SettingsPage.svelte';

const UPDATE = { rid: 9, currentVersion: '0.3.0', version: '0.3.1', date: null, body: 'Faster start\nFewer crashes', rawJson: {} };

let core: FakeCore;
afterEach(async () => {
  core?.uninstall();
  await dismissToasts();
});

async function mount(answers: FakeAnswers = {}, updater = new UpdaterStore()) {
  core = fakeCore({ 'plugin:app|version': '0.3.0', 'plugin:updater|check': null, ...answers }).install();
  await render(ScreenFixture, { screen: SettingsPage, updater });
  return updater;
}

const checkButton = () => page.getByRole('button', { name: 'Check for updates' });
const installButton = () => page.getByRole('button', { name: 'Download & Restart' });
const text = (testId: string) => document.querySelector(`[data-testid="${testId}"]`)?.textContent ?? null;
const barWidth = () => (document.querySelector('[data-slot="progress-indicator"]') as HTMLElement | null)?.style.width;

describe('the version and the manual check', () => {
  test('shows the running version and its title in the header; nothing offered says so twice', async () => {
    await mount();
    await expect.poll(() => text('current-version')).toBe('0.3.0');
    expect(document.querySelector('header')?.textContent).toContain('Settings');
    expect(document.body.textContent).not.toContain('Up to date.');

    await checkButton().click();
    await expect.poll(toastTitles).toEqual(["You're on the latest version."]);
    expect(shownToasts()[0].type).toBe('success');
    await expect.element(page.getByText('Up to date.')).toBeVisible();
    expect(core.callsOf('plugin:updater|check')[0].args).toEqual({});
  });

  test('an unreadable version shows a dash', async () => {
    core = fakeCore().install();
    core.fail('plugin:app|version', 'no version');
    await render(ScreenFixture, { screen: SettingsPage });
    await expect.poll(() => core.callsOf('plugin:app|version').length).toBe(1);
    expect(text('current-version')).toBe('—');
  });

  test('an offered update shows its version and both lines of its notes, markup as text', async () => {
    const body = 'line one\n<img src=x onerror="window.__hit=1">';
    await mount({ 'plugin:updater|check': { ...UPDATE, body } });
    await checkButton().click();
    await expect.element(page.getByText('v0.3.1 available')).toBeVisible();
    expect(text('update-notes')).toBe(body);
    expect((document.querySelector('[data-testid="update-notes"]') as HTMLElement).innerText.split('\n')).toEqual(
      body.split('\n'),
    );
    expect(document.querySelector('[data-testid="update-box"] img')).toBeNull();
    expect(toastTitles()).toEqual([]); // the box says it; no toast
  });

  test('a failed check after a successful one keeps "Up to date." and adds the error under the card', async () => {
    await mount();
    await checkButton().click();
    await expect.element(page.getByText('Up to date.')).toBeVisible();
    core.fail('plugin:updater|check', 'feed unreachable');
    await checkButton().click();
    await expect.poll(() => text('update-error')).toBe('feed unreachable');
    expect(document.body.textContent).toContain('Up to date.');
    expect(shownToasts().find((t) => t.type === 'error')?.title).toBe('feed unreachable');
  });

  test('the check button is disabled while a check runs', async () => {
    await mount();
    const held = core.hold('plugin:updater|check');
    await checkButton().click();
    await held.arrived;
    await expect.element(checkButton()).toBeDisabled();
    held.release(null);
    await expect.element(checkButton()).toBeEnabled();
  });
});

describe('download and install', () => {
  // Each step is a channel message and the text under the bar after it.
  test.each([
    {
      why: 'a known size of 1000 bytes in 250-byte chunks',
      steps: [
        [{ event: 'Started', data: { contentLength: 1000 } }, 'Downloading… 0%', '0%'],
        [{ event: 'Progress', data: { chunkLength: 250 } }, 'Downloading… 25%', '25%'],
        [{ event: 'Progress', data: { chunkLength: 250 } }, 'Downloading… 50%', '50%'],
        [{ event: 'Progress', data: { chunkLength: 250 } }, 'Downloading… 75%', '75%'],
        [{ event: 'Progress', data: { chunkLength: 250 } }, 'Downloading… 100%', '100%'],
        [{ event: 'Finished' }, 'Downloading… 100%', '100%'],
      ],
    },
    {
      why: 'an unknown size fills the bar without a percentage until the end',
      steps: [
        [{ event: 'Started', data: {} }, 'Downloading…', '100%'],
        [{ event: 'Progress', data: { chunkLength: 4096 } }, 'Downloading…', '100%'],
        [{ event: 'Finished' }, 'Downloading… 100%', '100%'],
      ],
    },
  ] as const)('$why', async ({ steps }) => {
    await mount({ 'plugin:updater|check': UPDATE, 'plugin:process|restart': null });
    await checkButton().click();
    const held = core.hold('plugin:updater|download_and_install');
    await installButton().click();
    await held.arrived;
    expect(core.callsOf('plugin:updater|download_and_install')[0].args).toEqual({ rid: 9, onEvent: core.channels[0].id });
    await expect.element(installButton()).toBeDisabled();
    await expect.element(checkButton()).toBeDisabled();
    await expect.poll(toastTitles).toEqual(['Downloading update…']);

    for (const [message, shown, width] of steps) {
      core.sendToChannel(core.channels[0], message);
      await expect.poll(() => text('download-text')).toBe(shown);
      expect(barWidth()).toBe(width);
    }
    held.release(null);
    await expect.poll(toastTitles).toEqual(['Update installed — restarting…']);
    expect(core.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  test('a failed install shows its text in the toast and under the card, and the button comes back', async () => {
    await mount({ 'plugin:updater|check': UPDATE });
    core.fail('plugin:updater|download_and_install', 'signature mismatch');
    await checkButton().click();
    await installButton().click();
    await expect.poll(() => shownToasts()).toEqual([{ type: 'error', title: 'signature mismatch' }]);
    expect(text('update-error')).toBe('signature mismatch');
    await expect.element(installButton()).toBeEnabled();
    expect(core.callsOf('plugin:process|restart')).toHaveLength(0);
  });
});

describe('the start-up check', () => {
  test('an unreachable feed raises no toast; the screen shows the failure under the card', async () => {
    const updater = await mount();
    core.fail('plugin:updater|check', 'error sending request');
    await checkOnStart(updater);
    await expect.poll(() => text('update-error')).toBe('error sending request');
    expect(shownToasts()).toEqual([]);
  });

  test('a found update stays offered in a toast with its notes; the screen shows the same update at once', async () => {
    const updater = await mount({ 'plugin:updater|check': UPDATE });
    await checkOnStart(updater);
    await expect
      .poll(shownToasts)
      .toEqual([{ type: 'default', title: 'Update available — v0.3.1', description: 'Faster start\nFewer crashes' }]);
    await expect.element(page.getByText('v0.3.1 available')).toBeVisible();
    expect(core.callsOf('plugin:updater|check')).toHaveLength(1);
  });

  test('long notes: the toast shows their first lines and closes; the screen shows them whole', async () => {
    const body = Array.from({ length: 12 }, (_, i) => `Change ${i + 1}`).join('\n');
    const updater = await mount({ 'plugin:updater|check': { ...UPDATE, body } });
    await checkOnStart(updater);
    await expect.poll(() => shownToasts()[0]?.description).toBe('Change 1\nChange 2\nChange 3…');
    expect(text('update-notes')).toBe(body);

    await page.getByRole('button', { name: 'Close toast' }).click();
    await expect.poll(shownToasts).toEqual([]);
    await expect.element(page.getByText('v0.3.1 available')).toBeVisible();
  });

  test('"Update" after a later check found nothing says so, and installs nothing', async () => {
    const updater = await mount({ 'plugin:updater|check': UPDATE });
    await checkOnStart(updater);
    await expect.element(page.getByRole('button', { name: 'Update', exact: true })).toBeVisible();
    core.answer('plugin:updater|check', null);
    await checkButton().click();
    await expect.element(page.getByText('Up to date.')).toBeVisible();

    await page.getByRole('button', { name: 'Update', exact: true }).click();
    await expect.poll(() => shownToasts().find((t) => t.type === 'error')?.title).toBe(
      'No update to install — check again in Settings.',
    );
    expect(toastTitles()).not.toContain('Update installed — restarting…');
    expect(core.callsOf('plugin:updater|download_and_install')).toHaveLength(0);
  });

  test('"Update" while the screen\'s install runs joins it: one download, one outcome', async () => {
    const updater = await mount({ 'plugin:updater|check': UPDATE, 'plugin:process|restart': null });
    await checkOnStart(updater);
    const held = core.hold('plugin:updater|download_and_install');
    await installButton().click();
    await held.arrived;
    await page.getByRole('button', { name: 'Update', exact: true }).click();
    held.fail('disk full');
    await expect.poll(() => shownToasts().filter((t) => t.title === 'disk full')).toHaveLength(2);
    expect(core.callsOf('plugin:updater|download_and_install')).toHaveLength(1);
  });
});
