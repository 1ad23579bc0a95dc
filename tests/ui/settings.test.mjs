// The Settings screen's self-update in a real browser against the real executable and a loopback
// https feed: nothing newer, an offered release, a refused one, an install into an updatable
// installation with its progress and the restart into the new version, a break of the page's
// socket during an install, and an installation folder that cannot be written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFeed } from '../support/update_feed.mjs';
import { buildVersion, startSession, watchedPage } from './harness.mjs';

const LAYOUT_SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'layout-updatable');
const RELEASE = 'duradavuzida-0.3.1-linux-x86_64.tar.gz';
const NOT_WRITABLE = 'The installation folder cannot be written; update through the package manager.';

let feed, roots;

before(async () => {
  feed = await startFeed();
  roots = mkdtempSync(join(tmpdir(), 'duradavuzida-installs-'));
});

after(async () => {
  await feed?.stop();
  if (roots) rmSync(roots, { recursive: true, force: true });
});

// An updatable installation of this build, laid out by the script; answers its root.
function layOut(name) {
  const root = join(roots, name);
  const build = dirname(process.env.DURADAVUZIDA_EXECUTABLE);
  execFileSync('bash', [LAYOUT_SCRIPT, root, build], { stdio: ['ignore', 'ignore', 'inherit'] });
  return root;
}

const current = (root) => readlinkSync(join(root, 'current'));

// The application with the feed, and the Settings screen in a page whose sockets the test can reach.
async function openSettings(options = {}) {
  const session = await startSession({ ...options, env: { ...feed.env, ...options.env } });
  const context = await session.newContext();
  // Its sockets, to break the page's connection to the core.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__sockets.push(this);
      }
    };
  });
  try {
    const watched = await watchedPage(context);
    await watched.page.goto(`${session.origin}/settings`);
    await watched.page.getByTestId('current-version').filter({ hasText: buildVersion() }).waitFor();
    return { session, ...watched };
  } catch (failure) {
    await session.stop();
    throw failure;
  }
}

const checkButton = (page) => page.getByRole('button', { name: 'Check for updates' });
const installButton = (page) => page.getByRole('button', { name: 'Download & Restart' });
const feedAsked = () => feed.requests.filter((r) => r.startsWith('/feed/')).length;

async function toastOf(page, type) {
  const toast = page.locator(`[data-sonner-toast][data-type="${type}"]`).first();
  await toast.waitFor();
  return (await toast.locator('[data-title]').innerText()).trim();
}

// A manual check, to its end: an earlier offer may still be shown while it runs.
async function checkOffers(page, version) {
  const asked = feedAsked();
  await checkButton(page).click();
  await waitFor(() => feedAsked() > asked);
  await waitFor(() => checkButton(page).isEnabled());
  await page.getByText(`v${version} available`).waitFor();
}

