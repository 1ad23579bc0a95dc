// The figures' one table: each browser's run leaves its figures in the artefacts folder, and a
// run prints the table with the other browser's column from its last run there.
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BURST, FULL, IMPORT_ROWS, median, p95, PROFILES, PROXIES } from './measures.mjs';

const folder = () => process.env.ARTEFACT_DIR ?? '.';
const file = (browser) => join(folder(), `figures-${browser}.json`);

const ms = (x) => (x === null || x === undefined ? '—' : `${x.toFixed(x < 100 ? 1 : 0)} ms`);
// The frames of a burst of starts: how many, their p95 and longest, how many over 100 ms.
const burst = (v) => {
  const long = v.long ? `; page tasks over 50 ms: ${v.long.length}, longest ${ms(Math.max(0, ...v.long))}` : '';
  return `${v.frames.length} frames, p95 ${ms(p95(v.frames))} / max ${ms(Math.max(...v.frames))}, ${v.frames.filter((f) => f > 100).length} over 100 ms (all running at ${ms(v.allMs)}${long})`;
};
const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`;
// The picker opened on no proxy, the 2,500th and the last, from the press to the list standing still.
const onChoice = (c) => [c.none, c.mid, c.last].map(spread).join('; ');
const PICKER_GOAL = 'with a choice ≤ 1.5 × without + 50 ms; Chromium ≤ 400 ms, window ≤ 600 ms';

// Each row: the figure, its goal, the figure it shows of a browser's run, and how.
const ROWS = [
  ['start → Profiles usable (median of 5)', 'window ≤ 1.0 s from the executable, Chromium ≤ 600 ms from the navigation', 'start',
    (v) => `${spread(v.times)}${v.late ? ' ≤ (rows before the watch)' : ''}`],
  ['back to Profiles → painted (median)', '≤ 250 ms', 'back', spread],
  ['status from the row menu → row shows it', '≤ 100 ms', 'edits', (v) => spread(v.status)],
  ['notes saved in their dialog → row shows it', '≤ 100 ms', 'edits', (v) => spread(v.notes)],
  ['scroll 200 rows sorted: script+style+layout p95 (counted)', '≤ 8 ms', 'scroll', (v) => ms(v.sorted.counted)],
  ["  same, from the frame's start to layout, p95 / worst frame", 'no frame over 33 ms', 'scroll',
    (v) => `${ms(v.sorted.wall)} / ${ms(v.sorted.longest)}`],
  ['scroll 200 rows manual order: counted p95; wall p95 / worst', '—', 'scroll',
    (v) => `${ms(v.manual.counted)}; ${ms(v.manual.wall)} / ${ms(v.manual.longest)}`],
  [`search keystroke over ${PROFILES} rows: first; max of the rest`, '≤ 50 ms', 'search', (v) => `${ms(v[0])}; ${ms(Math.max(...v.slice(1)))}`],
  [`Proxies opening, ${PROXIES} proxies: cold (median)`, '≤ 250 ms', 'proxies', (v) => spread(v.cold)],
  ['Proxies opening: warm (median)', '≤ 150 ms', 'proxies', (v) => spread(v.warm)],
  ['Proxies search keystroke: median / max', 'max ≤ 50 ms', 'proxies', (v) => `${ms(median(v.keystroke))} / ${ms(Math.max(...v.keystroke))}`],
  ['proxy picker: opening; keystroke median / max', 'keystroke ≤ 50 ms', 'picker',
    (v) => `${ms(v.opened)}; ${ms(median(v.keystrokes))} / ${ms(Math.max(...v.keystrokes))}`],
  [`change-proxy dialog opening, ${PROXIES} proxies (median)`, '≤ 150 ms', 'changeProxy', spread],
  ['proxy picker opening, change-proxy dialog: no proxy; 2,500th; last (median)', PICKER_GOAL, 'pickerOnChoice', (v) => onChoice(v.changeProxy)],
  ['proxy picker opening, profile editor: no proxy; 2,500th; last (median)', PICKER_GOAL, 'pickerOnChoice', (v) => onChoice(v.editor)],
  [`${BURST} idle profiles by the bulk Start, stand-in engine: frames until all run + 1 s`, 'p95 ≤ 50 ms, none over 100 ms', 'burst', burst],
  // The profile import's rows.
  [`profile import of ${IMPORT_ROWS} CSV rows: click → report (median)`, 'Chromium ≤ 600 ms', 'import', (v) => spread(v.report)],
  ['  same: click → the rows on top of the table (median)', '—', 'import', (v) => spread(v.table)],
];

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
  const rows = ROWS.map(([name, goal, key, show]) => {
    const cell = (r) => (!r ? 'not run' : r.figures[key] ? show(r.figures[key].value) : '—');
    const loads = [chromium, window_].map((r) => (r?.figures[key] ? `load ${r.figures[key].load.toFixed(1)}` : '')).join(' / ');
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
