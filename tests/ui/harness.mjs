// The shared harness of the end-to-end interface tests: the real executable serving its interface on
// the loopback interface with a temporary HOME, one login with the token it prints, and browser
// contexts that start with the session cookie of that login (the token serves once).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/chromium.mjs';
import { endApplication, removeScratch } from '../support/processes.mjs';

const SOURCE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The version the build stamps into the application.
export function buildVersion() {
  return /project\(duradavuzida VERSION (\S+)/.exec(readFileSync(join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8'))[1];
}

// A temporary HOME with the application's folders under it, and the environment that uses it.
// `remove()` kills what still runs from it, then removes it.
export function scratchHome() {
  const home = mkdtempSync(join(tmpdir(), 'duradavuzida-ui-'));
  for (const dir of ['data', 'config']) mkdirSync(join(home, dir));
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: home,
    DURADAVUZIDA_DB_KEY: 'a'.repeat(64),
    NO_COLOR: '1',
  };
  return { home, env, remove: () => removeScratch(home) };
}

// Starts the application's loopback front end; resolves once it has printed its address. `executable`
// replaces the build's; `prefix` holds the words of a command that execs it (its last argument).
// `exited` settles with the process's exit. `stop()` lets it quit (SIGTERM) before anything is killed.
export async function startApp({ env = {}, executable = process.env.DURADAVUZIDA_EXECUTABLE, prefix = [] } = {}) {
  const scratch = scratchHome();
  const argv = [...prefix, executable];
  const app = spawn(argv[0], argv.slice(1), {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...scratch.env, DURADAVUZIDA_SERVE_UI: '127.0.0.1:0', ...env },
  });
  const exited = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })));
  let url;
  try {
    url = await new Promise((resolve, reject) => {
      const lines = createInterface({ input: app.stdout });
      lines.on('line', (line) => {
        const found = /^DuradAvuzida interface: (\S+)$/.exec(line);
        if (found) resolve(found[1]);
      });
      app.once('exit', (code) => reject(new Error(`the application exited with ${code}`)));
    });
  } catch (failure) {
    await endApplication(app);
    await scratch.remove();
    throw failure;
  }
  return {
    url,
    origin: new URL(url).origin,
    home: scratch.home,
    exited,
    async stop() {
      await endApplication(app);
      await scratch.remove();
    },
  };
}

// The application, a browser, and one login whose cookie every further context starts with.
export async function startSession({ viewport = { width: 1200, height: 720 }, scrollbars = false, ...options } = {}) {
  const app = await startApp(options);
  let browser, storageState;
  try {
    browser = await launchChromium({ scrollbars });
    const login = await browser.newContext({ viewport });
    const page = await login.newPage();
    await page.goto(app.url); // trades the token for the session cookie
    storageState = await login.storageState();
    await login.close();
  } catch (failure) {
    await browser?.close();
    await app.stop();
    throw failure;
  }
  return {
    ...app,
    browser,
    newContext: (options = {}) => browser.newContext({ viewport, storageState, ...options }),
    async stop() {
      await browser.close();
      await app.stop();
    },
  };
}

// A page whose console errors, page errors and failed requests are collected, and whose commands
// to the core are recorded as they leave over the page's IPC socket.
export async function watchedPage(context) {
  const page = await context.newPage();
  const problems = [];
  const sent = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('websocket', (ws) =>
    ws.on('framesent', ({ payload }) => {
      try {
        sent.push(JSON.parse(String(payload)));
      } catch {
        // Not a command frame.
      }
    }),
  );
  return { page, problems, sent };
}

// In the page: one command over the page's own IPC socket, as the interface sends it; resolves to
// its answer. A page function (it travels as its source text), for any driver's evaluate.
export async function ipcInPage({ cmd, args }) {
  const ws = new WebSocket(`ws://${location.host}/ipc`);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error('no IPC socket'));
  });
  const answer = await new Promise((resolve) => {
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.id === 1) resolve(m);
    };
    ws.send(JSON.stringify({ id: 1, cmd, args }));
  });
  ws.close();
  if (!answer.ok) throw new Error(JSON.stringify(answer.value));
  return answer.value;
}

// One command over the page's own IPC socket; resolves to its answer.
export function ipcCall(page, cmd, args) {
  return page.evaluate(ipcInPage, { cmd, args });
}

// A profile's input with every optional field empty; `fields` replaces some.
export const profileInput = (name, fields = {}) => ({
  name,
  proxy_id: null,
  timezone: null,
  locale: null,
  notes: null,
  account_login: null,
  account_platform: null,
  status_id: null,
  account_password: null,
  user_agent: null,
  fingerprint_seed: null,
  ...fields,
});

// Timezone and locale set and WebRTC off: a launch of the profile needs no exit-IP lookup.
export const LAUNCH_READY = { timezone: 'Europe/Berlin', locale: 'de-DE', webrtc_mode: 'disabled' };

// Nothing answers here, so a launch's exit-IP lookup fails at once instead of waiting on a network.
export const NO_GEO_ENV = { DURADAVUZIDA_GEO_URL: 'http://127.0.0.1:9/', DURADAVUZIDA_SELF_GEO_URL: 'http://127.0.0.1:9/' };
