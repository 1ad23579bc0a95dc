import '../../../app.css';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { EngineInstall } from '$lib/stores/engine.svelte';
import { fakeCore, type FakeCore } from '$lib/testing/fakeCore';
import EngineBanner from './testing/EngineBanner.fixture.svelte';
import { eventually } from '$lib/testing/eventually';

const missing = { found: false, path: null, variable: 'ENGINE_BINARY_PATH' };
let core: FakeCore;

beforeEach(() => {
  core = fakeCore({ engine_ensure: { found: true, path: '/e', variable: 'ENGINE_BINARY_PATH' } }).install();
});
afterEach(() => core.uninstall());

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
const bar = () => document.querySelector<HTMLElement>('[data-testid="engine-bar"]')!;
const progress = (stage: string, downloaded: number, total: number) =>
  core.emit('engine-progress', { stage, downloaded, total });

describe('engine banner', () => {
  test('hidden while the engine is found; names the variable the engine reads', async () => {
    const install = new EngineInstall();
    const shown = await render(EngineBanner, { binary: { ...missing, found: true }, install });
    expect(document.querySelector('[data-slot="engine-banner"]')).toBeNull();
    await shown.rerender({ binary: missing });
    await expect.element(page.getByText('Browser engine not installed')).toBeVisible();
    expect(document.querySelector('[data-slot="engine-banner"] code')?.textContent).toBe('ENGINE_BINARY_PATH');
    expect(document.querySelector('[data-slot="engine-banner"]')?.textContent).toContain('(~140\u00a0MB)');
  });

  test('an install: pulsing bar at once, stages and amounts, then the refresh', async () => {
    const install = new EngineInstall();
    const held = core.hold('engine_ensure');
    const refreshed = vi.fn();
    render(EngineBanner, { binary: missing, install, oninstalled: refreshed });
    await page.getByRole('button', { name: 'Download engine' }).click();
    await held.arrived;
    await expect.element(page.getByText('Downloading engine')).toBeVisible();
    expect(bar().style.width).toBe('100%');
    expect(bar().classList).toContain('animate-pulse');

    // Several events in one frame: the last one is drawn.
    progress('downloading', 1_048_576, 146_800_640);
    progress('downloading', 52_428_800, 146_800_640);
    await frame();
    await expect.element(page.getByText('50.0 MB / 140.0 MB')).toBeVisible();
    expect(bar().style.width).toBe('36%');
    expect(bar().classList).not.toContain('animate-pulse');

    progress('unpacking-something', 0, 0);
    await frame();
    await expect.element(page.getByText('Working')).toBeVisible();
    expect(document.body.textContent).not.toContain(' MB /');

    held.release();
    await eventually(() => expect(refreshed).toHaveBeenCalledOnce());
    await expect.element(page.getByRole('button', { name: 'Download engine' })).toBeVisible();
    expect(core.listenerCount('engine-progress')).toBe(0);
  });

  test('a failed install shows its message beside the button until the next attempt', async () => {
    const install = new EngineInstall();
    core.fail('engine_ensure', { code: 'internal', message: 'checksum mismatch' }, { times: 1 });
    const refreshed = vi.fn();
    render(EngineBanner, { binary: missing, install, oninstalled: refreshed });
    await page.getByRole('button', { name: 'Download engine' }).click();
    await expect.element(page.getByText('checksum mismatch')).toBeVisible();
    expect(refreshed).not.toHaveBeenCalled();

    const held = core.hold('engine_ensure');
    await page.getByRole('button', { name: 'Download engine' }).click();
    await held.arrived;
    expect(document.body.textContent).not.toContain('checksum mismatch');
    held.release();
    await eventually(() => expect(refreshed).toHaveBeenCalledOnce());
  });

  test('a banner mounted during an install shows its progress; its click starts no second install', async () => {
    const install = new EngineInstall();
    const held = core.hold('engine_ensure');
    const first = await render(EngineBanner, { binary: missing, install });
    await page.getByRole('button', { name: 'Download engine' }).click();
    await held.arrived;
    // Two quick clicks never reach a second install either.
    void install.install();
    await first.unmount();

    progress('verifying', 10, 10);
    await frame();
    render(EngineBanner, { binary: missing, install });
    await expect.element(page.getByText('Verifying checksum')).toBeVisible();
    expect(bar().style.width).toBe('100%');
    void install.install();
    held.release();
    await eventually(() => expect(install.downloading).toBe(false));
    expect(core.callsOf('engine_ensure')).toHaveLength(1);
  });
});
