// A profile run from the Profiles screen in the application's own window, on Debian's Chromium as
// the engine: started from its row, seen running, stopped. Prints the frame time of the window
// during the start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { LAUNCH_READY, NO_GEO_ENV, profileInput } from '../harness.mjs';
import { openWindow } from './webdriver.mjs';

const CHROMIUM = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p));
const NAME = 'window-run';
let opened, window;

before(async () => {
  opened = await openWindow({ CLOAKBROWSER_BINARY_PATH: CHROMIUM, ...NO_GEO_ENV });
  window = opened.window;
  await window.waitFor(() => document.querySelector('[data-testid="live-pill"]'), { what: 'the Profiles screen', ms: 60000 });
});

after(async () => {
  // A profile left running would outlive the window: stop it through the core first.
  await window?.execute(() => window.webkit.messageHandlers.ipc.postMessage({ cmd: 'stop_all', args: {} })).catch(() => {});
  await opened?.close();
});

// One command through the window's own message handler, as the bridge sends it.
async function call(cmd, args) {
  const answer = await window.execute(
    (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args }),
    cmd,
    args,
  );
  if (!answer.ok) throw new Error(JSON.stringify(answer.value));
  return answer.value;
}

// Waits until the row named NAME shows `state` (the page gets only the function's own text).
const waitForState = (state, what, ms = 60000) =>
  window.waitFor(
    (name, want) =>
      [...document.querySelectorAll('[data-row-id]')]
        .find((r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name)
        ?.querySelector('[data-run-state]')
        ?.getAttribute('data-run-state') === want,
    { what, ms },
    NAME,
    state,
  );

const clickRowButton = (name, label) => {
  const row = [...document.querySelectorAll('[data-row-id]')].find(
    (r) => r.querySelector('[data-column="name"] button')?.textContent.trim() === name,
  );
  const button = [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  button.click();
  return true;
};

test('a Chromium profile started from its row runs, and stops', { skip: !CHROMIUM && 'no Chromium' }, async () => {
  const input = profileInput(NAME, LAUNCH_READY);
  await call('profiles_import', { items: [{ input, cookies_json: null, origins_json: null }] });
  const created = (await call('profiles_list', {})).find((p) => p.name === NAME);
  await window.navigate(await window.url());
  await waitForState('idle', 'the row');

  // The window's frames while the engine starts.
  await window.execute(() => {
    const run = { frames: [], stopped: false };
    let last = performance.now();
    const tick = (now) => {
      run.frames.push(now - last);
      last = now;
      if (!run.stopped) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__frameRun = run;
  });
  await window.execute(clickRowButton, NAME, 'Start');
  await waitForState('running', 'the profile running', 120000);
  const frames = await window.execute(() => {
    window.__frameRun.stopped = true;
    return window.__frameRun.frames.slice(1).sort((a, b) => a - b);
  });
  // The engine's own window covers the application's, which then draws (almost) no frames.
  if (frames.length >= 20) {
    const p95 = frames[Math.ceil(frames.length * 0.95) - 1];
    console.log(`# real window: frame time p95 ${p95.toFixed(1)} ms over ${frames.length} frames while Chromium starts`);
  } else {
    console.log(`# real window: ${frames.length} frames drawn while Chromium started (covered by the engine's window)`);
  }
  assert.deepEqual((await call('profiles_running', {})).map((r) => r.id), [created.id]);

  await window.execute(clickRowButton, NAME, 'Stop');
  await waitForState('idle', 'the profile stopped', 120000);
  assert.deepEqual(await call('profiles_running', {}), []);
});
