// The interface's figures, one place per measure, taken through a driver of either browser: Debian's
// Chromium over a bare DevTools pipe (chromium.test.mjs) or the application's own window over
// WebDriver (window.test.mjs). A driver offers `run(fn, ...args)` (a page function, awaited),
// `call(cmd, args)` (a core command), `goto(path)` (a new document, once the frame shows), `click(css)`
// (a pointer's click) and, in Chromium only, `busy()` (its own count of script, style and layout ms).
// Page functions travel as their source text, so each stands alone.
import { loadavg } from 'node:os';
import { LAUNCH_READY, NO_GEO_ENV, profileInput } from '../harness.mjs';

export const PROFILES = 10000;
export const PROXIES = 5000;
// BENCH_FULL=1: more rounds and a longer scroll than CI's short mode.
export const FULL = process.env.BENCH_FULL === '1';
export const ROUNDS = FULL ? 11 : 5;
const FRAMES = FULL ? 240 : 40;

export const load = () => loadavg()[0];
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const p95 = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))];
};

// The library: distinct addresses, so a search narrows it step by step.
const libraryInputs = () =>
  Array.from({ length: PROXIES }, (_, i) => {
    const host = `10.${(i >> 8) & 255}.${i & 255}.1`;
    const port = 1000 + i;
    return { name: `${host}:${port}`, scheme: 'http', host, port, username: `u${i}`, password: 'pw' };
  });

// The profiles the burst of starts launches: ready to launch without an exit lookup, named apart
// from the rest so that one search shows just them.
export const BURST = 20;
const burstName = (i) => `burst-${String(i + 1).padStart(2, '0')}`;

// The application's environment for the figures: the stand-in engine (STUB_ENGINE) as the engine,
// and no geo service to wait on.
export const appEnv = () => ({ CLOAKBROWSER_BINARY_PATH: process.env.STUB_ENGINE ?? '', ...NO_GEO_ENV });

// 10,000 profiles and 5,000 proxies through the core's own import commands.
export async function seed(driver) {
  const items = Array.from({ length: PROFILES }, (_v, i) => ({ input: profileInput(`p${i + 1}`), cookies_json: null, origins_json: null }));
  await driver.call('profiles_import', { items });
  await driver.call('proxies_import', { inputs: libraryInputs() });
}

// In the page, from its first script on: at each frame, clicks the first row's checkbox once it
// exists; the table is usable at the paint after the click that checked it (which is undone).
// `window.__usable` holds performance.now() then, and `late` when the rows were there before
// this ran (the figure is then an upper bound).
export function watchUsable() {
  const late = !!document.querySelector('[data-row-id] [role="checkbox"]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  (async () => {
    for (;;) {
      const box = document.querySelector('[data-row-id] [role="checkbox"]');
      if (box) {
        box.click();
        if (box.getAttribute('aria-checked') === 'true' || (await frame(), box.getAttribute('aria-checked') === 'true')) {
          await frame();
          const at = performance.now();
          // Where a trace of this ends.
          performance.mark('figure-done');
          box.click();
          window.__usable = { at, origin: performance.timeOrigin, late };
          return;
        }
      }
      await frame();
    }
  })();
}

// In the page: the milliseconds from the next pointer press (or, with `clickCss`, from clicking
// that element here) until the paint after the step shows: `kind` "row" when the row `arg.id`
// shows `arg.text` in `arg.column`; "proxy-dialog" when a dialog shows `arg.text` and a proxy
// control (a select's or a picker's trigger, a picker's list or search). The driver waits with `watched`.
export function watchStep(kind, arg, clickCss) {
  const seen = () => {
    if (kind === 'row') return !!document.querySelector(`[data-row-id="${arg.id}"] [data-column="${arg.column}"]`)?.textContent.includes(arg.text);
    const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(arg.text));
    return !!dialog?.querySelector('[role="combobox"], [aria-haspopup], [role="listbox"], [role="option"], input');
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  window.__step = null;
  const done = async (t0) => {
    while (!seen()) {
      if (performance.now() - t0 > 60000) return (window.__step = { error: `never seen: ${kind} ${JSON.stringify(arg)}` });
      await frame();
    }
    await frame();
    window.__step = { ms: performance.now() - t0 };
  };
  if (clickCss) {
    const t0 = performance.now();
    document.querySelector(clickCss).click();
    done(t0);
  } else {
    document.addEventListener('pointerdown', (e) => done(e.timeStamp), { capture: true, once: true });
  }
  return true;
}

