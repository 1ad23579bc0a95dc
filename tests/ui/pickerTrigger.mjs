// The proxy picker's trigger on a choice longer than its box, in the three dialogs that hold one,
// for the loopback front end's test and the real window's: the proxy, the dialogs, and the page's
// report of what the trigger draws and what escapes the dialog.
import { dialogEscapes } from '../../ui/src/lib/testing/dialogBoxes.js';
import { drawnInside } from '../../ui/src/lib/testing/drawnText.js';
import { profileInput } from './harness.mjs';

// One of many look-alikes: a 74-character name told apart by its end, on a 60-character host.
const NAME = `Residential FR premium-pool-${'paris-'.repeat(6)}lyon #2500`;
const HOST = `se-fr-residential-${'pool'.repeat(6)}2500.provider.test`;
export const LONG_PROXY = { name: NAME, scheme: 'http', host: HOST, port: 12500, username: null, password: null, country: 'FR' };
if (NAME.length !== 74 || HOST.length !== 60) throw new Error(`the name has ${NAME.length} characters, the host ${HOST.length}`);

export const EDITOR_TRIGGER = 'section[aria-label="Connection & engine"] [data-slot="popover-trigger"]';
export const DIALOGS = [
  { dialog: 'change proxy', trigger: '#change-proxy', row: ['Check proxy', 'New'], footer: ['Cancel', 'Apply'], within: null },
  {
    dialog: 'profile editor',
    trigger: EDITOR_TRIGGER,
    row: ['Check proxy', 'New'],
    footer: ['Cancel', 'Save profile'],
    within: 'section[aria-label="Connection & engine"]',
  },
  { dialog: 'import', trigger: '#import-proxy', row: [], footer: ['Cancel'], within: null },
];

// In the page, as source (the page's content security policy allows no eval): whether the name's
// end is drawn inside the trigger, its title, and what of the dialog lies outside its box.
export const TRIGGER_REPORT = `(trigger, row, footer, within) => {
  const shown = document.querySelector(trigger);
  shown?.scrollIntoView({ block: 'center' });
  return {
    end: (${drawnInside})(shown, '#2500'),
    title: shown?.title ?? null,
    escapes: (${dialogEscapes})(trigger, row, footer, within),
  };
}`;

export const SHOWN = { end: true, title: `${NAME} http://${HOST}:12500`, escapes: [] };

// ---- Names in their own direction, and the list's rows ----

// Right-to-left names that fit the change-proxy dialog's trigger whole, and a name of both directions.
const RTL_NAMES = { hebrew: 'פרוקסי ישראל מגורים אלפיים וחמש', arabic: 'وكيل سكني القاهرة ألفان وخمسمائة' };
const MIXED_NAME = 'Residential ישראל מגורים #2500';
// Each at an address of its own: the library keeps one proxy per address.
const namedProxy = (key, name) => ({ ...LONG_PROXY, name, host: `${key}.names.test` });
// A right-to-left name drawn whole reads its words from the last at the left.
const RTL_ORDER = Object.fromEntries(Object.entries(RTL_NAMES).map(([key, name]) => [key, name.split(' ').reverse()]));
// The mixed name cut in two reads the same on the trigger and in its row, every word drawn and its
// end last. Only that is compared: where the window's engine reports a word inside a right-to-left
// run of a left-to-right line is not where it draws it.
const mixedReading = ({ trigger, row }) => ({
  same: JSON.stringify(trigger) === JSON.stringify(row),
  drawn: row?.length,
  last: row?.at(-1),
});
const MIXED_READS = { same: true, drawn: 4, last: '#2500' };

// 5,000 look-alikes, the newest (the list's first) with a 71-character name and an address too long
// for a list of 420 px.
const lookAlike = (n) => `Residential FR premium-pool #${String(n).padStart(4, '0')}`;
export const LONGEST = 'Residential FR premium-pool marseille-lyon-bordeaux-toulouse exit #5000';
if (LONGEST.length !== 71) throw new Error(`the longest name has ${LONGEST.length} characters`);
const LOOK_ALIKES = Array.from({ length: 5000 }, (_, i) => ({
  name: i === 4999 ? LONGEST : lookAlike(i + 1),
  scheme: 'http',
  host: i === 4999 ? HOST.replace('2500', '5000') : `fr${i + 1}.pool.test`,
  port: 10001 + i,
}));
export const CHOSEN_LOOK_ALIKE = lookAlike(2500);

