// The interface's figures in Debian's Chromium through the loopback front end, driven over a bare
// DevTools pipe (no driver records the page's network), with 10,000 profiles and 5,000 proxies;
// then where the time of a start and of the way back to Profiles goes, from a trace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBareChromium } from '../../support/bare-chromium.mjs';
import { ipcInPage, startApp } from '../harness.mjs';
import * as m from './measures.mjs';
import { saveAndPrint } from './table.mjs';

// In the page: `cmd`'s answer on a socket of its own, three times: sent to arrived, its size, and
// the time its text takes to parse.
async function answerInPage(cmd) {
  const ws = new WebSocket(`ws://${location.host}/ipc`);
  await new Promise((resolve) => (ws.onopen = resolve));
  const rounds = [];
  for (let id = 1; id <= 3; id++) {
    const start = performance.now();
    const text = await new Promise((resolve) => {
      ws.onmessage = (e) => resolve(e.data);
      ws.send(JSON.stringify({ id, cmd, args: {} }));
    });
    const arrived = performance.now() - start;
    const t = performance.now();
    JSON.parse(text);
    rounds.push({ arrived, parse: performance.now() - t, bytes: text.length });
  }
  ws.close();
  return rounds;
}

async function chromiumDriver(browser, origin) {
  await browser.command('Performance.enable');
  // Scripts added for new documents run only with the page domain on.
  await browser.command('Page.enable');
  return {
    run: (fn, ...args) => browser.evaluate(fn, ...args),
    call: (cmd, args) => browser.evaluate(ipcInPage, { cmd, args }),
    goto: (path) => browser.goto(`${origin}${path}`, 'nav a[aria-current="page"]'),
    async click(css) {
      const { x, y } = await browser.evaluate((css) => {
        const r = document.querySelector(css).getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      }, css);
      await browser.command('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
      for (const type of ['mousePressed', 'mouseReleased']) {
        await browser.command('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
      }
    },
    async busy() {
      const { metrics } = await browser.command('Performance.getMetrics');
      const v = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
      return (v.ScriptDuration + v.RecalcStyleDuration + v.LayoutDuration) * 1000;
    },
  };
}

// In the page, from its first script on: when the interface's socket is made and open, when each
// command goes out on it and its answer comes back, and when the first row is in the document.
function watchCommands() {
  const sent = new Map();
  const calls = (window.__calls = []);
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__socket ??= { created: performance.now() };
      this.addEventListener('open', () => (window.__socket.open ??= performance.now()));
      this.addEventListener('message', (e) => {
        const id = Number(/^\{"id":(\d+)/.exec(e.data.slice(0, 24))?.[1]);
        const call = sent.get(id);
        if (call) Object.assign(call, { arrived: performance.now(), bytes: e.data.length });
      });
    }
    send(text) {
      const { id, cmd } = JSON.parse(text);
      const call = { cmd, sent: performance.now() };
      sent.set(id, call);
      calls.push(call);
      super.send(text);
    }
  };
  const frame = () => requestAnimationFrame(() => {
    if (document.querySelector('[data-row-id]')) window.__firstRow = performance.now();
    else frame();
  });
  frame();
}

// In the page, once the table is usable: the milestones of the start, in ms from the navigation's start.
function startMilestones() {
  const scripts = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js'));
  const ms = (x) => (x === undefined ? '?' : x.toFixed(0));
  const first = window.__calls.slice(0, 8);
  const list = window.__calls.find((c) => c.cmd === 'profiles_list');
  return [
    `document ${ms(performance.getEntriesByType('navigation')[0]?.responseEnd)}`,
    `${scripts.length} scripts loaded by ${ms(Math.max(...scripts.map((r) => r.responseEnd)))}`,
    `socket made ${ms(window.__socket?.created)}, open ${ms(window.__socket?.open)}`,
    `first command sent ${ms(first[0]?.sent)}`,
    `profiles_list sent ${ms(list?.sent)}, arrived ${ms(list?.arrived)}`,
    `first ${first.length} commands answered by ${ms(Math.max(...first.map((c) => c.arrived ?? NaN)))}`,
    `first paint ${ms(performance.getEntriesByName('first-contentful-paint')[0]?.startTime)}`,
    `first row ${ms(window.__firstRow)}`,
    `usable ${ms(window.__usable.at)}`,
  ].join(', ');
}

// A full load of "/" until the first row's checkbox toggles, from the navigation's start; with
// `milestones`, resolves to where that time went instead.
async function startOnce(browser, driver, origin, milestones = false) {
  const source = `(${m.watchUsable})();${milestones ? `(${watchCommands})();` : ''}`;
  const { identifier } = await browser.command('Page.addScriptToEvaluateOnNewDocument', { source });
  try {
    await browser.command('Page.navigate', { url: `${origin}/` });
    await m.until(driver, 'the table usable', () => !!window.__usable);
    return await driver.run(milestones ? startMilestones : () => window.__usable.at);
  } finally {
    await browser.command('Page.removeScriptToEvaluateOnNewDocument', { identifier });
  }
}

// Where the renderer's main thread spent `window` (trace microseconds): each event's own time (less
// that of the counted events inside it) under the kind its name belongs to.
const KINDS = {
  script: ['EvaluateScript', 'FunctionCall', 'v8.compile', 'v8.compileModule', 'v8.evaluateModule', 'EventDispatch', 'TimerFire',
    'FireAnimationFrame', 'RunMicrotasks', 'V8.Execute', 'v8.run'],
  gc: ['MajorGC', 'MinorGC', 'V8.GCScavenger', 'V8.GCFinalizeMC', 'BlinkGC.AtomicPhase', 'V8.GC_MC_BACKGROUND_MARKING'],
  'parse HTML': ['ParseHTML'],
  style: ['UpdateLayoutTree', 'RecalculateStyles', 'ParseAuthorStyleSheet'],
  layout: ['Layout'],
  'paint and frame': ['Paint', 'PrePaint', 'Layerize', 'UpdateLayer', 'CompositeLayers', 'Commit', 'PaintImage', 'UpdateLayerTree'],
}; // prettier-ignore
const KIND_OF = new Map(Object.entries(KINDS).flatMap(([kind, names]) => names.map((n) => [n, kind])));

function breakdown(events, from, to) {
  const mains = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const counted = events
    .filter((e) => e.ph === 'X' && mains.has(`${e.pid}:${e.tid}`) && KIND_OF.has(e.name) && e.ts < to && e.ts + (e.dur ?? 0) > from)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const totals = {};
  const stacks = new Map();
  for (const e of counted) {
    const key = `${e.pid}:${e.tid}`;
    const stack = stacks.get(key) ?? [];
    stacks.set(key, stack);
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const own = Math.max(0, Math.min(e.ts + e.dur, to) - Math.max(e.ts, from));
    const kind = KIND_OF.get(e.name);
    totals[kind] = (totals[kind] ?? 0) + own;
    const parent = stack.at(-1);
    if (parent) totals[KIND_OF.get(parent.name)] -= own;
    stack.push(e);
  }
  const busy = Object.values(totals).reduce((a, b) => a + b, 0);
  totals['idle or elsewhere'] = to - from - busy;
  return Object.entries(totals)
    .filter(([, us]) => us > 500)
    .map(([kind, us]) => `${kind} ${(us / 1000).toFixed(0)} ms`)
    .join(', ');
}

// Runs `act` under a trace; `act` resolves to the milliseconds it measured up to the page's mark
// "figure-done". Resolves to where those milliseconds went.
async function traced(browser, act) {
  const events = [];
  browser.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => browser.on('Tracing.tracingComplete', resolve));
  await browser.command('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['devtools.timeline', 'v8', 'v8.execute', 'blink.user_timing', 'disabled-by-default-devtools.timeline', '__metadata'] },
  });
  const ms = await act();
  await browser.command('Tracing.end');
  await complete;
  const end = events.filter((e) => e.name === 'figure-done').at(-1)?.ts;
  if (end === undefined) return 'no end mark in the trace';
  return `${ms.toFixed(0)} ms: ${breakdown(events, end - ms * 1000, end)}`;
}

