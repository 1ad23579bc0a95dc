// The Profiles screen's actions against the real application through its loopback front end, with
// a stand-in engine (STUB_ENGINE) behind the engine's executable variable: bulk and row starts,
// a crash, Stop all, the four dialogs; the engine banner against a loopback release server; and the
// frame time while 50 profiles start.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ipcCall, LAUNCH_READY, NO_GEO_ENV, profileInput, startSession } from './harness.mjs';

const STUB = process.env.STUB_ENGINE;
const BULK_LIMIT = 4;

const call = ipcCall;
const input = (name, fields = {}) => profileInput(name, { ...LAUNCH_READY, ...fields });

const importProfiles = (page, inputs) =>
  call(page, 'profiles_import', { items: inputs.map((i) => ({ input: i, cookies_json: null, origins_json: null })) });

// A page whose commands and their answers over the IPC socket are recorded in order.
async function openScreen(session, search) {
  const context = await session.newContext();
  const page = await context.newPage();
  const problems = [];
  const frames = [];
  page.on('pageerror', (e) => problems.push(e.message));
  let sockets = 0;
  page.on('websocket', (ws) => {
    // Ids are numbered per socket.
    const socket = sockets++;
    ws.on('framesent', ({ payload }) => {
      const m = parse(payload);
      if (m?.cmd) frames.push({ sent: true, key: `${socket}:${m.id}`, cmd: m.cmd, args: m.args });
    });
    ws.on('framereceived', ({ payload }) => {
      const m = parse(payload);
      if (m && typeof m.id === 'number' && m.callback === undefined) frames.push({ sent: false, key: `${socket}:${m.id}` });
    });
  });
  await page.goto(`${session.origin}/`);
  await page.getByTestId('live-pill').waitFor();
  if (search) await page.getByPlaceholder('Search profiles…').fill(search);
  return { context, page, problems, frames };
}

function parse(payload) {
  try {
    return JSON.parse(String(payload));
  } catch {
    return null;
  }
}

// The most commands of one kind that were answered later than they were sent, at any moment.
function mostInFlight(frames, cmd) {
  const open = new Set();
  let most = 0;
  for (const f of frames) {
    if (f.sent && f.cmd === cmd) open.add(f.key);
    else if (!f.sent) open.delete(f.key);
    most = Math.max(most, open.size);
  }
  return most;
}

const rowOf = (page, name) =>
  page.locator('[data-row-id]').filter({ has: page.locator('[data-column="name"]').getByText(name, { exact: true }) });
const toast = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text });

async function waitForState(page, name, state, timeout = 60000) {
  await rowOf(page, name).locator(`[data-run-state="${state}"]`).waitFor({ timeout });
}

async function select(page, names) {
  for (const name of names) await page.getByRole('checkbox', { name: `Select ${name}`, exact: true }).click();
}

const bulkBar = (page) => page.locator('[data-slot="bulk-bar"]');

// Records the time between animation frames until takeFrames.
const recordFrames = (page) =>
  page.evaluate(() => {
    const frames = [];
    const run = { frames, stopped: false };
    let last = performance.now();
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (!run.stopped) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__frameRun = run;
  });

const takeFrames = (page) =>
  page.evaluate(() => {
    window.__frameRun.stopped = true;
    return window.__frameRun.frames.slice(1);
  });

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

