// Two profiles whose notes are 40 MiB each, on Profiles: the milliseconds from a document's start
// until both rows are drawn, in Debian's Chromium through the loopback front end (with the sockets
// the page opened on the way: one when no reconnect happened) and in the application's own window
// under Xvfb, each with the machine's load. Short mode: one round in each; BENCH_FULL=1: three.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBareChromium } from '../../support/bare-chromium.mjs';
import { startApp } from '../harness.mjs';
import { startWindowDriver } from '../window/webdriver.mjs';
import * as m from './measures.mjs';

const NOTES = 40 << 20;
const ROWS = 2;
const ROUNDS = m.FULL ? 3 : 1;
// The goal; a round past the bound ends the wait (the figure is then "over").
const GOAL_MS = 10_000;
const BOUND_MS = 240_000;

// In the page: the rows, created with notes made here (not carried by the driver), through the
// loopback front end's socket (`socket`) or the window's script message handler.
async function seedInPage(socket, rows, bytes) {
  const send = async (cmd, args) => {
    let answer;
    if (socket) {
      const ws = new WebSocket(`ws://${location.host}/ipc`);
      await new Promise((resolve) => (ws.onopen = resolve));
      answer = await new Promise((resolve) => {
        ws.onmessage = (e) => resolve(JSON.parse(e.data));
        ws.send(JSON.stringify({ id: 1, cmd, args }));
      });
      ws.close();
    } else {
      const sent = await window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
      answer = typeof sent === 'string' ? JSON.parse(sent) : sent;
    }
    if (!answer.ok) throw new Error(JSON.stringify(answer.value));
    return answer.value;
  };
  for (let i = 0; i < rows; i++) {
    const notes = String.fromCharCode(97 + i).repeat(bytes);
    const input = { name: `notes ${i + 1}`, proxy_id: null, timezone: null, locale: null, notes, account_login: null,
      account_platform: null, status_id: null, account_password: null, user_agent: null, fingerprint_seed: null };
    await send('profile_create', { input });
  }
  return true;
}

// In the page, from its first script on: the paint after the frame in which `rows` rows stand in the
// table is `window.__drawn` (performance.now()); the page's WebSockets are counted, and when the
// answer of its last "profiles_list" arrived is `window.__listed`.
function watchRows(rows) {
  window.__sockets = 0;
  if (window.WebSocket) {
    const Native = window.WebSocket;
    const lists = new Set();
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__sockets++;
        this.addEventListener('message', (e) => {
          const id = Number(/^\{"id":(\d+)/.exec(e.data.slice(0, 24))?.[1]);
          if (lists.has(id)) window.__listed = performance.now();
        });
      }
      send(text) {
        const { id, cmd } = JSON.parse(text);
        if (cmd === 'profiles_list') lists.add(id);
        super.send(text);
      }
    };
  }
  const frame = () =>
    requestAnimationFrame(() => {
      if (document.querySelectorAll('[data-row-id]').length >= rows) requestAnimationFrame(() => (window.__drawn = performance.now()));
      else frame();
    });
  frame();
}

const round = (ms) => (ms === null ? `over ${BOUND_MS} ms` : `${ms.toFixed(0)} ms`);

test('two rows of 40 MiB notes drawn on Profiles, in Chromium through the loopback front end', { timeout: 1_200_000 }, async () => {
  const app = await startApp({ env: m.appEnv() });
  const browser = await launchBareChromium({ width: 1280, height: 800 });
  try {
    await browser.goto(app.url, 'nav');
    await browser.evaluate(seedInPage, true, ROWS, NOTES);
    await browser.command('Page.enable');
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) {
      const { identifier } = await browser.command('Page.addScriptToEvaluateOnNewDocument', { source: `(${watchRows})(${ROWS})` });
      await browser.command('Page.navigate', { url: `${app.origin}/` });
      const end = Date.now() + BOUND_MS;
      let seen = null;
      while (!seen && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 100));
        seen = await browser
          .evaluate(() => (window.__drawn === undefined ? null : { ms: window.__drawn, sockets: window.__sockets, listed: window.__listed }))
          .catch(() => null);
      }
      await browser.command('Page.removeScriptToEvaluateOnNewDocument', { identifier });
      const sockets = seen?.sockets ?? (await browser.evaluate(() => window.__sockets).catch(() => '?'));
      rounds.push({ ms: seen?.ms ?? null, sockets, listed: seen?.listed, load: m.load() });
    }
    console.log(
      `# Chromium, ${ROWS} rows of 40 MiB notes drawn on Profiles from the navigation (goal ${GOAL_MS} ms): ` +
        rounds
          .map((r) => `${round(r.ms)} with ${r.sockets} socket(s), the list's answer in at ${r.listed?.toFixed(0) ?? '?'} ms (load ${r.load.toFixed(1)})`)
          .join('; '),
    );
    assert.ok(rounds.every((r) => r.ms !== null), 'the rows were drawn');
  } finally {
    await browser.close();
    await app.stop();
  }
});

test('two rows of 40 MiB notes drawn on Profiles, in the real window', { timeout: 1_500_000, skip: !process.env.DISPLAY && 'needs a display (xvfb-run)' }, async () => {
  const { scratch, driver } = await startWindowDriver(m.appEnv());
  let session;
  try {
    const frame = () => (document.querySelector('nav a[aria-current="page"]') ? location.origin : null);
    session = await driver.newSession(process.env.DURADAVUZIDA_EXECUTABLE);
    await session.waitFor(frame, { what: 'the frame', ms: 60000 });
    await session.execute(seedInPage, false, ROWS, NOTES);
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) {
      // Each round a new window on the same store; the watch goes into its first document as soon as the
      // driver reaches it, and counts from that document's start.
      await session.close();
      session = await driver.newSession(process.env.DURADAVUZIDA_EXECUTABLE);
      const watch = `() => {
        if (location.href === 'about:blank') return null;
        if (!window.__watching) (window.__watching = true), (${watchRows})(${ROWS});
        return true;
      }`;
      await session.waitFor(watch, { what: 'the first document', ms: 60000 });
      const end = Date.now() + BOUND_MS;
      let ms = null;
      while (ms === null && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 200));
        ms = await session.execute(() => window.__drawn ?? null).catch(() => null);
      }
      rounds.push({ ms, load: m.load() });
    }
    console.log(
      `# window, ${ROWS} rows of 40 MiB notes drawn on Profiles from the document's start (goal ${GOAL_MS} ms): ` +
        rounds.map((r) => `${round(r.ms)} (load ${r.load.toFixed(1)})`).join('; '),
    );
    assert.ok(rounds.every((r) => r.ms !== null), 'the rows were drawn');
  } finally {
    await session?.close().catch(() => {});
    await driver.stop();
    await scratch.remove();
  }
});
