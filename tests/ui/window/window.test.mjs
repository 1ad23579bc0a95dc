// The interface in the application's own WebKitGTK window, driven over WebDriver: the main path of
// each screen once (the Profiles screen's is profiles.test.mjs). Run under a virtual display; the set
// prints its duration and the first paint of "/" in the window beside the browser's figure when that
// set left one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFeed } from '../../support/update_feed.mjs';
import { buildVersion } from '../harness.mjs';
import { markWhenShown } from '../pageNotes.mjs';
import { openWindow } from './webdriver.mjs';

const started = Date.now();
let opened, window, mcpSource, feed;

before(async () => {
  // A feed with nothing newer than this build.
  feed = await startFeed();
  mcpSource = mkdtempSync(join(tmpdir(), "mcp 'src'"));
  opened = await openWindow({ VORNE_MCP_SERVER_SRC: mcpSource, ...feed.env });
  window = opened.window;
});

after(async () => {
  await opened?.close();
  rmSync(mcpSource, { recursive: true, force: true });
  await feed?.stop();
  console.log(`# real-window set: ${Date.now() - started} ms`);
});

const activeItems = () => [...document.querySelectorAll('nav a[aria-current="page"]')].map((a) => a.textContent.trim());

// The web view reports the version as numbers, leaving out a trailing zero.
const versionNumbers = (v) => v.split('.').map(Number).join('.').replace(/(\.0)+$/, '');

test('the session names the application and drives its own window', () => {
  assert.equal(window.capabilities.browserName, 'DuradAvuzida');
  assert.equal(versionNumbers(window.capabilities.browserVersion), versionNumbers(buildVersion()));
});

test('the rail moves between the screens', async () => {
  for (const [path, item] of [
    ['/proxies', 'Proxies'],
    ['/mcp', 'MCP'],
    ['/settings', 'Settings'],
    ['/', 'Profiles'],
  ]) {
    await window.click(await window.find(`nav a[href="${path}"]`));
    await window.waitFor((p) => location.pathname === p, { what: path }, path);
    assert.deepEqual(await window.execute(activeItems), [item]);
  }
  const wordmark = await window.execute(() =>
    document.querySelector('[data-testid="wordmark"]').textContent.replace(/\s+/g, ''),
  );
  assert.equal(wordmark, 'VORNE//BROWSER');
});

test('Settings shows the running version; a manual check with nothing newer says so in the toast and the card', async () => {
  await window.click(await window.find('nav a[href="/settings"]'));
  await window.waitFor(
    (v) => document.querySelector('[data-testid="current-version"]')?.textContent === v,
    { what: 'the version' },
    buildVersion(),
  );
  assert.equal(await window.execute(() => document.querySelectorAll('[data-sonner-toast]').length), 0);
  const button = await window.execute(() =>
    [...document.querySelectorAll('button')].findIndex((b) => b.textContent.includes('Check for updates')),
  );
  assert.ok(button >= 0);
  await window.execute((i) => document.querySelectorAll('button')[i].click(), button);
  const outcome = await window.waitFor(
    () => {
      const toast = document.querySelector('[data-sonner-toast]');
      if (!toast) return null;
      return {
        type: toast.dataset.type,
        title: toast.querySelector('[data-title]')?.textContent.trim(),
        error: document.querySelector('[data-testid="update-error"]')?.textContent ?? null,
        upToDate: document.body.textContent.includes('Up to date.'),
      };
    },
    { what: 'the check' },
  );
  assert.deepEqual(outcome, { type: 'success', title: "You're on the latest version.", error: null, upToDate: true });
});

test('the MCP screen shows the copied command with its source folder quoted for the shell', async () => {
  await window.click(await window.find('nav a[href="/mcp"]'));
  const quoted = `'${mcpSource.replaceAll("'", `'\\''`)}'`;
  const expected = `claude mcp add vorne-ads-mcp -- uvx --from ${quoted} --with socksio vorne-ads-mcp`;
  const shown = await window.waitFor(() => document.querySelector('[data-testid="copy-block"]')?.textContent, {
    what: 'the copy block',
  });
  assert.equal(shown, expected);
  await window.execute(markWhenShown, 'Copied!');
  await window.click(await window.find('[data-testid="copy-block"]'));
  await window.waitFor(() => document.documentElement.dataset.shown === 'Copied!', { what: '"Copied!"' });
});

test('first paint of "/" after the document was served', async () => {
  const samples = [];
  const root = await window.execute(() => `${location.origin}/`);
  for (let i = 0; i < 3; i++) {
    await window.navigate(root);
    // The first document of a new web view takes long on a loaded machine.
  await window.waitFor(() => document.querySelector('nav a[aria-current="page"]'), { what: 'the frame', ms: 60000 });
    samples.push(
      await window.execute(async () => {
        const paint =
          performance.getEntriesByName('first-contentful-paint')[0] ??
          (await new Promise((resolve) => {
            new PerformanceObserver((list, observer) => {
              observer.disconnect();
              resolve(list.getEntries()[0]);
            }).observe({ type: 'paint', buffered: true });
            setTimeout(() => resolve(null), 2000);
          }));
        return paint ? paint.startTime - performance.getEntriesByType('navigation')[0].responseEnd : null;
      }),
    );
  }
  const known = samples.filter((s) => s !== null).sort((a, b) => a - b);
  const window_ = known.length ? `${known[Math.floor(known.length / 2)].toFixed(0)} ms` : 'not reported by the web view';
  const browserFile = join(process.env.ARTEFACT_DIR ?? '', 'first-paint-browser.txt');
  const browser = existsSync(browserFile) ? `${Number(readFileSync(browserFile, 'utf8')).toFixed(0)} ms` : 'not measured';
  console.log(`# first paint of / after the document was served: window ${window_}, browser ${browser}`);
});