export async function watched(driver) {
  const step = await driver.run(async () => {
    while (!window.__step) await new Promise((r) => setTimeout(r, 10));
    return window.__step;
  });
  if (step.error) throw new Error(step.error);
  return step.ms;
}

// In the page: marks the first shown element under `css` whose text includes `text` for the driver's click.
export function mark(css, text) {
  document.querySelectorAll('[data-figure-target]').forEach((e) => e.removeAttribute('data-figure-target'));
  const found = [...document.querySelectorAll(css)].find((e) => e.getClientRects().length > 0 && e.textContent.includes(text));
  found?.setAttribute('data-figure-target', '');
  return !!found;
}

// Polls the page function `fn` until it holds.
export async function until(driver, what, fn, ...args) {
  const end = Date.now() + 60000;
  for (;;) {
    if (await driver.run(fn, ...args)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function clickMarked(driver, css, text) {
  await until(driver, `"${text}" in ${css}`, mark, css, text);
  await driver.click('[data-figure-target]');
}

// The Profiles screen with 200 rows a page, chosen as a user does.
export async function twoHundredAPage(driver) {
  await until(driver, 'the rows', () => !!document.querySelector('[data-row-id]'));
  await driver.click('[data-slot="profiles-table"] button[aria-haspopup="menu"]');
  await clickMarked(driver, '[role="menuitemcheckbox"]', '200');
  await until(driver, '200 a page', (n) => document.body.textContent.includes(`1–200 of ${n}`), PROFILES);
}

const firstRowId = (driver) => driver.run(() => Number(document.querySelector('[data-row-id]').dataset.rowId));

// In the page: leaves Profiles for Proxies, then measures the way back until the row shows `note`.
export async function backInPage(id, note) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  document.querySelector('nav a[href="/proxies"]').click();
  while (location.pathname !== '/proxies' || document.querySelector('[data-row-id]')) await frame();
  await frame();
  const t0 = performance.now();
  document.querySelector('nav a[href="/"]').click();
  while (!document.querySelector(`[data-row-id="${id}"] [data-column="notes"]`)?.textContent.includes(note)) await frame();
  await frame();
  performance.mark('figure-done');
  return performance.now() - t0;
}

// Back to Profiles after a profile changed behind the screen's back: its mount refreshes.
export async function backToProfiles(driver) {
  const id = await firstRowId(driver);
  const times = [];
  for (let round = 1; round <= ROUNDS; round++) {
    await driver.call('profile_set_notes', { id, notes: `away ${round}` });
    times.push(await driver.run(backInPage, id, `away ${round}`));
  }
  return times;
}

// A status chosen from the first row's status menu, and notes saved in their dialog, each until the
// row shows it.
export async function smallEdits(driver) {
  const id = await firstRowId(driver);
  const statuses = await driver.call('statuses_list', {});
  const status = [];
  const notes = [];
  for (let round = 0; round < ROUNDS; round++) {
    const name = statuses[round % statuses.length].name;
    const cell = `[data-row-id="${id}"] [data-column="status"]`;
    // The cell builds its menu on the pointer's first approach, which a driver's click does not make everywhere.
    await driver.run((cell) => document.querySelector(`${cell} button`)?.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })), cell);
    await driver.click(`${cell} button`);
    await until(driver, `the status ${name}`, mark, '[role="menuitemcheckbox"]', name);
    await driver.run(watchStep, 'row', { id, column: 'status', text: name });
    await driver.click('[data-figure-target]');
    status.push(await watched(driver));
    await until(driver, 'the menu to close', () => !document.querySelector('[role="menu"]'));

    const text = `noted ${round}`;
    await driver.run((id) => document.querySelector(`[data-row-id="${id}"] button[aria-label="Edit notes"]`).click(), id);
    await until(driver, 'the notes dialog', () => !!document.querySelector('[role="dialog"] textarea'));
    await driver.run((text) => {
      const area = document.querySelector('[role="dialog"] textarea');
      area.value = text;
      area.dispatchEvent(new Event('input', { bubbles: true }));
      [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Save').setAttribute('data-figure-save', '');
    }, text);
    await driver.run(watchStep, 'row', { id, column: 'notes', text }, '[data-figure-save]');
    notes.push(await watched(driver));
    await until(driver, 'the notes dialog to close', () => !document.querySelector('[role="dialog"]'));
  }
  return { status, notes };
}