test('nothing newer: the check says so in the toast and the card', async () => {
  feed.offerNothing();
  const { session, page, problems } = await openSettings();
  try {
    await checkButton(page).click();
    assert.equal(await toastOf(page, 'success'), "You're on the latest version.");
    await page.getByText('Up to date.').waitFor();
    assert.equal(await page.getByTestId('update-box').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await session.stop();
  }
});

test('an offered release shows its version and notes; a copy outside an installation does not install it', async () => {
  feed.offer(RELEASE);
  const { session, page, problems } = await openSettings();
  try {
    // The start-up check found it: its toast stays.
    const startUp = page.locator('[data-sonner-toast]').first().locator('[data-title]');
    assert.equal((await startUp.innerText()).trim(), 'Update available — v0.3.1');
    await checkOffers(page, '0.3.1');
    assert.deepEqual((await page.getByTestId('update-notes').innerText()).split('\n'), ['Faster starts.', 'Fewer clicks.']);

    await installButton(page).click();
    const failure = 'This copy was not installed as an updatable application.';
    assert.equal(await toastOf(page, 'error'), failure);
    assert.equal(await page.getByTestId('update-error').innerText(), failure);
    assert.deepEqual(problems, []);
  } finally {
    await session.stop();
  }
});

test('a tampered release shows its failure; the signed one downloads with progress and restarts through `current`', async () => {
  const root = layOut('install');
  const record = join(roots, 'ran.txt');
  const { session, page, problems } = await openSettings({
    executable: join(root, 'current', 'duradavuzida'),
    env: { DURADAVUZIDA_STUB_RECORD: record },
  });
  try {
    feed.offer('tampered.tar.gz', { options: ['--tamper'] });
    await checkOffers(page, '0.3.1');
    await installButton(page).click();
    const shown = await toastOf(page, 'error');
    assert.match(shown, /^the update's signature does not verify/);
    assert.equal(await page.getByTestId('update-error').innerText(), shown);
    assert.equal(current(root), `versions/${buildVersion()}`);

    feed.offer(RELEASE);
    await checkOffers(page, '0.3.1');
    assert.equal(await page.getByTestId('update-error').count(), 0, 'a new check clears the failure');
    const hold = feed.holdDownloads();
    await installButton(page).click();
    await hold.reached;
    // The half that came before the feed stalled shows, though no chunk follows it.
    await page.getByTestId('download-text').filter({ hasText: /^Downloading… 50%$/ }).waitFor();
    assert.equal(await page.locator('[role="progressbar"][aria-label="Download progress"]').count(), 1);
    hold.release();

    // The toast follows the restart's answer, and the restart quits the application: on a busy machine
    // the page's socket can close before that answer arrives. Either way the restart must have happened.
    const toast = toastOf(page, 'success');
    toast.catch(() => {});
    const restarted = await Promise.race([toast, session.exited.then(() => null)]);
    if (restarted !== null) assert.equal(restarted, 'Update installed — restarting…');
    const exit = await session.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(current(root), 'versions/0.3.1');
    await waitFor(() => existsSync(record));
    assert.equal(readFileSync(record, 'utf8'), `ran ${join(root, 'current', 'duradavuzida')}\n`);
    assert.ok(existsSync(join(root, 'versions', buildVersion(), 'duradavuzida')), 'the previous version stays');
    assert.deepEqual(problems.filter((p) => !/WebSocket|ERR_CONNECTION_REFUSED/.test(p)), []);
  } finally {
    await session.stop();
  }
});

test('an installation folder that cannot be written refuses the install with its text', async () => {
  const root = layOut('read-only');
  feed.offer(RELEASE);
  // As a distribution's package: the folder read-only for the application, here by a read-only bind
  // mount in a mount namespace of its own (root writes through permission bits), gone with it.
  const readOnly = 'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && exec "$1"';
  const { session, page } = await openSettings({
    executable: join(root, 'current', 'duradavuzida'),
    prefix: ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', readOnly, root],
  });
  const downloads = () => feed.requests.filter((r) => r.startsWith('/files/')).length;
  try {
    await checkOffers(page, '0.3.1');
    const downloadsBefore = downloads();
    await installButton(page).click();
    assert.equal(await toastOf(page, 'error'), NOT_WRITABLE);
    assert.equal(await page.getByTestId('update-error').innerText(), NOT_WRITABLE);
    assert.equal(current(root), `versions/${buildVersion()}`);
    assert.equal(downloads(), downloadsBefore, 'nothing was downloaded');
  } finally {
    await session.stop();
  }
});

test("a break of the page's socket fails the page's install call; the install goes on and a later check answers", async () => {
  const root = layOut('reconnect');
  feed.offer(RELEASE);
  const { session, page } = await openSettings({ executable: join(root, 'current', 'duradavuzida') });
  try {
    await checkOffers(page, '0.3.1');
    const hold = feed.holdDownloads();
    await installButton(page).click();
    await hold.reached;
    await page.evaluate(() => window.__sockets.at(-1).close());
    assert.equal(await toastOf(page, 'error'), 'IPC connection closed');
    assert.equal(await page.getByTestId('update-error').innerText(), 'IPC connection closed');
    assert.equal(current(root), `versions/${buildVersion()}`);

    hold.release();
    await waitFor(() => current(root) === 'versions/0.3.1', 30000);
    assert.equal(readFileSync(join(root, 'current', 'resources', 'note.txt'), 'utf8'), `resources of ${RELEASE}`);
    // Over the new socket: the check answers and the failure of the broken call is gone.
    await checkOffers(page, '0.3.1');
    assert.equal(await page.getByTestId('update-error').count(), 0);
  } finally {
    await session.stop();
  }
});

async function waitFor(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}
