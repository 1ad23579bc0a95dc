// The page bridge in a real browser through the loopback front end: answers,
// failures and events reach the page; the front end admits only its own
// origin with the token or the session cookie.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import http from 'node:http';
import { launchChromium } from '../support/chromium.mjs';

let peer, url, origin, browser, context, page, cookie;
// The peer's log, passed on as it comes.
let log = '';

before(async () => {
  // Small limits for what the front end holds for the page: 1 MiB unsent, frames of 64 KiB, cut off
  // after 5 s of reading nothing.
  peer = spawn(process.env.LOOPBACK_PEER, [String(1 << 20), String(64 << 10), '5000'], { stdio: ['pipe', 'pipe', 'pipe'] });
  peer.stderr.on('data', (chunk) => {
    log += chunk;
    process.stderr.write(chunk);
  });
  url = await new Promise((resolve, reject) => {
    createInterface({ input: peer.stdout }).once('line', resolve);
    peer.once('exit', (code) => reject(new Error(`peer exited with ${code}`)));
  });
  origin = new URL(url).origin;
  browser = await launchChromium();
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.bridge !== undefined);
  const cookies = await context.cookies(origin);
  assert.equal(cookies.length, 1);
  cookie = `${cookies[0].name}=${cookies[0].value}`;
});

after(async () => {
  await browser?.close();
  peer?.kill('SIGKILL');
});

// One raw request; resolves to the status and headers (an upgrade counts as 101).
function request(path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(`${origin}${path}`, { headers });
    req.on('response', (res) => {
      res.resume();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: 101, headers: res.headers });
    });
    req.on('error', reject);
  });
}

const upgrade = {
  Connection: 'Upgrade',
  Upgrade: 'websocket',
  'Sec-WebSocket-Version': '13',
  'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
};

test('a command invoked from the page gets its reply, in order, as the window "main"', async () => {
  const answers = await page.evaluate(() =>
    Promise.all(Array.from({ length: 40 }, (_, i) => window.bridge.invoke('echo', { i, text: 'grüß 🙂' }))),
  );
  answers.forEach((a, i) => assert.deepEqual(a, { i, text: 'grüß 🙂' }));
  assert.equal(await page.evaluate(() => window.bridge.invoke('caller')), 'main');
  assert.equal(await page.evaluate(() => window.bridge.invoke('plugin:app|version')), '0.3.0');
});

test('a failure arrives as a rejection with its value', async () => {
  const rejection = (cmd) =>
    page.evaluate((c) => window.bridge.invoke(c).then(() => 'resolved', (e) => e), cmd);
  assert.deepEqual(await rejection('fail'), { code: 'not_found', message: 'profile 7 not found' });
  assert.equal(await rejection('no_such_command'), 'command no_such_command not found');
});

test('an event emitted by the core reaches the page listeners of its name', async () => {
  const delivered = await page.evaluate(async () => {
    let resolve;
    const first = new Promise((r) => (resolve = r));
    const unlisten = await window.bridge.listen('profile-status', resolve);
    await window.bridge.invoke('emit', { event: 'other-event', payload: 1 });
    await window.bridge.invoke('emit', { event: 'profile-status', payload: { id: 3, state: 'running' } });
    const event = await first;
    unlisten();
    return event;
  });
  assert.equal(delivered.event, 'profile-status');
  assert.equal(typeof delivered.id, 'number');
  assert.deepEqual(delivered.payload, { id: 3, state: 'running' });
});

test('the token is exchanged once for a strict, HttpOnly session cookie and leaves the address', async () => {
  const [stored] = await context.cookies(origin);
  assert.equal(stored.httpOnly, true);
  assert.equal(stored.sameSite, 'Strict');
  assert.equal(new URL(page.url()).search, '');
  const again = await request(new URL(url).pathname + new URL(url).search);
  assert.equal(again.status, 403, 'the printed address opens nothing after its first load');
  // Another browser context gets in with the session cookie only.
  const second = await browser.newContext({ storageState: await context.storageState() });
  const other = await second.newPage();
  assert.equal((await other.goto(origin)).status(), 200);
  await second.close();
});

test('requests without the token or cookie, or from another origin or host, are refused', async () => {
  const port = new URL(origin).port;
  const cases = [
    { path: '/', headers: {}, status: 403, why: 'no token, no cookie' },
    { path: '/?token=0123', headers: {}, status: 403, why: 'wrong token' },
    { path: '/main.js', headers: { Cookie: 'duradavuzida_session=forged' }, status: 403, why: 'wrong cookie' },
    { path: '/main.js', headers: { Cookie: cookie }, status: 200, why: 'module request with the cookie' },
    { path: '/', headers: { Cookie: cookie, Origin: 'http://evil.example' }, status: 403, why: 'foreign origin' },
    { path: '/', headers: { Cookie: cookie, Origin: origin.replace('127.0.0.1', 'localhost') }, status: 403, why: 'same port, other host name' },
    { path: '/ipc', headers: { ...upgrade, Cookie: cookie, Origin: 'http://evil.example' }, status: 403, why: 'socket from a foreign origin' },
    { path: '/ipc', headers: { ...upgrade, Cookie: cookie }, status: 403, why: 'socket without an origin' },
    { path: '/ipc', headers: { ...upgrade, Origin: origin }, status: 403, why: 'socket without the cookie' },
    { path: '/ipc', headers: { ...upgrade, Cookie: cookie, Origin: origin }, status: 101, why: 'socket of our own page' },
    { path: '/', headers: { Cookie: cookie, Host: `localhost:${port}` }, status: 403, why: 'another name for this machine' },
    { path: '/', headers: { Cookie: cookie, Host: 'rebound.example' }, status: 403, why: 'a name a page\'s DNS points here' },
    { path: '/ipc', headers: { ...upgrade, Cookie: cookie, Origin: origin, Host: `localhost:${port}` }, status: 403, why: 'socket under another name' },
  ];
  for (const c of cases) {
    const res = await request(c.path, c.headers);
    assert.equal(res.status, c.status, c.why);
  }
});

