import '../../../app.css';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { page } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { McpPreflight, McpProfileStatus } from '$lib/bindings';
import { fakeCore, type FakeCore } from '$lib/testing/fakeCore';
import ScreenFixture from '$lib/testing/ScreenFixture.svelte';
import { dismissToasts, shownToasts, toastTitles } from '$lib/testing/toasts';
import McpPage from './McpPage.svelte';

const SOURCE = "/home/a b/it's";
const PREFLIGHT: McpPreflight = {
  enabled: true,
  uvx: false,
  claude: true,
  desktop_config: false,
  src: SOURCE,
  api_base: 'http://127.0.0.1:50325',
};
const PROFILES: McpProfileStatus[] = [
  { id: 1, name: 'Ads one', proxy_url: null, has_token: true, token_age_secs: 5, running: true },
  { id: 2, name: 'Ads two', proxy_url: 'http://bob:hunter2@127.0.0.1:8080', has_token: false, token_age_secs: null, running: false },
];

let core: FakeCore;
afterEach(async () => {
  core?.uninstall();
  vi.restoreAllMocks();
  await dismissToasts();
});

async function mount(preflight: Partial<McpPreflight> = {}) {
  core = fakeCore({ mcp_preflight: { ...PREFLIGHT, ...preflight }, mcp_status: PROFILES, mcp_set_enabled: null }).install();
  return render(ScreenFixture, { screen: McpPage });
}

const body = () => document.body.textContent ?? '';
const loaded = () => expect.poll(() => document.querySelectorAll('[data-testid="mcp-profile"]').length).toBe(2);
const switchEl = () => page.getByRole('switch', { name: 'Vorne Ads Server' });
const configure = () => page.getByRole('button', { name: 'Configure Claude' });
// Only the open tab's blocks are shown.
const shownBlocks = () => [...document.querySelectorAll<HTMLElement>('[data-testid="copy-block"]')].filter((b) => b.checkVisibility());
const rows = () =>
  [...document.querySelectorAll('[data-testid="mcp-profile"]')].map((r) => r.textContent?.replace(/\s+/g, ' ').trim());

