import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { EventCallback, UnlistenFn } from './bridge';
import { invoke, listen, unlisten } from './bridge';
import { api, ApiError, errorText, events, subscribe, tracker, unwrap, UNKNOWN_ERROR_TEXT } from './api';

// A recording bridge: every invoke is kept with its arguments and answered as the test says.
vi.mock('./bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn() }));

const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);

beforeEach(() => {
  vi.resetAllMocks();
  invokeMock.mockResolvedValue('answer');
});

afterEach(() => {
  vi.useRealTimers();
});

const input = { name: 'p' } as never;
const proxyInput = { name: 'x', host: 'h', port: 1 } as never;

type Row = [method: keyof typeof api, args: unknown[], command: string, sent: Record<string, unknown>, form: 'W' | 'P'];

const FACADE: Row[] = [
  ['list', [], 'profiles_list', {}, 'W'],
  ['create', [input], 'profile_create', { input }, 'W'],
  ['update', [3, input], 'profile_update', { id: 3, input }, 'W'],
  ['setNotes', [3, null], 'profile_set_notes', { id: 3, notes: null }, 'W'],
  ['setGeoTimezone', [3, 'Europe/Kyiv'], 'profile_set_geo_timezone', { id: 3, timezone: 'Europe/Kyiv' }, 'W'],
  ['setLanguages', [3, 'uk-UA,uk'], 'profile_set_languages', { id: 3, languages: 'uk-UA,uk' }, 'W'],
  ['setProxy', [3, 8], 'profile_set_proxy', { id: 3, proxyId: 8 }, 'W'],
  ['setMcpEnabled', [3, true], 'profile_set_mcp_enabled', { id: 3, enabled: true }, 'W'],
  ['clone', [3, 2], 'profile_clone', { id: 3, count: 2 }, 'W'],
  ['reorder', [[2, 1]], 'profiles_reorder', { ids: [2, 1] }, 'W'],
  ['remove', [3], 'profile_delete', { id: 3 }, 'W'],
  ['removeMany', [[1, 2]], 'profile_delete_many', { ids: [1, 2] }, 'W'],
  ['statuses', [], 'statuses_list', {}, 'W'],
  ['tags', [], 'tags_list', {}, 'W'],
  ['tagCreate', ['ads', '#fff'], 'tag_create', { name: 'ads', color: '#fff' }, 'W'],
  ['tagUpdate', [4, 'ads', '#000'], 'tag_update', { id: 4, name: 'ads', color: '#000' }, 'W'],
  ['tagDelete', [4], 'tag_delete', { id: 4 }, 'W'],
  ['profileTags', [], 'profile_tags_all', {}, 'W'],
  ['addTags', [[1, 2], [7]], 'profiles_add_tags', { ids: [1, 2], tagIds: [7] }, 'W'],
  ['removeTags', [[1], [7, 8]], 'profiles_remove_tags', { ids: [1], tagIds: [7, 8] }, 'W'],
  ['setStatus', [[1, 2], null], 'profiles_set_status', { ids: [1, 2], statusId: null }, 'W'],
  ['setCookies', [3, '[]'], 'profile_set_cookies', { id: 3, json: '[]' }, 'W'],
  ['setOrigins', [3, '[]'], 'profile_set_origins', { id: 3, json: '[]' }, 'W'],
  ['importBatch', [[{ input }]], 'profiles_import', { items: [{ input }] }, 'W'],
  ['clearCookies', [3], 'profile_clear_cookies', { id: 3 }, 'W'],
  ['cookiesCount', [3], 'profile_cookies_count', { id: 3 }, 'W'],
  ['start', [3], 'profile_start', { id: 3 }, 'W'],
  ['stop', [3], 'profile_stop', { id: 3 }, 'W'],
  ['stopAll', [], 'stop_all', {}, 'W'],
  ['running', [], 'profiles_running', {}, 'W'],
  ['binaryStatus', [], 'binary_status', {}, 'P'],
  ['engineEnsure', [], 'engine_ensure', {}, 'W'],
  ['checkProxy', [proxyInput], 'check_proxy', { input: proxyInput }, 'W'],
  ['previewLanguages', ['UA', null], 'preview_languages', { countryCode: 'UA', locale: null }, 'P'],
  ['proxies', [], 'proxies_list', {}, 'W'],
  ['proxyCreate', [proxyInput], 'proxy_create', { input: proxyInput }, 'W'],
  ['proxyUpdate', [5, proxyInput], 'proxy_update', { id: 5, input: proxyInput }, 'W'],
  ['proxyDelete', [5], 'proxy_delete', { id: 5 }, 'W'],
  ['proxiesImport', [[proxyInput]], 'proxies_import', { inputs: [proxyInput] }, 'W'],
  ['proxyUsage', [], 'proxy_usage', {}, 'W'],
  ['proxyRotateIp', ['http://127.0.0.1/rotate'], 'proxy_rotate_ip', { url: 'http://127.0.0.1/rotate' }, 'W'],
  ['mcpPreflight', [], 'mcp_preflight', {}, 'P'],
  ['mcpSetEnabled', [false], 'mcp_set_enabled', { enabled: false }, 'W'],
  ['mcpSetup', [true, false], 'mcp_setup', { code: true, desktop: false }, 'P'],
  ['mcpStatus', [], 'mcp_status', {}, 'W'],
  ['appVersion', [], 'app_version', {}, 'P'],
  ['track', ['navigate', { route: '/' }], 'track', { name: 'navigate', props: '{"route":"/"}' }, 'P'],
];

