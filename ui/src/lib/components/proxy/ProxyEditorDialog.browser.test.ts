import '../../../app.css';
import { afterEach, expect, test, vi } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { localFailure } from '$lib/proxyCheck';
import { fakeCore, type FakeArgs, type FakeCore } from '$lib/testing/fakeCore';
import { proxy as record } from '$lib/testing/records';
import { dismissToasts } from '$lib/testing/toasts';
import Editor from './testing/Editor.fixture.svelte';

const GERMANY = { ...localFailure(''), ok: true, message: null, country: 'Germany', country_code: 'DE', city: 'Berlin', ip: '203.0.113.5' };

let core: FakeCore;
function start(answers: Record<string, unknown> = {}) {
  core = fakeCore({
    check_proxy: GERMANY,
    proxy_create: (args: FakeArgs) => ({ id: 5, ...(args.input as object) }),
    proxy_update: (args: FakeArgs) => ({ id: args.id, ...(args.input as object) }),
    proxies_list: [],
    proxy_usage: [],
    track: null,
    ...answers,
  }).install();
}
afterEach(async () => {
  core.uninstall();
  await dismissToasts();
});

const dialog = () => page.getByRole('dialog');
const line = () => dialog().getByRole('textbox', { name: 'Proxy' });

test('a new proxy with no name is named host:port, toasted and closed', async () => {
  // Leaving the line checks it; a failing check leaves the country alone.
  start({ check_proxy: localFailure('down') });
  const onsaved = vi.fn();
  render(Editor, { onsaved });
  await line().fill('1.2.3.4:8080');
  await dialog().getByRole('button', { name: 'Add proxy' }).click();
  await expect.element(page.getByText('Added "1.2.3.4:8080"')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  expect(core.callsOf('proxy_create')[0].args.input).toEqual({
    name: '1.2.3.4:8080',
    scheme: 'http',
    host: '1.2.3.4',
    port: 8080,
    username: null,
    password: null,
    rotate_url: null,
    country: null,
  });
  expect(core.callsOf('track')[0].args).toMatchObject({ name: 'proxy_create' });
  expect(core.callsOf('proxies_list')).toHaveLength(1);
  expect(onsaved).toHaveBeenCalledWith(expect.objectContaining({ id: 5 }));
});

test('a socks5h prefix picks socks5, and a check fills the empty country', async () => {
  start();
  render(Editor);
  await line().fill('socks5h://u:p@5.6.7.8:1080');
  await expect.element(dialog().getByRole('combobox', { name: 'Scheme' })).toHaveTextContent('socks5');
  await dialog().getByRole('button', { name: 'Check proxy' }).click();
  await expect.element(dialog().getByText('Berlin, Germany')).toBeVisible();
  expect(core.callsOf('check_proxy')[0].args.input).toEqual({
    proxy_id: null,
    scheme: 'socks5',
    host: '5.6.7.8',
    port: 1080,
    username: 'u',
    password: 'p',
  });
  await dialog().getByRole('button', { name: 'Add proxy' }).click();
  expect(core.callsOf('proxy_create')[0].args.input).toMatchObject({ country: 'DE', scheme: 'socks5' });
});

test('editing keeps a chosen country, and Enter in the name field saves', async () => {
  start();
  const proxy = record(9, { name: 'old', scheme: 'https', host: 'h.example', port: 443, username: 'u', password: 'pw', country: 'FR' });
  render(Editor, { proxy });
  await expect.element(dialog().getByRole('heading', { name: 'Edit proxy' })).toBeVisible();
  await expect.element(line()).toHaveValue('u:•••@h.example:443');
  await dialog().getByRole('button', { name: 'Check proxy' }).click();
  await expect.element(dialog().getByText('Berlin, Germany')).toBeVisible();
  expect(core.callsOf('check_proxy')[0].args.input).toMatchObject({ username: 'u', password: 'pw' });
  await dialog().getByRole('textbox', { name: 'Name' }).fill('renamed');
  await userEvent.keyboard('{Enter}');
  await expect.element(page.getByText('Saved "renamed"')).toBeVisible();
  expect(core.callsOf('proxy_update')[0].args).toMatchObject({ id: 9, input: { name: 'renamed', country: 'FR', scheme: 'https' } });
});

// The stored password never shows in the line: bullets alone stand for it, a password typed whole
// replaces it, and bullets mixed with other text are refused (the stored password is nowhere to be
// read back, so a half-edited mark must not overwrite it). A user name is shown as stored, so a bullet
// in it is a pasted mask, never the user. `sent`: what Save stores and Check sends.
const KEEP = 'Type the new password whole, or leave ••• to keep the stored one.';
const NO_BULLET = 'A password cannot hold •.';
const NO_USER_BULLET = 'A user name cannot hold •.';
const AT = { host: 'h.example', port: 443 };
test.each([
  { proxy: 'stored', typed: null, sent: { ...AT, username: 'u', password: 'St0red!pw' }, why: 'a save without edits keeps the stored password' },
  { proxy: 'stored', typed: 'u:••@h.example:443', sent: { ...AT, username: 'u', password: 'St0red!pw' }, why: 'one bullet deleted still keeps it' },
  { proxy: 'stored', typed: 'u:••••@h.example:443', sent: { ...AT, username: 'u', password: 'St0red!pw' }, why: 'one bullet added still keeps it' },
  { proxy: 'stored', typed: 'u:•••n3w@h.example:443', error: KEEP, why: 'text typed after the bullets is refused' },
  { proxy: 'stored', typed: 'u:n•w@h.example:443', error: KEEP, why: 'a bullet inside a typed password is refused' },
  { proxy: 'stored', typed: 'u:n3w-pass@h.example:443', sent: { ...AT, username: 'u', password: 'n3w-pass' }, why: 'a retyped password is saved' },
  {
    proxy: 'stored', typed: 'u:•••@o.example:8080', sent: { host: 'o.example', port: 8080, username: 'u', password: 'St0red!pw' },
    why: 'a new host and port keep the stored password',
  },
  { proxy: 'stored', typed: 'bob:•••@h.example:443', sent: { ...AT, username: 'bob', password: 'St0red!pw' }, why: 'a new user keeps it too' },
  { proxy: 'stored', typed: 'h.example:443', sent: { ...AT, username: null, password: null }, why: 'a line without credentials clears them' },
  { proxy: 'without', typed: 'u:•••@h.example:443', error: NO_BULLET, why: 'bullets typed for a proxy saved without a password are refused' },
  { proxy: 'new', typed: 'u:•••@h.example:443', error: NO_BULLET, why: 'bullets typed for a new proxy are refused' },
  { proxy: 'stored', typed: '•••:•••@h.example:443', error: NO_USER_BULLET, why: 'a masked line pasted whole is refused' },
  { proxy: 'stored', typed: 'u•:•••@h.example:443', error: NO_USER_BULLET, why: 'a bullet in the user name is refused' },
  { proxy: 'stored', typed: 'u•:n•w@h.example:443', error: NO_USER_BULLET, why: "the user name's refusal comes before the password's" },
  { proxy: 'new', typed: '•••:secret@h.example:443', error: NO_USER_BULLET, why: 'a bullet user name is refused for a new proxy' },
] as { proxy: 'stored' | 'without' | 'new'; typed: string | null; sent?: object; error?: string; why: string }[])(
  '$why',
  async ({ proxy: kind, typed, sent, error }) => {
    start();
    const proxy =
      kind === 'new' ? null : record(9, { name: 'p', scheme: 'http', ...AT, username: 'u', password: kind === 'stored' ? 'St0red!pw' : null });
    render(Editor, { proxy });
    if (proxy) await expect.element(line()).toHaveValue(kind === 'stored' ? 'u:•••@h.example:443' : 'u:@h.example:443');
    if (typed !== null) await line().fill(typed);
    await dialog().getByRole('button', { name: 'Check proxy' }).click();
    await expect.element(dialog().getByText(error ?? 'Berlin, Germany')).toBeVisible();
    await dialog().getByRole('button', { name: proxy ? 'Save proxy' : 'Add proxy' }).click();
    const saves = () => core.callsOf(proxy ? 'proxy_update' : 'proxy_create');
    if (error) {
      // Under the line, where a check's parse error shows, and where a save's does.
      await expect.poll(() => dialog().getByText(error).elements().length).toBe(2);
      await expect.element(page.getByTestId('state')).toHaveTextContent('open');
      expect(core.callsOf('check_proxy')).toHaveLength(0);
      expect(saves()).toHaveLength(0);
      return;
    }
    await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
    // Leaving a retyped line checks it too: every check went with the line's password.
    const checked = core.callsOf('check_proxy').map((c) => c.args.input);
    expect(checked.length).toBeGreaterThan(0);
    for (const input of checked) expect(input).toMatchObject(sent!);
    expect(saves()[0].args.input).toMatchObject(sent!);
  },
);

// A rotation's text is masked of the stored password also while the line holds another or a half-edited mark.
test.each([
  { typed: null, why: 'the mark' },
  { typed: 'u:•••x@h.example:443', why: 'a refused line' },
  { typed: 'u:n3w-pass@h.example:443', why: 'a retyped password' },
])('rotation with $why in the line masks the stored password', async ({ typed }) => {
  start({ proxy_rotate_ip: 'rotated u:St0red!pw and u:n3w-pass' });
  const proxy = record(9, { ...AT, username: 'u', password: 'St0red!pw', rotate_url: 'http://127.0.0.1:9/r' });
  render(Editor, { proxy });
  if (typed !== null) await line().fill(typed);
  await dialog().getByRole('button', { name: 'Rotate IP' }).click();
  const shown = typed === 'u:n3w-pass@h.example:443' ? 'rotated u:••• and u:•••' : 'rotated u:••• and u:n3w-pass';
  await expect.element(page.getByText(`IP rotated — ${shown}`)).toBeVisible();
});

test.each([
  { line: '', error: 'Enter a proxy line (host:port, with optional credentials).', why: 'empty line' },
  { line: 'host.example:0', error: 'Invalid port "0" (expected 1-65535)', why: 'bad port' },
])('saving with $why stays open with the error', async ({ line: text, error }) => {
  start();
  render(Editor);
  await line().fill(text);
  await dialog().getByRole('button', { name: 'Add proxy' }).click();
  await expect.element(dialog().getByText(error).last()).toBeVisible();
  expect(core.callsOf('proxy_create')).toHaveLength(0);
  await expect.element(page.getByTestId('state')).toHaveTextContent('open');
});

test('an empty line loses focus: "No proxy to check."; a failed answer without a message reads "Proxy check failed."', async () => {
  start({ check_proxy: { ...localFailure(''), message: null } });
  render(Editor);
  await line().click();
  await dialog().getByRole('textbox', { name: 'Name' }).click();
  await expect.element(dialog().getByText('No proxy to check.')).toBeVisible();
  await line().fill('9.9.9.9:80');
  await dialog().getByRole('button', { name: 'Check proxy' }).click();
  await expect.element(dialog().getByText('Proxy check failed.')).toBeVisible();
});

test('rotation toasts the answer and checks nothing', async () => {
  start({ proxy_rotate_ip: 'rotated to 5.5.5.5' });
  render(Editor);
  await dialog().getByRole('textbox', { name: 'IP rotation link (optional)' }).fill(' http://127.0.0.1:9/r ');
  await dialog().getByRole('button', { name: 'Rotate IP' }).click();
  await expect.element(page.getByText('IP rotated — rotated to 5.5.5.5')).toBeVisible();
  expect(core.callsOf('proxy_rotate_ip')[0].args).toEqual({ url: 'http://127.0.0.1:9/r' });
  expect(core.callsOf('check_proxy')).toHaveLength(0);
});

// A check or a save that ends after its opening has gone acts on nothing that came after.
test.each([
  { why: 'a check running when the editor closes', stale: 'close' },
  { why: 'a check running when the line is retyped', stale: 'retype' },
])('$why fills no country and shows no result', async ({ stale }) => {
  start({ check_proxy: (args: FakeArgs) => ((args.input as { host: string }).host === '1.2.3.4' ? GERMANY : localFailure('down')) });
  const proxy = record(9, { name: 'other', host: 'o.example', port: 80 });
  const late = core.hold('check_proxy');
  render(Editor, { proxy: null, next: proxy });
  await line().fill('1.2.3.4:8080');
  await dialog().getByRole('button', { name: 'Check proxy' }).click();
  await late.arrived;
  if (stale === 'close') {
    await userEvent.keyboard('{Escape}');
    await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
    await page.getByTestId('reopen').click();
  } else {
    await line().fill('5.6.7.8:8080');
  }
  late.release();
  await new Promise((r) => setTimeout(r, 50));
  await expect.element(dialog().getByText('Berlin, Germany')).not.toBeInTheDocument();
  await dialog().getByRole('button', { name: stale === 'close' ? 'Save proxy' : 'Add proxy' }).click();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  const sent = core.callsOf(stale === 'close' ? 'proxy_update' : 'proxy_create')[0].args.input;
  expect(sent).toMatchObject({ country: null });
});

test('a save that ends after its editor closed leaves the next opening open with its input', async () => {
  start();
  const onsaved = vi.fn();
  const late = core.hold('proxy_create');
  render(Editor, { onsaved });
  await line().fill('1.2.3.4:8080');
  await dialog().getByRole('button', { name: 'Add proxy' }).click();
  await late.arrived;
  await userEvent.keyboard('{Escape}');
  await page.getByTestId('reopen').click();
  await line().fill('9.9.9.9:1');
  late.release();
  // The save's toast is its end (waited for, it cannot outlive the test into the next one's toaster).
  await expect.element(page.getByText('Added "1.2.3.4:8080"')).toBeVisible();
  await expect.element(page.getByTestId('state')).toHaveTextContent('open');
  await expect.element(line()).toHaveValue('9.9.9.9:1');
  expect(onsaved).not.toHaveBeenCalled();
});

test.each([
  { why: 'an answer still hands over the saved proxy', fails: false },
  { why: 'a failure is told in a toast, its password masked', fails: true },
])('a save whose editor was closed before its answer: $why', async ({ fails }) => {
  start();
  const onsaved = vi.fn();
  const late = core.hold('proxy_create');
  render(Editor, { onsaved });
  await line().fill('u:s3cret@1.2.3.4:8080');
  await dialog().getByRole('button', { name: 'Add proxy' }).click();
  await late.arrived;
  await userEvent.keyboard('{Escape}');
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
  if (fails) late.fail({ code: 'internal', message: 'refused u:s3cret@1.2.3.4' });
  else late.release();
  await expect.element(page.getByText(fails ? 'refused u:•••@1.2.3.4' : 'Added "1.2.3.4:8080"')).toBeVisible();
  if (!fails) expect(onsaved).toHaveBeenCalledWith(expect.objectContaining({ id: 5 }));
  else expect(onsaved).not.toHaveBeenCalled();
  await expect.element(page.getByTestId('state')).toHaveTextContent('closed');
});
