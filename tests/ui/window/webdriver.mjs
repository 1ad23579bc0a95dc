// A small W3C WebDriver client over fetch: just the calls the real-window tests make, against
// WebKitWebDriver on the loopback interface.
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { scratchHome } from '../harness.mjs';
import { endProcess } from '../../support/processes.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function call(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const { value } = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${value?.error}: ${value?.message}`);
  return value;
}

// Starts the driver with `env` (the application it launches inherits it); resolves once it answers.
export async function startDriver(env) {
  const port = await freePort();
  const child = spawn(process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const status = await call(base, 'GET', '/status');
      if (status.ready !== false) break;
    } catch (error) {
      if (i > 100) throw error;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    async newSession(binary) {
      const session = await call(base, 'POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
      });
      return new Session(base, session.sessionId, session.capabilities);
    },
    // The driver's process: the application it launches is its child.
    pid: child.pid,
    // Ends any application the driver still runs, letting it quit first (SIGTERM), then the driver: one
    // whose session broke (its web process gone, say) outlives the driver, and holds the test's output
    // open until it ends.
    async stop() {
      const apps = child.exitCode === null ? childrenOf(child.pid) : [];
      for (const pid of apps) await endProcess(pid);
      const ended = new Promise((resolve) => child.once('exit', resolve));
      if (child.exitCode === null && child.kill('SIGTERM')) await ended;
    },
  };
}

// The processes `pid` started and that still run.
export const childrenOf = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
};

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  #call(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.#call('GET', '/url');
  }

  navigate(url) {
    return this.#call('POST', '/url', { url });
  }

  // Runs `fn` in the page with `args`; resolves to what it returns (awaited when it is a promise).
  execute(fn, ...args) {
    return this.#call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve((${fn})(...Array.from(arguments).slice(0, -1))).then(done, (e) => done({ __failed: String(e) }));`,
      args,
    }).then((value) => {
      if (value && typeof value === 'object' && '__failed' in value) throw new Error(value.__failed);
      return value;
    });
  }

  async find(css) {
    const found = await this.#call('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  click(element) {
    return this.#call('POST', `/element/${element}/click`, {});
  }

  // Clicks, as a pointer would, the element that the page function `pick(...args)` finds, once it is laid
  // out, a pointer at its centre would reach it and its box holds still between two looks: rows off screen
  // are laid out only as they come into view, a list its search just narrowed can still be moving, and a
  // closing layer can still lie over it. One out of reach is scrolled to the middle of the view. (The
  // page's content security policy allows no eval: the page function is put together here.)
  async clickWhenReachable(pick, { what = String(pick) } = {}, ...args) {
    const mark = `(...args) => {
      const el = (${pick})(...args);
      if (!el || el.getClientRects().length === 0) return false;
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !el.contains(hit)) {
        el.scrollIntoView({ block: 'center', inline: 'nearest' });
        return false;
      }
      const box = [r.x, r.y, r.width, r.height].join();
      const still = el.hasAttribute('data-wd-target') && el.dataset.wdBox === box;
      document.querySelectorAll('[data-wd-target]').forEach((e) => e.removeAttribute('data-wd-target'));
      el.setAttribute('data-wd-target', '');
      el.dataset.wdBox = box;
      return still;
    }`;
    await this.waitFor(mark, { what }, ...args);
    return this.click(await this.find('[data-wd-target]'));
  }

  // Clicks, as `clickWhenReachable` does, the first shown element matching `css` whose label or text
  // is `name` (any, without a name).
  clickNamed(css, name = null) {
    return this.clickWhenReachable(
      (css, name) =>
        [...document.querySelectorAll(css)].find(
          (e) =>
            !e.disabled &&
            e.getClientRects().length > 0 &&
            (name === null || e.getAttribute('aria-label') === name || e.textContent.trim() === name),
        ),
      { what: `"${name ?? css}"` },
      css,
      name,
    );
  }

  // One command to the core through the window's own message handler, as the bridge sends it;
  // resolves to its answer, throws its error.
  async call(cmd, args) {
    const sent = await this.execute((cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args }), cmd, args);
    // A large answer comes as its JSON text.
    const answer = typeof sent === 'string' ? JSON.parse(sent) : sent;
    if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  // Escape until no dialog is left (the first closes a picker's list when one is open).
  closeDialogs() {
    return this.waitFor(() => {
      if (!document.querySelector('[role="dialog"]')) return true;
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      return false;
    }, { what: 'the dialog closed' });
  }

  // Types `text` into the element; for a file input, `text` is the path of the file to choose.
  sendKeys(element, text) {
    return this.#call('POST', `/element/${element}/value`, { text });
  }

  text(element) {
    return this.#call('GET', `/element/${element}/text`);
  }

  // Polls `fn` in the page until it returns something truthy; resolves to that.
  async waitFor(fn, { ms = 30000, what = String(fn) } = {}, ...args) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await this.execute(fn, ...args);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // The display as PNG bytes, as a user sees it. Not WebKit's own snapshot: of a page drawn without
  // compositing it goes through the software GL, which under Xvfb can hang or crash the web process.
  async screenshot() {
    const shot = spawnSync('sh', ['-c', 'xwd -root -silent | convert xwd:- png:-'], { maxBuffer: 64 << 20 });
    if (shot.status !== 0) throw new Error(`screenshot failed: ${shot.stderr}`);
    return shot.stdout;
  }

  // Resizes the window; resolves to the size it took.
  setWindowSize(width, height) {
    return this.#call('POST', '/window/rect', { width, height });
  }

  // The pointer moved to the point (`x`, `y`) of the page's viewport, then one wheel turn of `deltaY` pixels there.
  wheel(x, y, deltaY) {
    [x, y] = [Math.round(x), Math.round(y)];
    return this.#call('POST', '/actions', {
      actions: [
        { type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pause', duration: 0 }] },
        { type: 'wheel', id: 'wheel', actions: [{ type: 'pause', duration: 0 }, { type: 'scroll', x, y, deltaX: 0, deltaY, origin: 'viewport' }] },
      ],
    });
  }

  close() {
    return call(this.base, 'DELETE', `/session/${this.id}`);
  }
}

