import { afterEach, expect, test } from 'vitest';
import { checkProxy, rotateIp } from './proxyActions';
import { fakeCore, type FakeCore } from './testing/fakeCore';

let core: FakeCore;
afterEach(() => core.uninstall());

const input = (password: string | null) => ({ proxy_id: 3, scheme: 'http', host: 'h', port: 1, username: 'u', password });

test('a check of a proxy already being checked joins it, and both askers get its answer', async () => {
  core = fakeCore({ check_proxy: { ok: true, message: null } }).install();
  const held = core.hold('check_proxy');
  const first = checkProxy(input('pw'));
  const second = checkProxy(input('pw'));
  const other = checkProxy(input('changed'));
  await held.arrived;
  held.release();
  expect(await first).toEqual({ ok: true, message: null });
  expect(await second).toBe(await first);
  await other;
  expect(core.callsOf('check_proxy')).toHaveLength(2);
  // Once answered, a new ask runs a new check.
  await checkProxy(input('pw'));
  expect(core.callsOf('check_proxy')).toHaveLength(3);
});

test('a failed check masks the password in its message and a failed command becomes a failed result', async () => {
  core = fakeCore({ check_proxy: { ok: false, message: 'refused http://u:s3cret@h:1' } }).install();
  expect((await checkProxy(input('s3cret'))).message).toBe('refused http://u:•••@h:1');
  core.fail('check_proxy', 'tunnel u:s3cret@h failed');
  expect(await checkProxy(input('s3cret'))).toMatchObject({ ok: false, message: 'tunnel u:•••@h failed' });
});

test("a check asked after a rotation's answer does not join one begun before it; checks after it join each other", async () => {
  core = fakeCore({ check_proxy: { ok: true, message: 'new exit' }, proxy_rotate_ip: '' }).install();
  const held = core.hold('check_proxy');
  const before = checkProxy(input('pw'));
  await held.arrived;
  await rotateIp('http://127.0.0.1:9/r', { proxy: { id: 3, host: 'h', port: 1 } });
  const after = [checkProxy(input('pw')), checkProxy(input('pw'))];
  expect(core.callsOf('check_proxy')).toHaveLength(2);
  held.release({ ok: true, message: 'old exit' });
  expect((await before).message).toBe('old exit');
  expect((await Promise.all(after)).map((r) => r.message)).toEqual(['new exit', 'new exit']);
});
