// Debian's Chromium driven over a bare DevTools pipe, for figures. Playwright records every
// network message of its pages (a WebSocket frame's whole payload goes to the driver on the
// page's main thread), which multiplies the time a large answer takes to arrive; this driver
// turns on no domain at all and only evaluates scripts, as close to a user's browser as a
// driven one gets. Node's own modules only.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromiumLaunchOptions } from './chromium-launch.mjs';

export async function launchBareChromium({ width = 1200, height = 720 } = {}) {
  const { executablePath, args } = chromiumLaunchOptions();
  const profile = mkdtempSync(join(tmpdir(), 'bare-chromium-'));
  const child = spawn(
    executablePath,
    [...args, '--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`, `--window-size=${width},${height}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const [, , , toBrowser, fromBrowser] = child.stdio;
  const waiting = new Map();
  const listeners = new Map();
  let nextId = 1;
  let pending = '';
  // A write after the browser went must not end the test run.
  toBrowser.on('error', () => {});
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf('\0'); end >= 0; end = pending.indexOf('\0')) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.method) listeners.get(message.method)?.(message.params);
      const settle = waiting.get(message.id);
      if (!settle) continue;
      waiting.delete(message.id);
      settle(message);
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
      toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });

  let targets;
  for (let tries = 0; ; tries++) {
    ({ targetInfos: targets } = await send('Target.getTargets'));
    if (targets.some((t) => t.type === 'page') || tries > 100) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const target = targets.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true });

  const evaluate = async (fn, ...args) => {
    const { result, exceptionDetails } = await send(
      'Runtime.evaluate',
      { expression: `(${fn})(${args.map((a) => JSON.stringify(a ?? null)).join(', ')})`, awaitPromise: true, returnByValue: true },
      sessionId,
    );
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  };
  // Resolves once the document at `url` has `selector`.
  const goto = async (url, selector) => {
    await send('Page.navigate', { url }, sessionId);
    for (let tries = 0; tries < 600; tries++) {
      try {
        const here = await evaluate(
          (s) => document.readyState === 'complete' && location.href !== 'about:blank' && !!document.querySelector(s),
          selector,
        );
        if (here) return;
      } catch {
        // The old document went while the script ran.
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`${url} did not show ${selector}`);
  };
  return {
    // Cookies as Playwright's storage state lists them.
    setCookies: (cookies) => send('Storage.setCookies', { cookies }),
    goto,
    evaluate,
    // A DevTools command to the page, and one listener per event (the tracing's figures).
    command: (method, params) => send(method, params, sessionId),
    on: (method, listener) => listeners.set(method, listener),
    async close() {
      // A kill leaves its helper processes writing to the profile for a while: ask it to close first.
      const exited = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
      send('Browser.close').catch(() => {});
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      try {
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // Clean-up only: a leftover folder in the temporary folder decides nothing.
      }
    },
  };
}
