// The interface's figures in the application's own WebKitGTK window under Xvfb, driven over
// WebDriver, with 10,000 profiles and 5,000 proxies; the start is timed from the executable's
// start. Prints the table with the Chromium column of that browser's last run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { childrenOf, largeReplies, startWindowDriver } from '../window/webdriver.mjs';
import * as m from './measures.mjs';
import { saveAndPrint } from './table.mjs';

// When a process started, in milliseconds since the epoch (to the kernel's clock tick).
function startedAt(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const ticks = Number(fields[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000 + ticks * 10;
}

// In the window: `cmd`'s answer as the bridge fetches a large one, three times: the token's answer,
// the fetch of the parked text, its parse.
async function answerInPage(cmd) {
  const rounds = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const parked = await window.webkit.messageHandlers.ipc.postMessage({ cmd, args: {}, fetch: true });
    const answered = performance.now() - t0;
    const text = await (await fetch(`${location.origin}/.ipc-reply/${parked.fetch}`)).text();
    const fetched = performance.now() - t0 - answered;
    const t1 = performance.now();
    JSON.parse(text);
    rounds.push({ answered, fetched, parse: performance.now() - t1, bytes: text.length });
  }
  return rounds;
}

// In the window, once the table is usable: the milestones of its first document, in ms from its
// time origin: the document's arrival, its scripts run (DOMContentLoaded), the first paint and the
// usable table.
function startTimeline() {
  const nav = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return {
    document: nav?.responseEnd,
    scripts: nav?.domContentLoadedEventEnd,
    paint: paint?.startTime,
    usable: window.__usable.at,
  };
}

function windowDriver(session, origin) {
  // One script call may take no longer than the driver's script timeout: a long page task runs on
  // and is polled for its result.
  const run = async (fn, ...args) => {
    const start = `(...args) => {
      window.__pageTask = { done: false };
      Promise.resolve((${fn})(...args)).then(
        (value) => (window.__pageTask = { done: true, value }),
        (error) => (window.__pageTask = { done: true, error: String(error) }),
      );
    }`;
    await session.execute(start, ...args);
    const task = await session.waitFor(() => window.__pageTask?.done && window.__pageTask, { what: `the page task ${fn.name}`, ms: 300000 });
    if (task.error) throw new Error(task.error);
    return task.value;
  };
  return {
    run,
    async call(cmd, args) {
      // Run as a page task: an import of 10,000 can outlast one script call on a busy machine.
      const sent = await run((cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args }), cmd, args);
      // A large answer comes as its JSON text.
      const answer = typeof sent === 'string' ? JSON.parse(sent) : sent;
      if (!answer.ok) throw new Error(JSON.stringify(answer.value));
      return answer.value;
    },
    async goto(path) {
      await session.navigate(`${origin}${path}`);
      await session.waitFor(() => document.querySelector('nav a[aria-current="page"]'), { what: 'the frame', ms: 60000 });
    },
    click: async (css) => session.click(await session.find(css)),
  };
}

test('the interface figures in the real window', { timeout: 1_500_000 }, async () => {
  const { scratch, driver } = await startWindowDriver({
    // The window logs the main thread's time for each large reply at this level.
    DURADAVUZIDA_LOG: 'info,radivedodere_roz::desktop=debug',
    ...m.appEnv(),
  });
  let session;
  try {
    // Each start is a new window on the same store, seeded by the first; the watch for the usable
    // table goes into its first document as soon as the driver reaches it.
    const watch = `() => {
      if (location.href === 'about:blank') return null;
      if (!window.__watching) (window.__watching = true), (${m.watchUsable})();
      return location.origin;
    }`;
    const launch = async (timed = true) => {
      session = await driver.newSession(process.env.DURADAVUZIDA_EXECUTABLE);
      const [app] = childrenOf(driver.pid);
      const started = startedAt(app);
      const origin = await session.waitFor(watch, { what: 'the first document', ms: 60000 });
      const page = windowDriver(session, origin);
      if (!timed) return { page };
      await m.until(page, 'the table usable', () => !!window.__usable);
      const usable = await session.execute(() => window.__usable);
      return { page, usable, ms: usable.origin + usable.at - started, toDocument: usable.origin - started };
    };
    let { page } = await launch(false);
    await m.until(page, 'the frame', () => !!document.querySelector('nav a[aria-current="page"]'));
    await m.seed(page);
    const times = [];
    let late = false;
    let last;
    for (let i = 0; i < 5; i++) {
      await session.close();
      last = await launch();
      late ||= last.usable.late;
      times.push(last.ms);
    }
    page = last.page;
    const steps = await page.run(startTimeline);
    const at = (x) => (x == null ? '?' : `${(last.toDocument + x).toFixed(0)}`);
    const timeline =
      `# window, the last start in ms from the executable's start: its first document's time origin ${last.toDocument.toFixed(0)}, ` +
      `document ${at(steps.document)}, scripts run ${at(steps.scripts)}, first paint ${at(steps.paint)}, usable ${at(steps.usable)} (load ${m.load().toFixed(1)})`;
    const figures = { start: { value: { times, late }, load: m.load() } };
    Object.assign(figures, await m.screenFigures(page));

    const rounds = await page.run(answerInPage, 'profiles_list');
    const each = (k) => rounds.map((r) => r[k].toFixed(0)).join(', ');
    const held = largeReplies(scratch.home, rounds[0].bytes).map((r) => r.us / 1000);
    const notes = [
      timeline,
      `# window, profiles_list (${(rounds[0].bytes / 1e6).toFixed(1)} MB) as the bridge reads it: answered with its token ${each('answered')} ms, ` +
        `fetched ${each('fetched')} ms, parsed ${each('parse')} ms; handing a list reply over held the main thread ` +
        `${held.length ? `median ${m.median(held).toFixed(1)} ms of ${held.length}` : '(not logged)'} (load ${m.load().toFixed(1)})`,
    ];
    saveAndPrint('window', figures, notes);

    // Generous bounds: the figures are the measure; these catch a screen gone quadratic.
    assert.ok(Math.max(...times) < 120_000);
    assert.ok(Math.max(...figures.search.value) < 10_000);
  } finally {
    await session?.close().catch(() => {});
    await driver.stop();
    await scratch.remove();
  }
});