// In the page: scrolls the table a wheel's step a frame, down its page and back up, for `frames`
// frames; per frame, the time from the frame's start to a forced layout, and the longest gap
// between frames.
export const scrollFigures = async (frames) => {
  const STEP = 150;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const scroller = document.querySelector('[data-testid="table-scroll"]');
  scroller.scrollTop = 0;
  await frame();
  await frame();
  const pageFrames = Math.ceil((scroller.scrollHeight - scroller.clientHeight) / STEP);
  const work = [];
  let longest = 0;
  let last = await frame();
  for (let i = 0; i < frames; i++) {
    scroller.scrollTop += Math.floor(i / pageFrames) % 2 === 0 ? STEP : -STEP;
    const start = await frame();
    void scroller.offsetHeight;
    work.push(performance.now() - start);
    longest = Math.max(longest, start - last);
    last = start;
  }
  return { work, longest, rows: document.querySelectorAll('[data-row-id]').length };
};

// In the page: one step of the same scroll (-1 goes to the top), for the counted pass.
async function scrollStep(i) {
  const STEP = 150;
  const scroller = document.querySelector('[data-testid="table-scroll"]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  if (i < 0) {
    scroller.scrollTop = 0;
    await frame();
    await frame();
    return;
  }
  const pageFrames = Math.ceil((scroller.scrollHeight - scroller.clientHeight) / STEP);
  scroller.scrollTop += Math.floor(i / pageFrames) % 2 === 0 ? STEP : -STEP;
  await frame();
  void scroller.offsetHeight;
}

// The scroll on the wall, and where the browser counts its own work (Chromium), a pass of single
// steps with the script, style and layout time of each: asking between steps spaces the frames out,
// so that pass times no frames.
async function scroll(driver) {
  const wall = await driver.run(scrollFigures, FRAMES);
  let counted = null;
  if (driver.busy) {
    await driver.run(scrollStep, -1);
    const steps = [];
    for (let i = 0; i < FRAMES; i++) {
      const before = await driver.busy();
      await driver.run(scrollStep, i);
      steps.push((await driver.busy()) - before);
    }
    counted = p95(steps);
  }
  return { counted, wall: p95(wall.work), longest: wall.longest, rows: wall.rows };
}

// Scrolling 200 rows sorted by name (virtualised), then in manual order (the page rendered whole).
export async function scrolling(driver) {
  const sort = 'button[aria-label="Sort by Profile"]';
  await driver.run((sort) => document.querySelector(sort).click(), sort);
  await until(driver, 'the sort', () => !!document.querySelector('th[aria-sort="ascending"]'));
  const sorted = await scroll(driver);
  await driver.run((sort) => document.querySelector(sort).click(), sort);
  await until(driver, 'the descending sort', () => !!document.querySelector('th[aria-sort="descending"]'));
  await driver.run((sort) => document.querySelector(sort).click(), sort);
  await until(driver, 'the whole page', () => document.querySelectorAll('[data-row-id]').length === 200);
  const manual = await scroll(driver);
  return { sorted, manual };
}

// In the page: milliseconds from each search keystroke until the paint after the pager's text
// changed; every query changes the count.
async function profileKeystrokes() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const pager = () => [...document.querySelectorAll('span')].find((s) => /^\d+–\d+ of \d+$/.test(s.textContent.trim()));
  const input = document.querySelector('input[placeholder="Search profiles…"]');
  const times = [];
  for (const text of ['p1', 'p12', 'p123', 'p1234', 'p123', 'p12', 'p1', '']) {
    const before = pager()?.textContent;
    const t0 = performance.now();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    while (pager()?.textContent === before) await frame();
    await frame();
    times.push(performance.now() - t0);
  }
  return times;
}

// A search over 10,000 rows in a fresh document: its first keystroke is the first search.
export async function profileSearch(driver) {
  await driver.goto('/');
  await until(driver, 'the rows', (n) => document.body.textContent.includes(` of ${n}`) && !!document.querySelector('[data-row-id]'), PROFILES);
  return driver.run(profileKeystrokes);
}

