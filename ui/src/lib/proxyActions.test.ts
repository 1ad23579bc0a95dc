import { toast } from 'svelte-sonner';
import { afterEach, expect, test, vi } from 'vitest';
import { checkProxy, rotateIp } from './proxyActions';
import { fakeCore, type FakeCore } from './testing/fakeCore';

let core: FakeCore;
afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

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

// The core cuts a rotation's reply to 200 characters before the interface sees it, so a reply that reached
// the cut may end inside the password.
const long = (tail: string) => 'r'.repeat(200 - tail.length) + tail;
const cutShown = (kept: string, masked: string) => long(kept + masked).slice(0, 200 - masked.length) + '•••';
test.each([
  { answer: long(' http://u:S3cr'), shown: cutShown(' http://u:', 'S3cr'), why: 'a reply cut inside the password after its user' },
  { answer: long(' new exit S3cr3'), shown: cutShown(' new exit ', 'S3cr3'), why: 'a reply cut inside a long password' },
  { answer: 'new exit S3cr', shown: 'new exit S3cr', why: 'a reply shorter than the cut keeps what only begins a password' },
  {
    answer: `echo ${btoa('u:S3cr3t!!')} as S3cr3t%21%21`,
    shown: 'echo ••• as •••',
    why: 'base64 of the pair and a percent-encoding of the password',
  },
  {
    error: 'rotate endpoint returned 502 Bad Gateway: ' + long(' Basic ' + btoa('u:S3cr3t!!').slice(0, 8)),
    shown: 'rotate endpoint returned 502 Bad Gateway: ' + cutShown(' Basic ', btoa('u:S3cr3t!!').slice(0, 8)),
    why: 'an error whose reply was cut inside the base64 of the pair',
  },
])('a rotation shows no password: $why', async ({ answer, error, shown }) => {
  core = fakeCore({ proxy_rotate_ip: answer ?? '' }).install();
  if (error) core.fail('proxy_rotate_ip', error);
  const success = vi.spyOn(toast, 'success');
  const failure = vi.spyOn(toast, 'error');
  const secrets = [{ username: 'u', password: 'S3cr3t!!' }];
  expect(await rotateIp('http://127.0.0.1:9/r', { secrets })).toBe(!error);
  const told = (error ? failure : success).mock.calls.at(-1)?.[0];
  expect(told).toBe(error ? shown : `IP rotated — ${shown}`);
});
