// The Profiles screen in the application's own WebKitGTK window, driven over WebDriver, with
// 10,000 stored profiles: the list, a search and a sort; the list's reply, which the page fetches by
// a one-time token, logged with the main thread's time; events of a burst handed over together and
// in order. The screen's figures are the figure suite's (tests/ui/figures/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { largeReplies, openWindow } from './webdriver.mjs';

const COUNT = 10000;
let opened, window;

before(async () => {
  // The window logs the main thread's time for each large reply at this level.
  opened = await openWindow({ DURADAVUZIDA_LOG: 'info,radivedodere_roz::desktop=debug' });
  window = opened.window;
  await window.execute(async (count) => {
    const blank = { proxy_id: null, timezone: null, locale: null, notes: null, account_login: null, account_platform: null,
      status_id: null, account_password: null, user_agent: null, fingerprint_seed: null };
    const items = Array.from({ length: count }, (_v, i) => ({ input: { ...blank, name: `p${i + 1}` }, cookies_json: null, origins_json: null }));
    const answer = await window.webkit.messageHandlers.ipc.postMessage({ cmd: 'profiles_import', args: { items } });
    if (!answer.ok) throw new Error(JSON.stringify(answer.value));
  }, COUNT);
});

after(async () => {
  await opened?.close();
});

test('the list of 10,000 reaches the page through a one-time token, and a search and a sort work on it', async () => {
  const root = await window.execute(() => `${location.origin}/`);
  await window.navigate(root);
  await window.waitFor((n) => document.body.textContent.includes(`0/${n} live`) && document.querySelector('[data-row-id]'), {
    what: 'the list', ms: 60000 }, COUNT);

  // Polled: the log is written behind the application's back.
  let replies = [];
  for (let i = 0; i < 100 && replies.length === 0; i++) {
    replies = largeReplies(opened.scratch.home, 1_000_000);
    if (replies.length === 0) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(replies.length > 0, 'the list reply is logged');

  await window.execute(() => {
    const field = document.querySelector('input[placeholder="Search profiles…"]');
    field.value = 'p999';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await window.waitFor(() => document.body.textContent.includes('1–11 of 11'), { what: 'the search' });
  const sortButton = await window.find('button[aria-label="Sort by Profile"]');
  await window.click(sortButton);
  await window.click(sortButton);
  const names = await window.waitFor(() => {
    const shown = [...document.querySelectorAll('[data-row-id] [data-column="name"] button')].map((b) => b.textContent.trim());
    return shown[0] === 'p9999' ? shown.slice(0, 3) : null;
  }, { what: 'the sort' });
  assert.deepEqual(names, ['p9999', 'p9998', 'p9997']);
  // Back to the manual order over everything.
  await window.click(sortButton);
  await window.execute(() => {
    const field = document.querySelector('input[placeholder="Search profiles…"]');
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await window.waitFor((n) => document.body.textContent.includes(`1–50 of ${n}`), { what: 'the whole list' }, COUNT);
});

test('a parked reply is served once, to its page, and an unknown or spent token finds nothing', async () => {
  const answers = await window.execute(async () => {
    const ipc = window.webkit.messageHandlers.ipc;
    const read = async (token) => {
      try {
        const response = await fetch(`${location.origin}/.ipc-reply/${token}`);
        if (!response.ok) return `status ${response.status}`;
        const answer = await response.json();
        return answer.ok ? `${answer.value.length} profiles` : 'refused';
      } catch {
        return 'failed';
      }
    };
    const parked = await ipc.postMessage({ cmd: 'profiles_list', args: {}, fetch: true });
    // A call that does not say it can fetch gets the text itself.
    const bare = await ipc.postMessage({ cmd: 'profiles_list', args: {} });
    return {
      token: typeof parked.fetch === 'string' && /^[0-9a-f]{32}$/.test(parked.fetch),
      first: await read(parked.fetch),
      again: await read(parked.fetch),
      unknown: await read('0'.repeat(32)),
      empty: await read(''),
      bare: typeof bare === 'string' ? `${JSON.parse(bare).value.length} profiles as text` : typeof bare,
    };
  });
  assert.deepEqual(answers, {
    token: true,
    first: `${COUNT} profiles`,
    again: 'failed',
    unknown: 'failed',
    empty: 'failed',
    bare: `${COUNT} profiles as text`,
  });
});

test('a burst of events reaches the page in a few evaluations, every one in order', async () => {
  const seen = await window.execute(async () => {
    const ipc = window.webkit.messageHandlers.ipc;
    const bridge = window.__DURADAVUZIDA_IPC__;
    const original = bridge.deliverAll;
    const batches = [];
    // A callback id the page never gave out: the bridge passes over its messages.
    const handler = 2 ** 31;
    bridge.deliverAll = (text) => {
      const messages = JSON.parse(text).filter((m) => m.callback === handler);
      if (messages.length > 0) batches.push(messages.map((m) => m.value.payload.n));
      original(text);
    };
    try {
      const listened = await ipc.postMessage({ cmd: 'plugin:event|listen', args: { event: 'burst-check', target: { kind: 'Any' }, handler } });
      await Promise.all(
        Array.from({ length: 200 }, (_v, n) => ipc.postMessage({ cmd: 'plugin:event|emit', args: { event: 'burst-check', payload: { n } } })),
      );
      for (let i = 0; i < 100 && batches.flat().length < 200; i++) await new Promise((r) => setTimeout(r, 20));
      await ipc.postMessage({ cmd: 'plugin:event|unlisten', args: { event: 'burst-check', eventId: listened.value } });
    } finally {
      bridge.deliverAll = original;
    }
    return batches;
  });
  assert.deepEqual(seen.flat(), Array.from({ length: 200 }, (_v, n) => n));
  assert.ok(seen.length < 200, `${seen.length} evaluations for 200 events`);
  console.log(`# window: 200 events emitted at once reached the page in ${seen.length} evaluations`);
});