test('a page on another port of 127.0.0.1 cannot frame the front end and reach its socket', async () => {
  const { headers } = await request('/', { Cookie: cookie });
  assert.equal(headers['x-frame-options'], 'DENY');
  assert.match(headers['content-security-policy'], /(^|; )frame-ancestors 'none'(;|$)/);
  const framer = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<iframe src="${origin}/"></iframe>`);
  });
  await new Promise((resolve) => framer.listen(0, '127.0.0.1', resolve));
  const other = await context.newPage();
  try {
    await other.goto(`http://127.0.0.1:${framer.address().port}/`);
    await other.locator('iframe').waitFor();
    const frame = other.frames().find((f) => f !== other.mainFrame());
    const bridged = await frame
      .waitForFunction(() => window.bridge !== undefined, null, { timeout: 3000 })
      .then(() => true, () => false);
    assert.equal(bridged, false, 'the framed front end ran its page');
  } finally {
    await other.close();
    framer.close();
  }
});

// Holds the page's script in the debugger while the peer floods `event`, until the peer's log shows `mark`;
// what the page's browser takes in meanwhile stays unread.
async function floodWhileHeld(event, mark) {
  const marked = new Promise((resolve, reject) => {
    const at = log.length;
    const seen = () => log.indexOf(mark, at) >= 0;
    peer.stderr.on('data', () => seen() && resolve());
    setTimeout(() => reject(new Error(`the peer never logged "${mark}"`)), 120_000).unref();
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Debugger.enable');
  const paused = new Promise((resolve) => cdp.once('Debugger.paused', resolve));
  await cdp.send('Debugger.pause');
  const held = page.evaluate(() => 0).catch(() => {});
  await paused;
  peer.stdin.write(`flood ${event}\n`);
  await marked;
  await cdp.send('Debugger.resume');
  await held;
  await cdp.detach();
}

test('a page that falls behind is told it missed events, and its views read their state again on the same socket', async () => {
  let sockets = 0;
  const count = () => sockets++;
  page.on('websocket', count);
  const closedBefore = log.split('page connection closed').length;
  await page.evaluate(async () => {
    window.refreshes = 0;
    window.notes = [];
    window.stopRefresh = window.bridge.onReconnect(() => window.refreshes++);
    window.unlistenNote = await window.bridge.listen('note', (e) => window.notes.push(e.payload.length));
  });
  await floodWhileHeld('note', 'page missed events');
  await page.waitForFunction(() => window.refreshes > 0);
  const notes = await page.evaluate(() => {
    window.stopRefresh();
    window.unlistenNote();
    return window.notes;
  });
  page.off('websocket', count);
  // The first goes through whole; of the rest, those that found the page behind became the notice.
  assert.ok(notes.length >= 1 && notes.length < 4, `${notes.length} of 4 events delivered`);
  assert.ok(notes.every((n) => n === 32 << 20));
  assert.equal(sockets, 0, 'no new socket');
  assert.equal(log.split('page connection closed').length, closedBefore, 'the page was not cut off');
});

test('after the core closes the socket, the bridge reconnects and the old listeners hear events again', async () => {
  await page.evaluate(async () => {
    window.seen = [];
    window.back = new Promise((reconnected) => {
      const stop = window.bridge.onReconnect(() => {
        stop();
        reconnected();
      });
    });
    window.unlisten = await window.bridge.listen('profile-status', (e) => window.seen.push(e.payload));
  });
  // A page that reads nothing (its script held in the debugger) for longer than the front end waits,
  // while more than it holds for a page is unsent: the core closes the socket.
  await floodWhileHeld('profile-status', 'page connection closed');

  const delivered = await page.evaluate(async () => {
    const seen = window.seen;
    const unlisten = window.unlisten;
    await window.back;
    await window.bridge.invoke('emit', { event: 'profile-status', payload: { id: 9, state: 'running' } });
    const deadline = Date.now() + 5000;
    while (!seen.some((p) => p?.id === 9) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    unlisten();
    await window.bridge.invoke('emit', { event: 'profile-status', payload: { id: 10 } });
    await window.bridge.invoke('echo', {});
    // What the page's browser took in of the flood before it stopped reading may still arrive.
    return seen.filter((p) => typeof p !== 'string').map((p) => p.id);
  });
  assert.deepEqual(delivered, [9], 'the event after the reconnect reached the old listener; none after unlisten');
});

test('an unknown path gets the index page, which works', async () => {
  const response = await page.goto(`${origin}/proxies/`);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-type'], /^text\/html/);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'DuradAvuzida 0.3.0');
  const script = await request('/main.js', { Cookie: cookie });
  assert.equal(script.headers['content-type'], 'text/javascript');
});
