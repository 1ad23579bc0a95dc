// The figures' one table: each browser's run leaves its figures in the artefacts folder, and a
// run prints the table with the other browser's column from its last run there.
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FULL, median, PROFILES, PROXIES } from './measures.mjs';

const folder = () => process.env.ARTEFACT_DIR ?? '.';
const file = (browser) => join(folder(), `figures-${browser}.json`);

const ms = (x) => (x === null || x === undefined ? '—' : `${x.toFixed(x < 100 ? 1 : 0)} ms`);
const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`;
const at = (f) => (f ? `load ${f.load.toFixed(1)}` : '');

// Each row: the figure, its goal, and what it shows of one browser's figures.
const ROWS = [
  ['start → Profiles usable (median of 5)', 'window ≤ 1.0 s from the executable, Chromium ≤ 600 ms from the navigation',
    (f) => f.start && `${spread(f.start.value.times)}${f.start.value.late ? ' ≤ (rows before the watch)' : ''}`],
  ['back to Profiles → painted (median)', '≤ 250 ms', (f) => f.back && spread(f.back.value)],
  ['status from the row menu → row shows it', '≤ 100 ms', (f) => f.edits && spread(f.edits.value.status)],
  ['notes saved in their dialog → row shows it', '≤ 100 ms', (f) => f.edits && spread(f.edits.value.notes)],
  ['scroll 200 rows sorted: script+style+layout p95 (counted)', '≤ 8 ms', (f) => f.scroll && ms(f.scroll.value.sorted.counted)],
  ['  same, from the frame\'s start to layout, p95 / worst frame', 'no frame over 33 ms',
    (f) => f.scroll && `${ms(f.scroll.value.sorted.wall)} / ${ms(f.scroll.value.sorted.longest)}`],
  ['scroll 200 rows manual order: counted p95; wall p95 / worst', '—',
    (f) => f.scroll && `${ms(f.scroll.value.manual.counted)}; ${ms(f.scroll.value.manual.wall)} / ${ms(f.scroll.value.manual.longest)}`],
  [`search keystroke over ${PROFILES} rows: first; max of the rest`, '≤ 50 ms',
    (f) => f.search && `${ms(f.search.value[0])}; ${ms(Math.max(...f.search.value.slice(1)))}`],
  [`Proxies opening, ${PROXIES} proxies: cold (median)`, '≤ 250 ms', (f) => f.proxies && spread(f.proxies.value.cold)],
  ['Proxies opening: warm (median)', '≤ 150 ms', (f) => f.proxies && spread(f.proxies.value.warm)],
  ['Proxies search keystroke: median / max', 'max ≤ 50 ms',
    (f) => f.proxies && `${ms(median(f.proxies.value.keystroke))} / ${ms(Math.max(...f.proxies.value.keystroke))}`],
  ['proxy picker: opening; keystroke median / max', 'keystroke ≤ 50 ms',
    (f) => f.picker && `${ms(f.picker.value.opened)}; ${ms(median(f.picker.value.keystrokes))} / ${ms(Math.max(...f.picker.value.keystrokes))}`],
  [`change-proxy dialog opening, ${PROXIES} proxies (median)`, '≤ 150 ms', (f) => f.changeProxy && spread(f.changeProxy.value)],
];
const LOAD_OF = ['start', 'back', 'edits', 'edits', 'scroll', 'scroll', 'scroll', 'search', 'proxies', 'proxies', 'proxies', 'picker', 'changeProxy'];

function read(browser) {
  if (!existsSync(file(browser))) return null;
  const ageMin = (Date.now() - statSync(file(browser)).mtimeMs) / 60000;
  return { figures: JSON.parse(readFileSync(file(browser), 'utf8')), ageMin };
}

// Keeps `figures` of `browser` ("chromium" or "window") and prints the table of both.
export function saveAndPrint(browser, figures, notes = []) {
  writeFileSync(file(browser), JSON.stringify(figures));
  const chromium = read('chromium');
  const window_ = read('window');
  const head = ['figure', 'Chromium', 'real window', 'goal', 'load (Chromium / window)'];
  const rows = ROWS.map(([name, goal, show], i) => {
    const cell = (r) => (r ? (show(r.figures) ?? '—') : 'not run');
    const loads = [chromium, window_].map((r) => (r ? at(r.figures[LOAD_OF[i]]) : '')).join(' / ');
    return [name, cell(chromium), cell(window_), goal, loads];
  });
  const widths = head.map((h, c) => Math.max(h.length, ...rows.map((r) => r[c].length)));
  const line = (r) => `| ${r.map((x, c) => x.padEnd(widths[c])).join(' | ')} |`;
  const stale = [['Chromium', chromium], ['real window', window_]]
    .filter(([, r]) => r && r.ageMin > 30)
    .map(([name, r]) => `# the ${name} column is from a run ${r.ageMin.toFixed(0)} minutes ago`);
  console.log(
    [`# interface figures, ${PROFILES} profiles and ${PROXIES} proxies (${browser} run, ${FULL ? 'full' : 'short'})`,
      line(head), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line), ...stale, ...notes].join('\n'),
  );
}