// A WebDriver for the application's window under the display, over a scratch home; `env` adds to
// the application's environment.
export async function startWindowDriver(env = {}) {
  const scratch = scratchHome();
  const driver = await startDriver({
    ...scratch.env,
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY ?? '',
    DURADAVUZIDA_AUTOMATION: '1',
    ...env,
  });
  return { scratch, driver };
}

// The application in its window, in a temporary home, driven by its own WebKitWebDriver; resolves once
// the frame shows. `env` is added to the application's environment. `close()` ends all of it.
export async function openWindow(env = {}) {
  const { scratch, driver } = await startWindowDriver(env);
  const window = await driver.newSession(process.env.DURADAVUZIDA_EXECUTABLE);
  // The first document of a new web view takes long on a loaded machine.
  await window.waitFor(() => document.querySelector('nav a[aria-current="page"]'), { what: 'the frame', ms: 60000 });
  const close = async () => {
    await window.close().catch(() => {});
    await driver.stop();
    await scratch.remove();
  };
  return { scratch, driver, window, close };
}

// The main thread's times (µs) the window logged for replies of at least `bytes`, oldest first; the
// window logs them with "radivedodere_roz::desktop=debug" in DURADAVUZIDA_LOG.
export function largeReplies(home, bytes) {
  const folder = join(home, 'data', 'DuradAvuzida', 'logs');
  return readdirSync(folder)
    .flatMap((f) => readFileSync(join(folder, f), 'utf8').split('\n'))
    .filter((l) => l.includes('large reply handed to the page'))
    .map((l) => ({ bytes: Number(/bytes=(\d+)/.exec(l)?.[1]), us: Number(/main_thread_us=(\d+)/.exec(l)?.[1]) }))
    .filter((r) => r.bytes >= bytes);
}
