import { afterEach, describe, expect, test } from 'vitest';
import { api, ApiError, events, subscribe } from '../api';
import { Channel, invoke, onReconnect } from '../bridge';
import { fakeCore, type FakeCore } from './fakeCore';

let core: FakeCore;

afterEach(() => core?.uninstall());

describe('answers', () => {
  test('values and functions answer through the facade; arguments and answers cross as JSON', async () => {
    const row = { id: 1, name: 'a' };
    core = fakeCore({ proxies_list: [row], proxy_delete: (args: { id: number }) => ({ deleted: args.id }) }).install();

    const listed = await api.proxies();
    expect(listed).toEqual([row]);
    expect(listed[0]).not.toBe(row); // a test's later change to its table row cannot leak into a screen
    expect(await api.proxyDelete(5)).toEqual({ deleted: 5 });
    expect(core.calls).toEqual([
      { cmd: 'proxies_list', args: {} },
      { cmd: 'proxy_delete', args: { id: 5 } },
    ]);
    expect(core.callsOf('proxy_delete')).toEqual([{ cmd: 'proxy_delete', args: { id: 5 } }]);
  });

  test.each([
    { why: 'no answer set', set: () => {}, error: { code: 'internal', message: 'no fake answer for tags_list' } },
    { why: 'fail()', set: (c: FakeCore) => c.fail('tags_list', { code: 'db', message: 'boom' }), error: { code: 'db', message: 'boom' } },
    { why: 'a throwing answer', set: (c: FakeCore) => c.answer('tags_list', () => { throw { code: 'io', message: 'gone' }; }), error: { code: 'io', message: 'gone' } },
  ])('$why fails the call as the core would', async ({ set, error }) => {
    core = fakeCore().install();
    set(core);
    const failure = await api.tags().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect({ code: (failure as ApiError).code, message: (failure as ApiError).message }).toEqual(error);
  });

  test('fail with times fails only that many calls, then the answer holds again', async () => {
    core = fakeCore({ app_version: '0.3.0' }).install();
    core.fail('app_version', 'offline', { times: 2 });
    const outcomes = [];
    for (let i = 0; i < 3; i++) outcomes.push(await invoke('app_version').catch((e: unknown) => `failed: ${e}`));
    expect(outcomes).toEqual(['failed: offline', 'failed: offline', '0.3.0']);
  });
});

describe('held calls', () => {
  test('a held call waits, counts as in flight, and answers as released; the next call is not held', async () => {
    core = fakeCore({ mcp_status: [] }).install();
    const held = core.hold('mcp_status');
    const first = api.mcpStatus();
    await held.arrived;
    expect(core.inFlight('mcp_status')).toBe(1);
    expect(await api.mcpStatus()).toEqual([]);
    held.release([{ id: 2 }]);
    expect(await first).toEqual([{ id: 2 }]);
    expect(core.inFlight('mcp_status')).toBe(0);
  });

  test('release without a value answers from the table; fail rejects', async () => {
    core = fakeCore({ mcp_status: [{ id: 7 }] }).install();
    const a = core.hold('mcp_status');
    const b = core.hold('mcp_status');
    const first = api.mcpStatus();
    const second = api.mcpStatus().catch((e: ApiError) => e.message);
    await Promise.all([a.arrived, b.arrived]);
    b.fail({ code: 'internal', message: 'late' });
    a.release();
    expect(await first).toEqual([{ id: 7 }]);
    expect(await second).toBe('late');
  });
});

describe('events, channels and reconnects', () => {
  test('emit reaches every subscriber of the event until it unsubscribes', async () => {
    core = fakeCore().install();
    const seen: unknown[] = [];
    const stop = subscribe(events.profileStatus, (p) => seen.push(p));
    await expect.poll(() => core.listenerCount('profile-status')).toBe(1);
    expect(core.emit('profile-status', { id: 1, status: 'running' })).toBe(1);
    expect(core.emit('proxy-check-update', { id: 1 })).toBe(0);
    stop();
    await expect.poll(() => core.listenerCount('profile-status')).toBe(0);
    core.emit('profile-status', { id: 1, status: 'idle' });
    expect(seen).toEqual([{ id: 1, status: 'running' }]);
  });

  test('a channel travels as its id and gets its messages in index order', async () => {
    core = fakeCore({ 'plugin:updater|download_and_install': null }).install();
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    await invoke('plugin:updater|download_and_install', { rid: 3, onEvent: channel });
    expect(core.callsOf('plugin:updater|download_and_install')[0].args).toEqual({ rid: 3, onEvent: channel.id });
    expect(core.channels).toEqual([channel]);

    core.sendToChannel(channel, 'first');
    core.sendToChannel(channel.id, 'third', 2); // overtakes the second: held back until it arrives
    expect(got).toEqual(['first']);
    core.sendToChannel(channel, 'second', 1);
    expect(got).toEqual(['first', 'second', 'third']);
  });

  test('reconnect runs the registered reconnect handlers', () => {
    core = fakeCore().install();
    let runs = 0;
    const stop = onReconnect(() => runs++);
    core.reconnect();
    stop();
    core.reconnect();
    expect(runs).toBe(1);
  });
});