// In the page: milliseconds from each search keystroke to the paint after it.
async function proxyKeystrokes() {
  const painted = () =>
    new Promise((resolve) => {
      const start = performance.now();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
    });
  const input = document.querySelector('input[aria-label="Search proxies"]');
  const times = [];
  // Each keystroke narrows or widens the search over the host addresses.
  for (const text of ['1', '10', '10.', '10.1', '10.12', '10.1', '10', '']) {
    const t = painted();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    times.push(await t);
  }
  return times;
}

// In the page: follows a link to `path` and resolves to the milliseconds until the paint after
// the Proxies table shows a full first page (`path` "/proxies"), or until the route is `path`.
export async function followInPage(path) {
  const ready = () =>
    path === '/proxies'
      ? document.querySelectorAll('[data-testid="proxy-table"] tbody tr').length >= 50
      : location.pathname === path;
  const link = document.createElement('a');
  link.href = path;
  document.body.append(link);
  const start = performance.now();
  const ms = new Promise((resolve) => {
    const painted = () => setTimeout(() => resolve(performance.now() - start), 0);
    const step = () => requestAnimationFrame(ready() ? painted : step);
    queueMicrotask(step);
  });
  link.click();
  const result = await ms;
  link.remove();
  return result;
}

// Cold: a fresh document whose store is empty; warm: back to the screen with the store loaded. Then
// the search keystrokes on the settled screen.
export async function proxiesScreen(driver) {
  const cold = [];
  const warm = [];
  for (let i = 0; i < ROUNDS; i++) {
    await driver.goto('/mcp');
    cold.push(await driver.run(followInPage, '/proxies'));
    await driver.run(followInPage, '/mcp');
    warm.push(await driver.run(followInPage, '/proxies'));
  }
  await driver.run(() => new Promise((resolve) => setTimeout(resolve, 1000)));
  return { cold, warm, keystroke: await driver.run(proxyKeystrokes) };
}

// In the page: the proxy picker of the profile editor over the library: its opening, then
// keystrokes, each until the paint after the list's first option answers the query.
async function pickerInPage() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const timed = async (act, ready) => {
    const t0 = performance.now();
    act();
    while (!ready()) {
      if (performance.now() - t0 > 60000) throw new Error(`never ready: ${ready}`);
      await frame();
    }
    await frame();
    return performance.now() - t0;
  };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text));
  button('New profile').click();
  while (!button('No proxy (direct)')) await frame();
  const opened = await timed(
    () => button('No proxy (direct)').click(),
    () => document.querySelectorAll('[role="option"]').length > 1,
  );
  // Settled, as a user reads the list before typing.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const search = document.querySelector('input[placeholder="Search proxy…"]');
  const first = () => document.querySelector('[role="option"]')?.textContent ?? '';
  const keystrokes = [];
  // Each query changes the first option; the direct connection is listed first without one.
  for (const query of ['10.4', '', '10.7.1', '', '10.9.20', '']) {
    keystrokes.push(
      await timed(
        () => {
          search.value = query;
          search.dispatchEvent(new InputEvent('input', { bubbles: true, data: query, inputType: 'insertText' }));
        },
        () => (query ? first().includes(query) : first().includes('No proxy')),
      ),
    );
  }
  return { opened, keystrokes };
}

export async function proxyPicker(driver) {
  await driver.goto('/');
  await until(driver, 'the rows', () => !!document.querySelector('[data-row-id]'));
  return driver.run(pickerInPage);
}

// The change-proxy dialog of the first row, from the click to its painted proxy control.
export async function changeProxyDialog(driver) {
  await driver.goto('/');
  await until(driver, 'the rows', () => !!document.querySelector('[data-row-id]'));
  const id = await firstRowId(driver);
  const name = await driver.run((id) => document.querySelector(`[data-row-id="${id}"] [data-column="name"] button`).textContent.trim(), id);
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    await driver.run(watchStep, 'proxy-dialog', { text: `Change proxy — ${name}` }, `[data-row-id="${id}"] button[aria-label="Change proxy"]`);
    times.push(await watched(driver));
    await driver.run(() => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Cancel').click());
    await until(driver, 'the dialog to close', () => !document.querySelector('[role="dialog"]'));
  }
  return times;
}

// ---- The proxy picker opened on a profile's proxy, in both dialogs that hold it ----

