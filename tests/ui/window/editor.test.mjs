// The profile editor and the bulk import in the application's own WebKitGTK window: a profile made
// and edited, ten rows imported from a file chosen over WebDriver, the timezone and language lists
// as this engine's Intl builds them, and the paste figure of the import in the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWindow } from './webdriver.mjs';

let opened, window;

before(async () => {
  opened = await openWindow();
  window = opened.window;
  await window.waitFor(() => /\d+\/\d+ live/.test(document.body.textContent), { what: 'the Profiles screen', ms: 60000 });
});

after(async () => {
  await opened?.close();
});

const click = (pick, ...args) => window.clickWhenReachable(pick, {}, ...args);
const byText = (text) => [...document.querySelectorAll('button, [role="tab"]')].find((b) => b.textContent.trim().startsWith(text));
// The parts that act on pointer events get a pointer's click; toasts may stand over the header's plain buttons.
const tab = (text) => click(byText, text);
// (The page's content security policy allows no eval: the script is put together here.)
const button = (text) =>
  window.waitFor(
    `(text) => {
      const el = (${byText})(text);
      if (!el || el.getClientRects().length === 0) return false;
      el.click();
      return true;
    }`,
    { what: `the button "${text}"` },
    text,
  );

// Sets a field's value as typing does (the components listen to input events).
function fill(selector, value) {
  return window.execute(
    (selector, value) => {
      const field = document.querySelector(selector);
      const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    },
    selector,
    value,
  );
}

const core = (cmd, args = {}) =>
  window.execute(
    async (cmd, args) => {
      const answer = await window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
      if (!answer.ok) throw new Error(JSON.stringify(answer.value));
      return answer.value;
    },
    cmd,
    args,
  );

const editorTitled = (title) =>
  window.waitFor(
    (title) => document.querySelector('[role="dialog"] [data-slot="dialog-title"]')?.textContent.trim() === title,
    { what: `the dialog "${title}"` },
    title,
  );
// A fresh document: nothing an earlier test left open stands over the screen.
async function reload() {
  const root = await window.execute(() => `${location.origin}/`);
  await window.navigate(root);
  await window.waitFor(() => /\d+\/\d+ live/.test(document.body.textContent), { what: 'the Profiles screen', ms: 60000 });
}

const dialogGone = (ms = 30000) =>
  window.waitFor(() => !document.querySelector('[role="dialog"]'), { what: 'the dialog to close', ms }).catch(async (e) => {
    const toasts = await window.execute(() => [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent));
    throw new Error(`${e.message}; toasts: ${JSON.stringify(toasts)}`);
  });

test('a profile made in the editor, then edited', async () => {
  await button('New profile');
  await editorTitled('New profile');
  await fill('#profile-name', 'window-made');
  await tab('Browser');
  await window.waitFor(() => document.querySelector('#profile-seed'), { what: 'the Browser tab' });
  await fill('#profile-seed', '123456');
  await button('Save profile');
  await dialogGone();
  let [made] = (await core('profiles_list')).filter((p) => p.name === 'window-made');
  assert.equal(made.fingerprint_seed, 99999);

  await click(() => [...document.querySelectorAll('[data-column="name"] button')].find((b) => b.textContent.trim() === 'window-made'));
  await editorTitled('Edit profile');
  assert.equal(await window.execute(() => document.querySelector('#profile-name').value), 'window-made');
  await fill('#profile-name', 'window-edited');
  await button('Save profile');
  await dialogGone();
  const stored = (await core('profiles_list')).filter((p) => p.name.startsWith('window-'));
  assert.deepEqual(stored.map((p) => [p.id, p.name]), [[made.id, 'window-edited']]);
});

test('ten rows from a file chosen over WebDriver: the preview reads them', async () => {
  const file = join(opened.scratch.home, 'accounts.tsv');
  writeFileSync(file, Array.from({ length: 10 }, (_, i) => `wuser${i + 1}\tpw${i + 1}\twh${i + 1}.test:8080`).join('\n'));
  await button('Import');
  await window.waitFor(() => document.querySelector('[data-testid="import-file"]'), { what: 'the import dialog' });
  await window.sendKeys(await window.find('[data-testid="import-file"]'), file);
  await window.waitFor(() => document.querySelector('[data-testid="import-bar"]')?.textContent.includes('✓ 10 rows × 3 columns'), {
    what: 'the loaded file',
  });
  const preview = await window.execute(() => document.querySelector('[data-testid="first-row"]').textContent);
  assert.match(preview, /login wuser1 : •••/);
  assert.match(preview, /proxy http:\/\/wh1\.test:8080/);
});

test('the ten rows imported', async () => {
  await button('Import 10 profiles');
  await dialogGone(10000);
  await window.waitFor(() => document.body.textContent.includes('Imported 10 profiles'), { what: 'the report' });
  const imported = (await core('profiles_list')).filter((p) => p.name.startsWith('wuser'));
  assert.equal(imported.length, 10);
  const proxies = new Map((await core('proxies_list')).map((p) => [p.id, p.host]));
  for (const p of imported) assert.equal(proxies.get(p.proxy_id), `wh${p.name.slice(5)}.test`, p.name);
});