function call(method: keyof typeof api, args: unknown[]): Promise<unknown> {
  return (api[method] as (...a: unknown[]) => Promise<unknown>)(...args);
}

describe('the facade', () => {
  test('binds every command of the core', () => {
    expect(FACADE).toHaveLength(47);
    expect(Object.keys(api).sort()).toEqual(FACADE.map((r) => r[0]).sort());
  });

  test.each(FACADE)('%s sends %s with its arguments in order', async (method, args, command, sent) => {
    await call(method, args);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    // Object key order is the order the keys were built in: the command's argument order.
    expect(invokeMock.mock.calls[0]![0]).toBe(command);
    const actual = invokeMock.mock.calls[0]![1] ?? {};
    expect(actual).toEqual(sent);
    expect(Object.keys(actual)).toEqual(Object.keys(sent));
  });

  test.each(FACADE)('%s is %s: a core refusal rejects as an ApiError only when wrapped', async (method, args, _c, _s, form) => {
    const refusal = { code: 'db', message: 'database is locked' };
    invokeMock.mockRejectedValue(refusal);
    const failure = await call(method, args).then(
      () => null,
      (e: unknown) => e,
    );
    if (form === 'W') {
      expect(failure).toBeInstanceOf(ApiError);
      expect(failure).toMatchObject({ name: 'ApiError', code: 'db', message: 'database is locked' });
    } else {
      expect(failure).toBe(refusal);
    }
  });

  test('a wrapped command resolves to its answer, null answers included', async () => {
    invokeMock.mockResolvedValueOnce([{ id: 1 }]).mockResolvedValueOnce(null).mockResolvedValueOnce(0);
    await expect(api.list()).resolves.toEqual([{ id: 1 }]);
    await expect(api.setNotes(1, 'n')).resolves.toBeNull();
    await expect(api.cookiesCount(1)).resolves.toBe(0);
  });
});