describe('what the screen shows', () => {
  test('before the first load: off, nothing found, no source, no profiles', async () => {
    core = fakeCore().install();
    const preflight = core.hold('mcp_preflight');
    core.hold('mcp_status');
    await render(ScreenFixture, { screen: McpPage });
    await preflight.arrived;
    for (const text of ['Disabled', 'Enable the server above first.', 'Wrapper source not found.', 'No MCP-enabled profiles.']) {
      expect(body()).toContain(text);
    }
    expect(document.querySelector('[data-testid="api-base"]')?.textContent?.trim()).toBe('—');
    expect([...document.querySelectorAll('[data-slot="badge"]')].map((b) => b.textContent)).toEqual(['Missing', 'Missing', 'Missing']);
    expect(document.querySelector('[data-testid="uv-warning"]')).toBeNull();
    expect(document.querySelector('header')?.textContent).toContain('MCP');
  });

  test('a load: the switch, the tools, the uv warning, the rows with the proxy password hidden', async () => {
    await mount();
    await loaded();
    expect(body()).toContain('Enabled');
    await expect.element(switchEl()).toHaveAttribute('aria-checked', 'true');
    expect(document.querySelector('[data-testid="api-base"]')?.textContent?.trim()).toBe(PREFLIGHT.api_base);
    expect(document.querySelector('[data-testid="uv-warning"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
      'uv is required to run the MCP server. Install it: curl -LsSf https://astral.sh/uv/install.sh | sh (or brew install uv).',
    );
    expect(rows()).toEqual(['Ads one direct Running Token', 'Ads two http://bob:***@127.0.0.1:8080 Stopped No token']);
    expect(body()).not.toContain('hunter2');
  });

  test('each tab copies its own block, quoted for the shell', async () => {
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue();
    await mount();
    await loaded();
    const quoted = `'/home/a b/it'\\''s'`;
    const blocks = () => shownBlocks().map((b) => b.textContent);
    expect(blocks()).toEqual([`claude mcp add vorne-ads-mcp -- uvx --from ${quoted} --with socksio vorne-ads-mcp`]);
    await page.getByText('claude mcp add').click();
    expect(writeText).toHaveBeenLastCalledWith(blocks()[0]);

    await page.getByRole('tab', { name: 'Cursor & others' }).click();
    await expect.poll(() => blocks().length).toBe(2);
    expect(blocks()[0]).toBe(`uvx --from ${quoted} --with socksio vorne-ads-mcp`);
    expect(JSON.parse(blocks()[1] ?? '').mcpServers['vorne-ads-mcp'].args[1]).toBe(SOURCE);
  });

  test('with the switch off the lower cards are dimmed and Configure is disabled; copying still works', async () => {
    await mount({ enabled: false, claude: true, desktop_config: true });
    await loaded();
    for (const card of ['connect-card', 'profiles-card']) {
      expect(document.querySelector(`[data-testid="${card}"]`)?.classList.contains('opacity-60')).toBe(true);
    }
    await expect.element(configure()).toBeDisabled();
    await page.getByRole('tab', { name: 'Claude Desktop' }).click();
    await expect.element(configure()).toBeDisabled();
    expect(shownBlocks()).toHaveLength(1);
  });
});

describe('the switch', () => {
  test('a confirmed change says so and reloads', async () => {
    await mount();
    await loaded();
    core.answer('mcp_preflight', { ...PREFLIGHT, enabled: false });
    await switchEl().click();
    await expect.poll(toastTitles).toEqual(['Vorne Ads Server disabled']);
    expect(core.callsOf('mcp_set_enabled').map((c) => c.args)).toEqual([{ enabled: false }]);
    await expect.element(switchEl()).toHaveAttribute('aria-checked', 'false');
    expect(core.callsOf('mcp_preflight')).toHaveLength(2);
  });

  test('a refused change shows the error and the switch keeps the stored position', async () => {
    await mount();
    await loaded();
    core.fail('mcp_set_enabled', { code: 'io', message: 'cannot write mcp.json' });
    await switchEl().click();
    await expect.poll(() => shownToasts()).toEqual([{ type: 'error', title: 'cannot write mcp.json' }]);
    await expect.poll(() => core.callsOf('mcp_preflight').length).toBe(2);
    await expect.element(switchEl()).toHaveAttribute('aria-checked', 'true');
    await expect.element(switchEl()).toBeEnabled();
  });
});

const SETUP = { code_ok: false, code_error: null, desktop_ok: false, desktop_error: null, needs_restart: false, api_base: '' };

test.each([
  { why: 'Claude Code written', result: { code_ok: true }, toasts: [['success', 'Configured Claude Code']] },
  {
    why: 'Claude Desktop written, restart needed',
    result: { desktop_ok: true, needs_restart: true },
    toasts: [['success', 'Configured Claude — restart Claude Desktop to apply']],
  },
  {
    why: 'one client failed, the other written',
    result: { code_error: 'claude exited 1', desktop_ok: true, needs_restart: true },
    toasts: [
      ['success', 'Configured Claude — restart Claude Desktop to apply'],
      ['error', 'Claude Code: claude exited 1'],
    ],
  },
  {
    why: 'both failed',
    result: { code_error: 'a', desktop_error: 'b' },
    toasts: [
      ['error', 'Claude Desktop: b'],
      ['error', 'Claude Code: a'],
    ],
  },
  { why: 'nothing found', result: {}, toasts: [['error', 'Nothing to configure — Claude Code/Desktop not found']] },
])('Configure Claude: $why', async ({ result, toasts }) => {
  await mount({ claude: false, desktop_config: true });
  core.answer('mcp_setup', { ...SETUP, ...result });
  await loaded();
  await expect.element(configure()).toBeDisabled(); // no Claude Code on this machine
  await page.getByRole('tab', { name: 'Claude Desktop' }).click();
  await configure().click();
  await expect.poll(() => shownToasts().map((t) => [t.type, t.title])).toEqual(toasts);
  expect(core.callsOf('mcp_setup').map((c) => c.args)).toEqual([{ code: false, desktop: true }]);
  expect(core.callsOf('mcp_preflight')).toHaveLength(1); // no reload after configuring
});

describe('reloads on profile events', () => {
  test('one load at a time, at most one waiting; the last answer is what shows', async () => {
    await mount();
    await loaded();
    await expect.poll(() => core.listenerCount('profile-status')).toBe(1);
    const slow = core.hold('mcp_status');
    core.emit('profile-status', { id: 1, status: 'starting' });
    await slow.arrived;
    for (let i = 0; i < 5; i++) core.emit('profile-status', { id: 1, status: 'running' });
    await new Promise((r) => setTimeout(r, 50));
    expect(core.inFlight('mcp_status')).toBe(1);
    expect(core.callsOf('mcp_status')).toHaveLength(2);

    core.answer('mcp_status', [PROFILES[1]]);
    slow.release(PROFILES); // older than the load waiting behind it
    await expect.poll(() => core.callsOf('mcp_status').length).toBe(3);
    await expect.poll(rows).toEqual(['Ads two http://bob:***@127.0.0.1:8080 Stopped No token']);
    await new Promise((r) => setTimeout(r, 50));
    expect(core.callsOf('mcp_status')).toHaveLength(3);
  });

  test('a burst of failing loads shows one toast, and again only after a load succeeded', async () => {
    await mount();
    await loaded();
    await expect.poll(() => core.listenerCount('profile-status')).toBe(1);
    core.fail('mcp_status', 'database is locked');
    const burst = async () => {
      for (let i = 0; i < 20; i++) {
        core.emit('profile-status', { id: i, status: 'starting' });
        await new Promise((r) => setTimeout(r, 2));
      }
      await expect.poll(() => core.inFlight('mcp_status')).toBe(0);
      await new Promise((r) => setTimeout(r, 50));
    };
    const errors = () => shownToasts().filter((t) => t.type === 'error').length;
    await burst();
    expect(errors()).toBe(1);
    expect(core.callsOf('mcp_status').length).toBeGreaterThan(2);

    core.fail('mcp_status', 'database is locked', { times: 0 });
    const before = core.callsOf('mcp_status').length;
    core.emit('profile-status', { id: 1, status: 'running' });
    await expect.poll(() => core.callsOf('mcp_status').length > before && core.inFlight('mcp_status') === 0).toBe(true);
    core.fail('mcp_status', 'database is locked');
    await burst();
    expect(errors()).toBe(2);
  });

  test('the listener goes with the screen', async () => {
    const shown = await mount();
    await loaded();
    await expect.poll(() => core.listenerCount('profile-status')).toBe(1);
    await shown.unmount();
    await expect.poll(() => core.listenerCount('profile-status')).toBe(0);
  });
});