describe('with the stand-in engine', () => {
  let session;
  const bulk = Array.from({ length: 10 }, (_v, i) => `bulk-${String(i + 1).padStart(2, '0')}`);
  bulk[3] = 'bulk-04 fail';
  bulk[8] = 'bulk-09 exit';
  const load = Array.from({ length: 50 }, (_v, i) => `load-${String(i + 1).padStart(2, '0')}`);

  before(async () => {
    session = await startSession({
      env: {
        CLOAKBROWSER_BINARY_PATH: STUB,
        STUB_ENGINE_DELAY_MS: '600',
        STUB_ENGINE_CRASH_MS: '3000',
        ...NO_GEO_ENV,
      },
      viewport: { width: 1400, height: 900 },
    });
    const context = await session.newContext();
    const page = await context.newPage();
    await page.goto(`${session.origin}/`);
    const proxy = await call(page, 'proxy_create', {
      input: { name: 'res-1', scheme: 'http', host: '127.0.0.1', port: 9, username: null, password: null },
    });
    await importProfiles(page, [
      ...bulk.map((n) => input(n)),
      input('boom crash'),
      input('busy-1 slow'),
      input('busy-2'),
      input('busy-3'),
      input('note-me'),
      input('dup-me'),
      input('proxy-me', { proxy_id: proxy.id }),
      input('del-1'),
      input('del-2'),
      input('del-3'),
      ...load.map((n) => input(n)),
    ]);
    await context.close();
  });

  after(async () => {
    await session?.stop();
  });

  test('a bulk start of 10 keeps at most 4 in flight and names the two failures; a bulk stop', async () => {
    const { context, page, problems, frames } = await openScreen(session, 'bulk-');
    await page.getByText('1–10 of 10').waitFor();
    await select(page, bulk);
    await bulkBar(page).getByText('10 selected').waitFor();
    await bulkBar(page).getByRole('button', { name: 'Start' }).click();

    const summary = toast(page, 'Started 8/10; failed: ');
    await summary.waitFor({ timeout: 120000 });
    const failed = (await summary.textContent()).trim().replace(/^.*failed: /, '').split(', ');
    assert.deepEqual(failed.sort(), ['bulk-04 fail', 'bulk-09 exit']);
    assert.equal(mostInFlight(frames, 'profile_start'), BULK_LIMIT);
    assert.equal(frames.filter((f) => f.sent && f.cmd === 'profile_start').length, 10);
    for (const name of bulk) await waitForState(page, name, name.includes(' ') ? 'idle' : 'running');

    await bulkBar(page).getByRole('button', { name: 'Stop' }).click();
    await toast(page, 'Stopped 8 profiles').waitFor({ timeout: 120000 });
    for (const name of bulk) await waitForState(page, name, 'idle');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an engine that dies after its start shows "Crashed"; a bulk start passes it over', async () => {
    const { context, page, problems, frames } = await openScreen(session, 'boom');
    await rowOf(page, 'boom crash').getByRole('button', { name: 'Start' }).click();
    await waitForState(page, 'boom crash', 'crashed');
    assert.equal(await rowOf(page, 'boom crash').locator('[data-run-state]').getAttribute('title'), 'Crashed');

    await select(page, ['boom crash']);
    await bulkBar(page).getByText('1 selected').waitFor();
    assert.equal(await bulkBar(page).getByRole('button', { name: 'Start' }).isDisabled(), true);
    assert.equal(frames.filter((f) => f.sent && f.cmd === 'profile_start').length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a bulk start leaves out a row whose start is in flight, so it counts no failure', async () => {
    const { context, page, problems, frames } = await openScreen(session, 'busy-');
    await rowOf(page, 'busy-1 slow').getByRole('button', { name: 'Start' }).click();
    await select(page, ['busy-1 slow', 'busy-2', 'busy-3']);
    await bulkBar(page).getByRole('button', { name: 'Start' }).click();
    await toast(page, 'Started 2 profiles').waitFor({ timeout: 120000 });
    await waitForState(page, 'busy-1 slow', 'running');
    const starts = frames.filter((f) => f.sent && f.cmd === 'profile_start');
    assert.equal(starts.length, 3);

    // Stop all, with these three running: none left, the plain toast.
    await page.getByRole('button', { name: 'Stop all' }).click();
    await toast(page, 'Stopped all profiles').waitFor({ timeout: 120000 });
    for (const name of ['busy-1 slow', 'busy-2', 'busy-3']) await waitForState(page, name, 'idle');
    assert.deepEqual(await call(page, 'profiles_running', {}), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('notes: saved from the row, shown in it', async () => {
    const { context, page, problems } = await openScreen(session, 'note-me');
    const row = rowOf(page, 'note-me');
    await row.hover();
    await row.getByRole('button', { name: 'Edit notes' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Notes — note-me').waitFor();
    await dialog.getByPlaceholder('e.g. account owner, purpose, warm-up status…').fill('  warm-up week 2  ');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'Saved notes for "note-me"').waitFor();
    await row.locator('[data-column="notes"]').getByText('warm-up week 2').waitFor();
    const stored = (await call(page, 'profiles_list', {})).find((p) => p.name === 'note-me');
    assert.equal(stored.notes, 'warm-up week 2');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('change proxy: the row goes direct', async () => {
    const { context, page } = await openScreen(session, 'proxy-me');
    const row = rowOf(page, 'proxy-me');
    await row.hover();
    await row.getByRole('button', { name: 'Change proxy' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Change proxy — proxy-me').waitFor();
    const apply = dialog.getByRole('button', { name: 'Apply' });
    assert.equal(await apply.isDisabled(), true);
    await dialog.getByRole('button', { name: 'Proxy', exact: true }).click();
    await page.getByRole('option', { name: 'No proxy (direct)' }).click();
    await apply.click();
    await toast(page, '"proxy-me" set to direct').waitFor();
    const stored = (await call(page, 'profiles_list', {})).find((p) => p.name === 'proxy-me');
    assert.equal(stored.proxy_id, null);
    await context.close();
  });

  test('duplicate: two copies from the row menu', async () => {
    const { context, page, problems } = await openScreen(session, 'dup-me');
    const row = rowOf(page, 'dup-me');
    await row.hover();
    await row.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Duplicate profile').waitFor();
    await dialog.getByLabel('Copies').fill('2');
    await dialog.getByRole('button', { name: 'Duplicate' }).click();
    await toast(page, 'Created 2 copies of "dup-me"').waitFor();
    await dialog.waitFor({ state: 'detached' });
    const copies = (await call(page, 'profiles_list', {})).filter((p) => p.name.startsWith('dup-me'));
    assert.equal(copies.length, 3);
    await page.getByText('1–3 of 3').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('delete: three from the bulk bar, one of them running; the selection empties', async () => {
    const { context, page, problems } = await openScreen(session, 'del-');
    await rowOf(page, 'del-2').getByRole('button', { name: 'Start' }).click();
    await waitForState(page, 'del-2', 'running');
    await select(page, ['del-1', 'del-2', 'del-3']);
    await bulkBar(page).getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog
      .getByText('This permanently deletes 3 profiles and all of their browser data. This action cannot be undone.')
      .waitFor();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await toast(page, 'Deleted 3 profiles').waitFor({ timeout: 60000 });
    await bulkBar(page).waitFor({ state: 'detached' });
    const left = (await call(page, 'profiles_list', {})).filter((p) => p.name.startsWith('del-'));
    assert.deepEqual(left, []);
    assert.deepEqual(await call(page, 'profiles_running', {}), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('frame time while 50 profiles start', async () => {
    const { context, page, problems } = await openScreen(session, 'load-');
    await page.getByText('1–50 of 50').waitFor();
    await page.getByRole('checkbox', { name: 'Select all' }).click();
    await bulkBar(page).getByText('50 selected').waitFor();
    // The same page at rest first: what the machine allows, beside what the starts cost.
    await recordFrames(page);
    await page.waitForTimeout(3000);
    const rest = await takeFrames(page);
    await recordFrames(page);
    const started = Date.now();
    await bulkBar(page).getByRole('button', { name: 'Start' }).click();
    await toast(page, 'Started 50 profiles').waitFor({ timeout: 300000 });
    const took = Date.now() - started;
    const frames = await takeFrames(page);
    const p95 = percentile(frames, 95);
    const restP95 = percentile(rest, 95);
    console.log(
      `# frame time while 50 profiles start: p95 ${p95.toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms ` +
        `over ${frames.length} frames; all started in ${took} ms (goal p95 ≤ 33 ms); ` +
        `at rest p95 ${restP95.toFixed(1)} ms over ${rest.length} frames`,
    );
    if (process.env.ARTEFACT_DIR)
      writeFileSync(
        join(process.env.ARTEFACT_DIR, 'actions-frame-time.json'),
        JSON.stringify({ p95, frames: frames.length, took, restP95, restFrames: rest.length }),
      );

    await page.getByRole('button', { name: 'Stop all' }).click();
    await toast(page, 'Stopped all profiles').waitFor({ timeout: 300000 });
    assert.deepEqual(await call(page, 'profiles_running', {}), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// A release server as the engine's download site and mirror: the sums, and the archive either held
// part way (announcing 140 MiB, sending 50 MiB), or a small real release with the stand-in inside.
function releaseServer() {
  const work = mkdtempSync(join(tmpdir(), 'duradavuzida-release-'));
  const bundle = join(work, 'cloakbrowser', 'Chromium.app', 'Contents', 'MacOS');
  mkdirSync(bundle, { recursive: true });
  copyFileSync(STUB, join(bundle, 'Chromium'));
  execFileSync('tar', ['-czf', join(work, 'release.tar.gz'), '-C', work, 'cloakbrowser']);
  const release = readFileSync(join(work, 'release.tar.gz'));
  const digest = createHash('sha256').update(release).digest('hex');

  const held = new Set();
  const state = { mode: 'held', archiveRequests: 0 };
  const server = createServer((req, res) => {
    if (req.url.endsWith('/SHA256SUMS')) {
      res.end(`${digest}  cloakbrowser-darwin-x64.tar.gz\n`);
      return;
    }
    if (!req.url.endsWith('/cloakbrowser-darwin-x64.tar.gz') || req.url.includes('/mirror/')) {
      res.statusCode = 503;
      res.end('not here');
      return;
    }
    state.archiveRequests++;
    if (state.mode === 'release') {
      res.setHeader('Content-Length', release.length);
      res.end(release);
      return;
    }
    res.setHeader('Content-Length', 146_800_640);
    const piece = Buffer.alloc(1_048_576, 0x78);
    for (let i = 0; i < 50; i++) res.write(piece);
    held.add(res.socket);
  });
  return {
    state,
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    // The held download breaks off: the install fails.
    breakOff() {
      for (const socket of held) socket.destroy();
      held.clear();
    },
    close() {
      this.breakOff();
      server.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

describe('the engine banner', () => {
  let session, server;

  before(async () => {
    server = releaseServer();
    const port = await server.listen();
    session = await startSession({
      env: {
        DURADAVUZIDA_ENGINE_SITE_URL: `http://127.0.0.1:${port}/`,
        DURADAVUZIDA_ENGINE_MIRROR_URL: `http://127.0.0.1:${port}/mirror/`,
        ...NO_GEO_ENV,
      },
    });
  });

  after(async () => {
    await session?.stop();
    server?.close();
  });

  test('progress in mebibytes; a banner mounted mid-install shows it; a failure, then the install', async () => {
    const { context, page, problems, frames } = await openScreen(session);
    const banner = page.locator('[data-slot="engine-banner"]');
    await banner.getByText('Browser engine not installed').waitFor();
    assert.match(await banner.innerText(), /set CLOAKBROWSER_BINARY_PATH\. Profiles can't launch/);
    await banner.getByRole('button', { name: 'Download engine' }).click();
    await banner.getByText('50.0 MB / 140.0 MB').waitFor({ timeout: 60000 });
    assert.equal(await banner.getByRole('progressbar').getAttribute('aria-valuenow'), '36');
    assert.equal(await banner.getByTestId('engine-bar').getAttribute('style'), 'width: 36%;');

    // Away and back: the new banner shows the running install, and offers no second one.
    await page.locator('nav').getByRole('link', { name: 'Proxies' }).click();
    await page.waitForURL(`${session.origin}/proxies`);
    await banner.waitFor({ state: 'detached' });
    await page.locator('nav').getByRole('link', { name: 'Profiles' }).click();
    await banner.getByText('50.0 MB / 140.0 MB').waitFor();
    assert.equal(await banner.getByRole('button', { name: 'Download engine' }).count(), 0);
    await banner.click();
    assert.equal(frames.filter((f) => f.sent && f.cmd === 'engine_ensure').length, 1);

    // The download breaks off: the button comes back with the failure beside it.
    server.breakOff();
    await banner.getByRole('button', { name: 'Download engine' }).waitFor({ timeout: 60000 });
    assert.ok((await banner.locator('.text-destructive').innerText()).length > 0);

    // A whole release: installed, the banner goes, and a profile starts on the installed engine.
    server.state.mode = 'release';
    await banner.getByRole('button', { name: 'Download engine' }).click();
    await banner.waitFor({ state: 'detached', timeout: 60000 });
    assert.equal(frames.filter((f) => f.sent && f.cmd === 'engine_ensure').length, 2);
    await importProfiles(page, [input('after-install')]);
    await page.reload();
    await rowOf(page, 'after-install').getByRole('button', { name: 'Start' }).click();
    await waitForState(page, 'after-install', 'running');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