// In the page: the list's opening zoom ended, and two frames after.
const SETTLED = `Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished))
  .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))`;

// In the page: the words of `name` drawn inside `box` (an element or a selector), left to right.
const WORDS = `(box, name) => {
  const root = typeof box === 'string' ? document.querySelector(box) : box;
  if (!root) return null;
  const left = (word) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(word);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + word.length);
      return range.getBoundingClientRect().left;
    }
    return NaN;
  };
  return name.split(' ').filter((word) => (${drawnInside})(root, word)).sort((a, b) => left(a) - left(b));
}`;

// In the page: once the open list stands still, the words of `name` in `trigger` and, when the list
// is open, in its highlighted row, and, with `whole`, the words of `name` drawn whole on a line of
// its own in the trigger's type.
export const ORDER_REPORT = `async (trigger, name, whole) => {
  await ${SETTLED};
  const words = ${WORDS};
  const shown = document.querySelector(trigger);
  const out = { trigger: words(shown, name) };
  const row = document.querySelector('[role="option"][data-highlighted]');
  if (row) out.row = words(row, name);
  if (whole) {
    const line = document.createElement('div');
    line.dir = 'auto';
    line.style.cssText = 'position: fixed; left: 0; top: 0; white-space: pre';
    line.style.font = getComputedStyle(shown).font;
    line.textContent = name;
    document.body.append(line);
    const lefts = name.split(' ').map((word) => {
      const range = document.createRange();
      const at = name.indexOf(word);
      range.setStart(line.firstChild, at);
      range.setEnd(line.firstChild, at + word.length);
      return [word, range.getBoundingClientRect().left];
    });
    line.remove();
    out.whole = lefts.sort((a, b) => a[1] - b[1]).map(([word]) => word);
  }
  return out;
}`;

// In the page: once the open list stands still, for each text, given with its row's place from the
// highlighted row, whether that row draws it inside itself.
export const ROWS_REPORT = `async (texts) => {
  await ${SETTLED};
  const at = Number(document.querySelector('[role="option"][data-highlighted]')?.getAttribute('aria-posinset'));
  const row = (offset) => document.querySelector('[role="option"][aria-posinset="' + (at + offset) + '"]');
  return Object.fromEntries(texts.map(([offset, text]) => [text, (${drawnInside})(row(offset), text)]));
}`;

export const NEIGHBOURS = [
  [-1, '#2501'],
  [0, '#2500'],
  [1, '#2499'],
];
// The longest name's end and its address's port, in its row.
export const LONGEST_ENDS = [
  [0, ' exit #5000'],
  [0, ':15000'],
];

// Each name's proxy, and a profile on it: "names-<key>".
export const NAMES = { ...RTL_NAMES, mixed: MIXED_NAME };

// The library and the profiles of the names' test, through `call(cmd, args)`, a command to the core.
export async function seedNames(call) {
  await call('proxies_import', { inputs: LOOK_ALIKES });
  const made = {};
  for (const [key, name] of Object.entries(NAMES)) made[key] = await call('proxy_create', { input: namedProxy(key, name) });
  made.list = (await call('proxies_list', {})).find((p) => p.name === CHOSEN_LOOK_ALIKE);
  const items = Object.entries(made).map(([key, p]) => ({ input: profileInput(`names-${key}`, { proxy_id: p.id }), cookies_json: null, origins_json: null }));
  await call('profiles_import', { items });
}

// What the names' test found (the reports of each name, of the rows beside the choice and of the
// longest name's row), as it is compared, and what it should be.
export const namesRead = (found) => ({ ...found, mixed: mixedReading(found.mixed) });
export const NAMES_SHOWN = {
  ...Object.fromEntries(Object.entries(RTL_ORDER).map(([key, order]) => [key, { trigger: order, whole: order }])),
  mixed: MIXED_READS,
  rows: { '#2501': true, '#2500': true, '#2499': true },
  longest: { ' exit #5000': true, ':15000': true },
};