describe('failures', () => {
  const pageError = new TypeError('Load failed');

  test.each([
    ['the core refusal keeps its code and message', { code: 'internal', message: 'profile is already running' }, 'internal', 'profile is already running'],
    ['a missing record', { code: 'not_found', message: 'profile 9 not found' }, 'not_found', 'profile 9 not found'],
    ['the framework refuses with plain text', 'command profile_start not allowed', 'internal', 'command profile_start not allowed'],
    ['empty text never gives an empty message', '', 'internal', UNKNOWN_ERROR_TEXT],
    ['an object without message', { code: 'db' }, 'db', UNKNOWN_ERROR_TEXT],
    ['an object with a non-text code and empty message', { code: 5, message: '' }, 'internal', UNKNOWN_ERROR_TEXT],
    ['null', null, 'internal', UNKNOWN_ERROR_TEXT],
  ])('%s', async (_why, rejection, code, message) => {
    invokeMock.mockRejectedValue(rejection);
    const failure = await api.start(1).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).toMatchObject({ name: 'ApiError', code, message });
    expect(errorText(failure)).toBe(message);
  });

  test('an error of the page itself passes through the facade unchanged', async () => {
    invokeMock.mockRejectedValue(pageError);
    await expect(api.start(1)).rejects.toBe(pageError);
  });

  test('unwrap gives the data of an ok result', () => {
    expect(unwrap({ status: 'ok', data: 7 })).toBe(7);
  });

  test('a plain command refused by the framework shows the framework text', async () => {
    invokeMock.mockRejectedValue('missing permission for mcp_preflight');
    const failure = await api.mcpPreflight().catch((e: unknown) => e);
    expect(errorText(failure)).toBe('missing permission for mcp_preflight');
  });

  test.each([
    ['an ApiError', new ApiError('io', 'disk full'), 'disk full'],
    ['an error of the page', pageError, 'Load failed'],
    ['an error without text', new Error(''), UNKNOWN_ERROR_TEXT],
    ['plain text', 'refused', 'refused'],
    ['an object with a text message', { message: 'from somewhere' }, 'from somewhere'],
    ['an object without one', { reason: 'x' }, UNKNOWN_ERROR_TEXT],
    ['a non-text message', { message: 42 }, UNKNOWN_ERROR_TEXT],
    ['an array', ['a'], UNKNOWN_ERROR_TEXT],
    ['empty text', '', UNKNOWN_ERROR_TEXT],
    ['null', null, UNKNOWN_ERROR_TEXT],
    ['undefined', undefined, UNKNOWN_ERROR_TEXT],
    ['a number', 404, '404'],
  ])('errorText of %s', (_why, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('analytics', () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;

  test.each([
    ['no props', undefined, null],
    ['null props', null, null],
    ['an empty object is still sent', {}, '{}'],
    ['props as JSON text', { count: 2, has_proxy: true }, '{"count":2,"has_proxy":true}'],
    ['a cycle cannot be written', cyclic, null],
    ['a bigint cannot be written', { n: 1n }, null],
  ])('track with %s', async (_why, props, sent) => {
    invokeMock.mockResolvedValue(null);
    await api.track('profile_clone', props as object | null | undefined);
    expect(invokeMock).toHaveBeenCalledWith('track', { name: 'profile_clone', props: sent });
  });

  test('the tracker returns at once and swallows every failure', async () => {
    invokeMock.mockRejectedValue(new Error('bridge gone'));
    expect(tracker.track('navigate', { route: 'unknown' })).toBeUndefined();
    expect(() => tracker.track('navigate', cyclic)).not.toThrow();
    // A leaked rejection would fail the run as unhandled.
    await new Promise((r) => setTimeout(r, 0));
    expect(invokeMock).toHaveBeenCalledTimes(2);
    expect(invokeMock).toHaveBeenLastCalledWith('track', { name: 'navigate', props: null });
  });
});

describe('events', () => {
  test.each([
    ['engineProgress', 'engine-progress'],
    ['profileStatus', 'profile-status'],
    ['proxyCheckUpdate', 'proxy-check-update'],
  ] as const)('%s listens to "%s"', async (key, name) => {
    listenMock.mockResolvedValue(() => {});
    await events[key].listen(() => {});
    expect(listenMock).toHaveBeenCalledWith(name, expect.any(Function));
  });

  // A bridge subscription the test answers when it likes, delivering to the registered handler.
  function pendingListen() {
    let resolve!: (fn: UnlistenFn) => void;
    let deliver!: (payload: unknown) => void;
    listenMock.mockImplementation((_event, handler: EventCallback<unknown>) => {
      deliver = (payload) => handler({ event: 'profile-status', id: 11, payload });
      return new Promise<UnlistenFn>((r) => (resolve = r));
    });
    return { resolve: (fn: UnlistenFn) => resolve(fn), deliver: (p: unknown) => deliver(p) };
  }

  test('subscribe hands the payload to the handler until disposed', async () => {
    const bridge = pendingListen();
    const stop = vi.fn();
    const seen: unknown[] = [];
    const dispose = subscribe(events.profileStatus, (p) => seen.push(p));
    bridge.resolve(stop);
    await Promise.resolve();
    bridge.deliver({ id: 1, state: 'running' });
    dispose();
    dispose();
    bridge.deliver({ id: 1, state: 'idle' });
    expect(seen).toEqual([{ id: 1, state: 'running' }]);
    expect(stop).toHaveBeenCalledTimes(1);
  });

  test('a disposer called before the subscription answered still ends it', async () => {
    const bridge = pendingListen();
    const stop = vi.fn();
    const seen: unknown[] = [];
    const dispose = subscribe(events.profileStatus, (p) => seen.push(p));
    dispose();
    bridge.deliver({ id: 1, state: 'running' });
    bridge.resolve(stop);
    await new Promise((r) => setTimeout(r, 0));
    expect(stop).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([]);
  });

  test('a subscription the core refuses neither throws nor leaks a rejection', async () => {
    listenMock.mockRejectedValue('not allowed');
    const dispose = subscribe(events.engineProgress, () => {});
    await new Promise((r) => setTimeout(r, 0));
    expect(() => dispose()).not.toThrow();
  });

  test('once runs its handler for the first delivery only and ends the subscription first', async () => {
    const order: string[] = [];
    let handler!: EventCallback<unknown>;
    listenMock.mockImplementation(async (_e, h: EventCallback<unknown>) => {
      handler = h;
      return () => order.push('unlisten');
    });
    await events.profileStatus.once(() => order.push('handler'));
    handler({ event: 'profile-status', id: 11, payload: 1 });
    handler({ event: 'profile-status', id: 11, payload: 2 });
    expect(order).toEqual(['unlisten', 'handler']);
  });

  test('once delivered before the subscription answered still runs once and ends it', async () => {
    let calls = 0;
    const stop = vi.fn();
    listenMock.mockImplementation(async (_e, h: EventCallback<unknown>) => {
      h({ event: 'profile-status', id: 12, payload: 1 });
      h({ event: 'profile-status', id: 12, payload: 2 });
      return stop;
    });
    await events.profileStatus.once(() => calls++);
    expect(calls).toBe(1);
    expect(stop).toHaveBeenCalled();
    expect(vi.mocked(unlisten)).toHaveBeenCalledWith('profile-status', 12);
  });
});
