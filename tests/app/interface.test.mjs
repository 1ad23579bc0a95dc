// The interface in a real browser, served by the application itself through
// its loopback front end: the document under its content security policy,
// the routes, the theme, and an inline script the policy does not know.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { launchChromium } from '../support/chromium.mjs';
import { startApp } from '../ui/harness.mjs';

const buildDir = process.env.UI_BUILD_DIR;
let app, origin, browser, context;

before(async () => {
  app = await startApp();
  origin = app.origin;
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1200, height: 720 } });
  const page = await context.newPage();
  await page.goto(app.url); // trades the token for the session cookie
  await page.close();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// A fresh page whose console errors, page errors and failed requests are collected.
async function watchedPage() {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  return { page, problems };
}

function filesOf(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesOf(join(dir, e.name)) : [join(dir, e.name)],
  );
}

// The body's computed colours beside the theme tokens' values as the browser computes a colour.
function bodyColours(page) {
  return page.evaluate(() => {
    const computed = (value) => {
      const probe = document.createElement('span');
      probe.style.color = value;
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    };
    const body = getComputedStyle(document.body);
    return {
      background: body.backgroundColor,
      expectedBackground: computed('oklch(18.22% 0 0)'),
      foreground: body.color,
      expectedForeground: computed('oklch(92.88% .0126 255.508)'),
    };
  });
}

const cspHash = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

test('the document loads under its policy without a console error, dark, in English', async () => {
  const { page, problems } = await watchedPage();
  const response = await page.goto(`${origin}/`);
  await page.locator('h1', { hasText: 'Profiles' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  assert.deepEqual(problems, []);

  const root = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    dark: document.documentElement.classList.contains('dark'),
    title: document.title,
    mount: document.body.firstElementChild?.getAttribute('style'),
    preload: document.body.dataset.sveltekitPreloadData,
  }));
  assert.deepEqual(root, { lang: 'en', dark: true, title: 'DuradAvuzida', mount: 'display: contents', preload: 'hover' });

  // The policy lists every script file and the bootstrap script by their hashes, recomputed here.
  const policy = response.headers()['content-security-policy'];
  const scriptSrc = policy.split('; ').find((d) => d.startsWith('script-src ')).split(' ').slice(1);
  const expected = ["'self'"];
  for (const file of filesOf(buildDir)) if (file.endsWith('.js')) expected.push(cspHash(readFileSync(file)));
  const inline = [...readFileSync(join(buildDir, 'index.html'), 'utf8').matchAll(/<script>([\s\S]*?)<\/script>/g)];
  assert.equal(inline.length, 1);
  expected.push(cspHash(inline[0][1]));
  assert.deepEqual([...scriptSrc].sort(), expected.sort());

  await page.screenshot({ path: join(process.env.ARTEFACT_DIR, 'interface-root.png') });
  await page.close();
});

test('the theme tokens colour the page and the sans-serif family is "Exo 2"', async () => {
  const { page } = await watchedPage();
  await page.goto(`${origin}/`);
  await page.locator('h1').waitFor();
  const colours = await bodyColours(page);
  const face = await page.evaluate(async () => ({
    font: getComputedStyle(document.body).fontFamily,
    scheme: getComputedStyle(document.documentElement).colorScheme,
    radius: getComputedStyle(document.documentElement).getPropertyValue('--radius').trim(),
    // The four faces load from the application's origin when asked for.
    exo: (await document.fonts.load('600 16px "Exo 2"')).length,
  }));
  assert.equal(colours.background, colours.expectedBackground);
  assert.equal(colours.foreground, colours.expectedForeground);
  assert.match(face.font, /^"Exo 2", system-ui/);
  assert.equal(face.scheme, 'dark');
  assert.match(face.radius, /^0?\.375rem$/);
  assert.equal(face.exo, 1);
  await page.close();
});

test('the four screen paths route to their screens and an unknown path to the 404 view', async () => {
  const cases = [
    { path: '/', heading: 'Profiles', why: 'the root is the Profiles screen' },
    { path: '/proxies', heading: 'Proxies', why: 'Proxies' },
    { path: '/mcp', header: 'MCP', why: 'MCP names itself in the header' },
    { path: '/settings/', header: 'Settings', why: 'a trailing slash reaches the same screen' },
    { path: '/no-such-screen', heading: '404', message: 'Not Found', why: 'an unknown path' },
  ];
  for (const c of cases) {
    const { page, problems } = await watchedPage();
    const response = await page.goto(`${origin}${c.path}`);
    assert.equal(response.status(), 200, c.why);
    assert.match(response.headers()['content-type'], /^text\/html/, c.why);
    if (c.header) await page.locator('header', { hasText: c.header }).waitFor();
    else await page.locator('h1', { hasText: c.heading }).waitFor();
    if (c.message) {
      assert.equal(await page.locator('p').textContent(), c.message, c.why);
      assert.ok(problems.some((p) => p.startsWith('console:') && /Not found/i.test(p)), `${c.why}: logged`);
    } else {
      assert.deepEqual(problems, [], c.why);
    }
    assert.equal(await page.title(), 'DuradAvuzida', c.why);
    await page.close();
  }
});

test('an inline script altered by one character does not run, nor do connections leave the origin', async () => {
  const { page, problems } = await watchedPage();
  await page.route(`${origin}/`, async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace('kit.start(app, element);', 'kit.start(app, element) ;');
    await route.fulfill({ response, body });
  });
  const refused = page.waitForEvent('console', (m) => /inline script/i.test(m.text()));
  await page.goto(`${origin}/`);
  await refused;
  assert.equal(await page.locator('h1').count(), 0, 'the interface never started');
  // The dark theme needs no script: the document's own class and style sheet give it.
  const colours = await bodyColours(page);
  assert.equal(colours.background, colours.expectedBackground);
  await page.unroute(`${origin}/`);

  await page.goto(`${origin}/`);
  await page.locator('h1').waitFor();
  const outcome = await page.evaluate(() =>
    fetch('http://127.0.0.1:9/').then(
      () => 'reached',
      () => 'refused',
    ),
  );
  assert.equal(outcome, 'refused');
  assert.ok(problems.some((p) => /connect-src/.test(p)), 'the policy names the refusal');
  await page.close();
});