// Every option of the open picker, its list scrolled until no more rows are drawn.
const allOptions = () =>
  window.execute(async () => {
    // Rows come as the list scrolls: read them a half list at a time down to its end, each once.
    const settled = () => new Promise((resolve) => setTimeout(resolve, 20));
    const list = document.querySelector('[role="listbox"]');
    const seen = new Map();
    for (let top = 0; ; top += list.clientHeight / 2) {
      list.scrollTop = top;
      list.dispatchEvent(new Event('scroll'));
      await settled();
      for (const o of list.querySelectorAll('[role="option"]')) {
        const texts = [...o.querySelectorAll('span')].map((s) => s.textContent.trim());
        seen.set(texts.join('\u0000'), texts);
      }
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return [...seen.values()];
    }
  });

test('the time zones and languages this engine offers resolve, in the order the pickers keep', async () => {
  await reload();
  await button('New profile');
  await tab('Browser');
  await click(() => document.querySelector('#profile-tz'));
  await window.waitFor(() => document.querySelector('[placeholder="Search timezone…"]'), { what: 'the timezone list' });
  const zones = (await allOptions()).slice(1).map(([id, offset]) => ({ id, offset }));
  const facts = await window.execute((zones) => {
    const listed = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : [];
    const collator = new Intl.Collator();
    const minutes = (o) => (o[0] === '-' ? -1 : 1) * (Number(o.slice(1, 3)) * 60 + Number(o.slice(4, 6)));
    const unresolved = zones.filter(({ id }) => {
      try {
        new Intl.DateTimeFormat('en-US', { timeZone: id });
        return false;
      } catch {
        return true;
      }
    });
    const outOfOrder = zones.filter((z, i) => {
      const prev = zones[i - 1];
      if (!prev) return false;
      const d = minutes(z.offset) - minutes(prev.offset);
      return d < 0 || (d === 0 && collator.compare(prev.id, z.id) > 0);
    });
    return { engineCount: listed.length, unresolved, outOfOrder, badOffsets: zones.filter((z) => !/^[+-]\d\d:\d\d$/.test(z.offset)) };
  }, zones);
  assert.equal(zones.length, facts.engineCount || 15, 'the engine list, or the fallback when it has none');
  assert.deepEqual([facts.unresolved, facts.outOfOrder, facts.badOffsets], [[], [], []]);
  const utc = zones.find((z) => z.id === 'UTC');
  if (utc) assert.equal(utc.offset, '+00:00');
  await window.execute(() => document.querySelector('[placeholder="Search timezone…"]').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }),
  ));
  await window.waitFor(() => !document.querySelector('[placeholder="Search timezone…"]'), { what: 'the timezone list to close' });
  await click(() => document.querySelector('#profile-lang'));
  await window.waitFor(() => document.querySelector('[placeholder="Search language…"]'), { what: 'the language list' });
  const languages = (await allOptions()).slice(1).map(([name, tag]) => ({ name, tag }));
  assert.equal(languages.length, 86);
  const sorted = await window.execute((names) => {
    const collator = new Intl.Collator();
    return names.every((n, i) => i === 0 || collator.compare(names[i - 1], n) <= 0);
  }, languages.map((l) => l.name));
  assert.ok(sorted, 'sorted by display name');
  assert.ok(languages.every((l) => l.name !== ''));
  const german = languages.find((l) => l.tag === 'de-AT');
  assert.ok(german.name === 'de-AT' || /German/.test(german.name), german.name);
});

test('figure: a paste of 10,000 lines to the painted preview in the window', async () => {
  await reload();
  await button('Import');
  await window.waitFor(() => document.querySelector('textarea[aria-label="Accounts"]'), { what: 'the import dialog' });
  const took = await window.execute(async () => {
    const cookies = JSON.stringify(
      Array.from({ length: 8 }, (_, i) => ({ name: `c${i}`, value: 'x'.repeat(100), domain: '.example.test', path: '/' })),
    );
    const text = Array.from({ length: 10000 }, (_, i) => `user${i + 1}\tpass${i + 1}\ttoken${i + 1}\tu:p@h${i % 500}.test:8080\t${cookies}`).join('\n');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const t0 = performance.now();
    document.querySelector('textarea[aria-label="Accounts"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    while (!document.querySelector('[data-testid="first-row"]')) await frame();
    await frame();
    return performance.now() - t0;
  });
  console.log(`# Profile import in the window: 10,000 lines of ~1 KB, paste to the painted preview ${took.toFixed(0)} ms`);
});

test('at 1200×720 a mapping of 1,000 rows keeps "Import 1000 profiles" in view, and a pointer presses it', async () => {
  await window.setWindowSize(1200, 720);
  await window.waitFor(() => innerWidth <= 1200 && innerWidth > 1160, { what: 'the resize' });
  await reload();
  await button('Import');
  await window.waitFor(() => document.querySelector('textarea[aria-label="Accounts"]'), { what: 'the import dialog' });
  await window.execute(() => {
    const text = Array.from({ length: 1000 }, (_, i) => `muser${i + 1}\tpw${i + 1}\ttoken${i + 1}\tmh${i + 1}.test:8080\tnote ${i + 1}`).join('\n');
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.querySelector('textarea[aria-label="Accounts"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const pick = (text) => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === text && !b.disabled);
  await window.waitFor(`() => (${pick})('Import 1000 profiles')`, { what: 'the import button enabled' });
  // In view as the dialog opens, before anything scrolls it there.
  const place = await window.execute(`() => {
    const r = (${pick})('Import 1000 profiles').getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: innerHeight };
  }`);
  assert.ok(place.top >= 0 && place.bottom <= place.height, JSON.stringify(place));
  await click(pick, 'Import 1000 profiles');
  await dialogGone(60000);
  await window.waitFor(() => document.body.textContent.includes('Imported 1000 profiles'), { what: 'the report', ms: 60000 });
});