// Where the time goes, apart from the figures (a trace costs time of its own): the core's answers on
// a socket of their own, and traces of a start and of the way back to Profiles.
async function whereTimeGoes(browser, driver, origin) {
  const answers = (cmd) =>
    driver.run(answerInPage, cmd).then((rounds) => {
      const mb = (rounds[0].bytes / 1e6).toFixed(1);
      return `${cmd} (${mb} MB): sent to arrived ${rounds.map((r) => r.arrived.toFixed(0)).join(', ')} ms; parse ${rounds.map((r) => r.parse.toFixed(0)).join(', ')} ms`;
    });
  const notes = [`# Chromium, the core's answer on a socket of its own: ${await answers('profiles_list')}; ${await answers('proxies_list')} (load ${m.load().toFixed(1)})`];
  notes.push(`# Chromium, a start's milestones in ms: ${await startOnce(browser, driver, origin, true)} (load ${m.load().toFixed(1)})`);
  notes.push(`# Chromium, a traced start to the usable table: ${await traced(browser, () => startOnce(browser, driver, origin))} (load ${m.load().toFixed(1)})`);
  const id = await driver.run(() => Number(document.querySelector('[data-row-id]').dataset.rowId));
  await driver.call('profile_set_notes', { id, notes: 'traced' });
  notes.push(`# Chromium, a traced way back to Profiles: ${await traced(browser, () => driver.run(m.backInPage, id, 'traced'))} (load ${m.load().toFixed(1)})`);
  return notes;
}

test('the interface figures in Chromium', { timeout: 1_200_000 }, async () => {
  const app = await startApp({ env: m.appEnv() });
  const browser = await launchBareChromium({ width: 1280, height: 800 });
  try {
    await browser.goto(app.url, 'nav'); // trades the token for the session cookie
    const driver = await chromiumDriver(browser, app.origin);
    await m.seed(driver);
    const times = [];
    for (let i = 0; i < 5; i++) times.push(await startOnce(browser, driver, app.origin));
    const figures = { start: { value: { times, late: false }, load: m.load() } };
    Object.assign(figures, await m.screenFigures(driver));
    const notes = await whereTimeGoes(browser, driver, app.origin);
    notes.push(m.importNote(figures.import) ?? '# the import sent no command on a socket');
    saveAndPrint('chromium', figures, notes);

    // Generous bounds: the figures are the measure; these catch a screen gone quadratic.
    assert.ok(Math.max(...times) < 60_000);
    assert.ok(Math.max(...figures.search.value) < 10_000);
  } finally {
    await browser.close();
    await app.stop();
  }
});