// The profiles' proxies: none, the 2,500th and the last of the library as the store lists it (newest first).
const PICKER_CASES = [['none', null], ['mid', 2499], ['last', PROXIES - 1]];
const PICKER_ROUNDS = FULL ? 7 : 2;

// In the page: from the next pointer press until the paint after the open list stopped changing
// (its scroll, its drawn options and the chosen option's place in it, the same for 10 frames) with
// the chosen option in its view; the milliseconds go to `window.__opening`. The place is read in
// the list's own pixels: the popover's opening zoom scales what the screen shows, not the list.
export function watchOpening() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const state = () => {
    const list = document.querySelector('[role="listbox"]');
    const chosen = list?.querySelector('[role="option"][aria-selected="true"]');
    if (!chosen || list.offsetHeight === 0) return null;
    const [box, rect] = [list.getBoundingClientRect(), chosen.getBoundingClientRect()];
    const top = Math.round((rect.top - box.top) / (box.height / list.offsetHeight));
    if (top < -1 || top + chosen.offsetHeight > list.offsetHeight + 1) return null;
    return `${list.scrollTop} ${list.scrollHeight} ${list.querySelectorAll('[role="option"]').length} ${top}`;
  };
  window.__opening = null;
  document.addEventListener(
    'pointerdown',
    async (e) => {
      const t0 = e.timeStamp;
      let last = null;
      let painted = null;
      let still = 0;
      while (still < 10) {
        await frame();
        const now = performance.now();
        if (now - t0 > 60000) return (window.__opening = { error: 'the chosen option never stood in view' });
        const s = state();
        if (s === null || s !== last) {
          last = s;
          painted = null;
          still = 0;
        } else {
          // The frame after the one that first showed this state: that state has been painted.
          painted ??= now;
          still++;
        }
      }
      window.__opening = { ms: painted - t0 };
    },
    { capture: true, once: true },
  );
  return true;
}

async function openingOnce(driver, trigger) {
  await driver.run(watchOpening);
  await driver.click(trigger);
  const opening = await driver.run(async () => {
    while (!window.__opening) await new Promise((r) => setTimeout(r, 20));
    return window.__opening;
  });
  if (opening.error) throw new Error(opening.error);
  await driver.run(() =>
    document.querySelector('[role="combobox"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
  );
  await until(driver, 'the list to close', () => !document.querySelector('[role="listbox"]'));
  return opening.ms;
}

// In the page: marks the dialog's proxy picker, the trigger that shows `shown`.
function markPicker(shown) {
  const dialog = document.querySelector('[role="dialog"]');
  const found = [...(dialog?.querySelectorAll('button[aria-haspopup="dialog"]') ?? [])].find((b) => b.textContent.includes(shown));
  found?.setAttribute('data-figure-picker', '');
  return !!found;
}

async function closeDialog(driver) {
  await driver.run(() => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim().startsWith('Cancel')).click());
  await until(driver, 'the dialog to close', () => !document.querySelector('[role="dialog"]'));
}

// Three rows of the first page get no proxy, the 2,500th and the last; each dialog opens on each,
// and its picker is opened once the dialog has settled, as a user reads it before choosing.
export async function pickerOnChoice(driver) {
  const library = await driver.call('proxies_list', {});
  await driver.goto('/');
  await until(driver, 'the rows', () => document.querySelectorAll('[data-row-id]').length >= 3);
  const ids = await driver.run(() => [...document.querySelectorAll('[data-row-id]')].slice(0, 3).map((r) => Number(r.dataset.rowId)));
  const cases = PICKER_CASES.map(([key, at], i) => ({ key, id: ids[i], proxy: at === null ? null : library[at] }));
  for (const c of cases) await driver.call('profile_set_proxy', { id: c.id, proxyId: c.proxy?.id ?? null });
  await driver.goto('/');
  await until(driver, 'the rows', (id) => !!document.querySelector(`[data-row-id="${id}"]`), ids[2]);
  const settle = () => driver.run(() => new Promise((resolve) => setTimeout(resolve, 300)));
  const out = { editor: {}, changeProxy: {} };
  for (const c of cases) {
    const shown = c.proxy?.name ?? 'No proxy (direct)';
    for (const [dialog, opener] of [
      ['editor', `[data-row-id="${c.id}"] [data-column="name"] button`],
      ['changeProxy', `[data-row-id="${c.id}"] button[aria-label="Change proxy"]`],
    ]) {
      out[dialog][c.key] = [];
      for (let round = 0; round < PICKER_ROUNDS; round++) {
        await driver.run((css) => document.querySelector(css).click(), opener);
        await until(driver, `the picker on ${shown}`, markPicker, shown);
        await settle();
        out[dialog][c.key].push(await openingOnce(driver, '[data-figure-picker]'));
        await closeDialog(driver);
      }
    }
  }
  return out;
}

