// The opener's page script in a real browser: which link clicks it sends to
// the opener plugin, and which it leaves to the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchChromium } from '../support/chromium.mjs';

const script = readFileSync(new URL('../../src/desktop/page/opener.js', import.meta.url), 'utf8');
let browser, page;

before(async () => {
  browser = await launchChromium();
  page = await browser.newPage();
  // The window's script message handler, recording what the script sends.
  await page.addInitScript(() => {
    window.sent = [];
    window.webkit = { messageHandlers: { ipc: { postMessage: (m) => (window.sent.push(m), Promise.resolve()) } } };
  });
  await page.addInitScript(script);
  // A page with an origin of its own, served without the network.
  await page.route('http://app.test/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<body></body>' }),
  );
  await page.goto('http://app.test/');
});

after(async () => browser?.close());

const cases = [
  { why: 'a new-window https link goes out', href: 'https://example.test/a', target: '_blank', out: true },
  { why: 'http, mailto and tel too', href: 'http://example.test/', target: '_blank', out: true },
  { why: 'mailto', href: 'mailto:someone@example.test', target: '_blank', out: true },
  { why: 'tel', href: 'tel:+4930123', target: '_blank', out: true },
  { why: 'a custom protocol stays in the web view', href: 'custom-app://x', target: '_blank', out: false },
  { why: 'a file link stays', href: 'file:///etc/hostname', target: '_blank', out: false },
  { why: 'a plain https link goes out: the window would refuse it', href: 'https://example.test/b', target: '', out: true },
  { why: 'a plain http link too', href: 'http://example.test/b', target: '', out: true },
  { why: 'a plain mailto link stays', href: 'mailto:someone@example.test', target: '', out: false },
  { why: "a link to the page's own origin stays", href: 'http://app.test/next', target: '', out: false },
  { why: 'also with a new-window target', href: 'http://app.test/next', target: '_blank', out: false },
  { why: 'no target with Ctrl goes out', href: 'https://example.test/c', target: '', mods: ['Control'], out: true },
  { why: 'no target with Shift goes out', href: 'https://example.test/d', target: '', mods: ['Shift'], out: true },
  { why: 'Meta is never intercepted', href: 'https://example.test/e', target: '_blank', mods: ['Meta'], out: false },
  { why: 'Alt is never intercepted', href: 'https://example.test/f', target: '_blank', mods: ['Alt'], out: false },
  { why: 'a middle click is left alone', href: 'https://example.test/g', target: '_blank', button: 'middle', out: false },
  { why: 'a click a handler cancelled is left alone', href: 'https://example.test/h', target: '_blank', cancelled: true, out: false },
  { why: 'a click on an element inside the link counts', href: 'https://example.test/i', target: '_blank', inner: true, out: true },
];

test('link clicks', async () => {
  for (const c of cases) {
    const result = await page.evaluate(({ href, target, cancelled, inner }) => {
      window.sent = [];
      document.body.innerHTML = '';
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.textContent = 'link';
      if (inner) {
        a.textContent = '';
        const span = document.createElement('span');
        span.textContent = 'inner';
        span.id = 'hit';
        a.append(span);
      } else {
        a.id = 'hit';
      }
      if (cancelled) a.addEventListener('click', (e) => e.preventDefault());
      document.body.append(a);
      // Keep the page where it is, whatever the script decided.
      window.addEventListener('click', (e) => e.preventDefault(), { once: true });
      return true;
    }, c);
    assert.ok(result);
    await page.click('#hit', { modifiers: c.mods ?? [], button: c.button ?? 'left' });
    const sent = await page.evaluate(() => window.sent);
    if (c.out) {
      assert.deepEqual(sent, [{ cmd: 'plugin:opener|open_url', args: { url: new URL(c.href).href } }], c.why);
    } else {
      assert.deepEqual(sent, [], c.why);
    }
  }
});
