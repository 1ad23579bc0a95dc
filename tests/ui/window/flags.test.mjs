// A proxy's country flag in the application's own window: in the profile editor's proxy picker, its list
// and its trigger draw the flag with a colour glyph of its own, not the missing-glyph box a machine
// without a colour emoji font draws twice in its place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { NO_GEO_ENV } from '../harness.mjs';
import { openWindow } from './webdriver.mjs';

const TRIGGER = 'section[aria-label="Connection & engine"] [data-slot="popover-trigger"]';
let opened, window;

before(async () => {
  // A fontconfig file of the caller's reaches the window: with one that hides the emoji font, this fails.
  const fonts = process.env.FONTCONFIG_FILE ? { FONTCONFIG_FILE: process.env.FONTCONFIG_FILE } : {};
  opened = await openWindow({ ...NO_GEO_ENV, ...fonts });
  window = opened.window;
  await window.waitFor(() => /\d+\/\d+ live/.test(document.body.textContent), { what: 'the Profiles screen', ms: 60000 });
});

after(async () => {
  await opened?.close();
});

// The flag of the option or trigger that `css` finds, drawn large on a canvas in the element's own font
// list, so the window picks the same fallback for it: how many pixels it inks and how many of them are
// coloured (the German flag's red and gold; a missing-glyph box is drawn in the plain fill colour).
const flagDrawn = (css) => {
  const host = document.querySelector(css);
  const flag = host && [...host.querySelectorAll('span[aria-hidden="true"]')].find((s) => /\p{Regional_Indicator}/u.test(s.textContent));
  if (!flag) return null;
  const style = getComputedStyle(flag);
  const canvas = document.createElement('canvas');
  canvas.width = 240;
  canvas.height = 120;
  const pen = canvas.getContext('2d');
  pen.font = `${style.fontStyle} ${style.fontWeight} 64px ${style.fontFamily}`;
  pen.textBaseline = 'top';
  pen.fillStyle = '#000';
  pen.fillText(flag.textContent, 8, 8);
  const { data } = pen.getImageData(0, 0, canvas.width, canvas.height);
  let inked = 0;
  let coloured = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] < 128) continue;
    inked++;
    if (Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80) coloured++;
  }
  return { text: flag.textContent, font: pen.font, width: Math.round(pen.measureText(flag.textContent).width), inked, coloured };
};

const drawsColour = (drawn) => drawn !== null && drawn.inked > 0 && drawn.coloured > drawn.inked / 4;

test('a proxy\'s flag in the proxy picker draws as a colour glyph, in its list and on its trigger', async (t) => {
  // Nothing listens on port 9: the check that a choice starts fails at once.
  await window.call('proxy_create', {
    input: { name: 'flagged', scheme: 'http', host: '127.0.0.1', port: 9, username: null, password: null, country: 'DE' },
  });
  await window.navigate(await window.execute(() => `${location.origin}/`));
  await window.waitFor(() => /\d+\/\d+ live/.test(document.body.textContent), { what: 'the Profiles screen', ms: 60000 });
  await window.waitFor(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New profile');
    button?.click();
    return !!button;
  }, { what: 'the button "New profile"' });
  await window.waitFor((css) => document.querySelector(css), { what: 'the proxy picker' }, TRIGGER);

  await window.clickWhenReachable((css) => document.querySelector(css), { what: 'the proxy picker' }, TRIGGER);
  await window.waitFor(() => {
    const option = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.includes('flagged'));
    option?.setAttribute('data-flagged', '');
    return !!option;
  }, { what: 'the proxy in the list' });
  const listed = await window.execute(flagDrawn, '[data-flagged]');

  await window.clickWhenReachable(() => document.querySelector('[data-flagged]'), { what: 'the proxy\'s option' });
  await window.waitFor((css) => document.querySelector(css)?.textContent.includes('flagged'), { what: 'the choice' }, TRIGGER);
  const chosen = await window.execute(flagDrawn, TRIGGER);

  const found = { listed, chosen };
  t.diagnostic(`flag drawn: ${JSON.stringify(found)}`);
  assert.ok(drawsColour(listed) && drawsColour(chosen), `the flag is not drawn in colour: ${JSON.stringify(found)}`);
  assert.equal(listed.text, '🇩🇪');
});