// In the page: selects the `n` rows the search shows, clicks the bulk bar's "Start" and records
// every frame from the click until all `n` rows show Running, and a second after; resolves to the
// frames' lengths, the time until all ran and the page's long tasks in that span.
async function startsInPage(n) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const running = () => document.querySelectorAll('[data-row-id] [data-run-state="running"]').length;
  document.querySelector('[role="checkbox"][aria-label="Select all"]').click();
  let start;
  for (;;) {
    start = [...document.querySelectorAll('[data-slot="bulk-bar"] button')].find((b) => b.textContent.trim() === 'Start');
    if (start && !start.disabled) break;
    await frame();
  }
  await frame();
  await frame();
  const long = [];
  let observer = null;
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    observer = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => Math.round(e.duration))));
    observer.observe({ type: 'longtask' });
  }
  const t0 = performance.now();
  start.click();
  const frames = [];
  let last = t0;
  let allAt = null;
  for (;;) {
    const at = await frame();
    frames.push(at - last);
    last = at;
    if (allAt === null && running() >= n) allAt = performance.now();
    if (allAt !== null && performance.now() - allAt >= 1000) break;
    if (performance.now() - t0 > 120000) throw new Error(`only ${running()} of ${n} running`);
  }
  observer?.disconnect();
  return { frames, allMs: allAt - t0, long: observer ? long : null };
}

