// The proxy picker's trigger on a choice longer than its box, in the three dialogs that hold one,
// for the loopback front end's test and the real window's: the proxy, the dialogs, and the page's
// report of what the trigger draws and what escapes the dialog.
import { dialogEscapes } from '../../ui/src/lib/testing/dialogBoxes.js';
import { drawnInside } from '../../ui/src/lib/testing/drawnText.js';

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