// The burst, last of all (its profiles join the 10,000): the search shows the burst's profiles, all
// idle; the bulk bar starts them on the stand-in engine, 4 at a time, and the frames are timed
// until all run and a second after. Then all stop again.
export async function startBurst(driver) {
  const burst = Array.from({ length: BURST }, (_v, i) => ({ input: profileInput(burstName(i), LAUNCH_READY), cookies_json: null, origins_json: null }));
  await driver.call('profiles_import', { items: burst });
  await driver.goto('/');
  await until(driver, 'the rows', () => !!document.querySelector('[data-row-id]'));
  await driver.run(() => {
    const input = document.querySelector('input[placeholder="Search profiles…"]');
    input.value = 'burst-';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await until(driver, `the ${BURST} idle rows`, (n) => document.querySelectorAll('[data-row-id] [data-run-state="idle"]').length === n && document.querySelectorAll('[data-row-id]').length === n, BURST);
  const figures = await driver.run(startsInPage, BURST);
  await driver.call('stop_all', {});
  await until(driver, 'the rows idle', (n) => document.querySelectorAll('[data-row-id] [data-run-state="idle"]').length === n, BURST);
  return figures;
}

// ---- The profile import ----

export const IMPORT_ROWS = 1000;
const IMPORT_ROUNDS = FULL ? 5 : 2;

// In the page: the Profiles screen's import of a CSV of `rows` rows (name, login, password and a proxy
// line of its own each, new to the library), pasted into its dialog; from the click on the import
// button, the milliseconds until the paint after the report shows and after the table shows the
// import's last batch on top. With `calls`, also each command's round trip on the page's socket and
// the page's time between them (Chromium: the window's bridge has no socket).
export async function importInPage(round, rows, calls) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
  const found = async (what, get) => {
    const end = performance.now() + 60000;
    for (let got; ; await settle(20)) {
      if ((got = get())) return got;
      if (performance.now() > end) throw new Error(`never found: ${what}`);
    }
  };
  // The last round's report has left.
  await found('no toast', () => !document.querySelector('[data-sonner-toast]'));
  (await found('the import button', () => button('Import'))).click();
  const area = await found('the text area', () => document.querySelector('textarea[aria-label="Accounts"]'));
  const name = (i) => `imp${round}-${i + 1}`;
  const lines = Array.from({ length: rows }, (_, i) => `${name(i)},acct${i},secretpw${i},http://cu${i}:cp${i}@csv${i}.r${round}.proxy.test:${30000 + i}`);
  const data = new DataTransfer();
  data.setData('text/plain', ['name,login,password,proxy', ...lines].join('\n'));
  area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  const start = await found(`"Import ${rows} profiles"`, () => button(`Import ${rows} profiles`));
  // Settled, as a user reads the preview before importing.
  await settle(300);
  // The last batch stands first.
  const top = name(Math.floor((rows - 1) / 200) * 200);
  const reported = () => [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(`Imported ${rows} profiles`));
  const shown = () => !document.querySelector('[role="dialog"]') && document.querySelector('[data-row-id] [data-column="name"]')?.textContent.includes(top);

  const log = [];
  const send = WebSocket.prototype.send;
  if (calls) {
    const watched = new WeakSet();
    WebSocket.prototype.send = function (text) {
      if (!watched.has(this)) {
        watched.add(this);
        this.addEventListener('message', (e) => {
          const id = Number(/^\{"id":(\d+)/.exec(String(e.data).slice(0, 24))?.[1]);
          const call = log.find((c) => c.id === id && c.arrived === undefined);
          if (call) call.arrived = performance.now();
        });
      }
      const { id, cmd } = JSON.parse(text);
      log.push({ id, cmd, sent: performance.now(), bytes: text.length });
      return send.call(this, text);
    };
  }
  const t0 = performance.now();
  let report = null;
  let table = null;
  try {
    start.click();
    // Each figure is taken at the paint after the frame that first showed it.
    let seenReport = false;
    let seenTable = false;
    while (report === null || table === null) {
      await frame();
      const now = performance.now() - t0;
      if (seenReport && report === null) report = now;
      if (seenTable && table === null) table = now;
      seenReport ||= reported();
      seenTable ||= shown();
      if (now > 120000) throw new Error(`import never done: report ${report}, rows ${table}`);
    }
  } finally {
    WebSocket.prototype.send = send;
  }
  const at = (x) => Math.round(x - t0);
  return {
    report,
    table,
    calls: calls ? log.map((c) => ({ cmd: c.cmd, sent: at(c.sent), arrived: c.arrived === undefined ? null : at(c.arrived), kb: Math.round(c.bytes / 1024) })) : null,
  };
}

// A fresh document each round; `calls`: the last round also times the commands.
export async function profileImport(driver, { calls = false } = {}) {
  const report = [];
  const table = [];
  let timeline = null;
  for (let round = 1; round <= IMPORT_ROUNDS; round++) {
    await driver.goto('/');
    await until(driver, 'the rows', () => !!document.querySelector('[data-row-id]'));
    const r = await driver.run(importInPage, round, IMPORT_ROWS, calls && round === IMPORT_ROUNDS);
    report.push(r.report);
    table.push(r.table);
    timeline = r.calls ?? timeline;
  }
  return { report, table, timeline };
}

// The last round's commands as a note: each one's sending and answer, in ms from the click.
export function importNote(figure) {
  const calls = figure?.value.timeline ?? [];
  if (calls.length === 0) return null;
  const shown = calls.map((c) => `${c.cmd} ${c.sent}→${c.arrived ?? '?'}`).join(', ');
  return `# the last import's commands, ms from the click: ${shown} (load ${figure.load.toFixed(1)})`;
}

// ---- end of the profile import ----

// Every figure of the table after the start, in one document: Profiles (back, edits, scrolling),
// then fresh documents for the search, Proxies, the picker and the change-proxy dialog. Each
// figure carries the load when it was taken.
export async function screenFigures(driver) {
  const out = {};
  const take = async (key, fn) => {
    out[key] = { value: await fn(), load: load() };
  };
  await driver.goto('/');
  await twoHundredAPage(driver);
  await take('back', () => backToProfiles(driver));
  await take('edits', () => smallEdits(driver));
  await take('scroll', () => scrolling(driver));
  await take('search', () => profileSearch(driver));
  await take('proxies', () => proxiesScreen(driver));
  await take('picker', () => proxyPicker(driver));
  await take('changeProxy', () => changeProxyDialog(driver));
  await take('pickerOnChoice', () => pickerOnChoice(driver));
  await take('burst', () => startBurst(driver));
  // The profile import last: each round's rows join the library and the table.
  await take('import', () => profileImport(driver, { calls: true }));
  return out;
}
