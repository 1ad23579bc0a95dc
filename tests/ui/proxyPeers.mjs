// What the Proxies screen's end-to-end tests, in the browser and in the window, check against:
// tinyproxy, a loopback geo service that also answers rotation links, and the screen's figures
// on a large library, measured inside the page.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createConnection as netConnect, createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const GEO = {
  ip: '203.0.113.7',
  success: true,
  type: 'IPv4',
  country: 'Germany',
  country_code: 'DE',
  region: 'Berlin',
  city: 'Berlin',
  flag: { emoji: '🇩🇪' },
  connection: { asn: 3320, org: 'DTAG', isp: 'Deutsche Telekom AG' },
  timezone: { id: 'Europe/Berlin' },
};

function freePort() {
  return new Promise((resolve) => {
    const s = netServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => {
      const c = netConnect({ host: '127.0.0.1', port });
      c.once('connect', () => (c.destroy(), resolve(true)));
      c.once('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

// The geo service and tinyproxy in front of it; `env` points the application at the service,
// `lookups` counts the lookups in flight (and the most seen) and can delay each answer.
export async function startProxyPeers() {
  const folder = mkdtempSync(join(tmpdir(), 'duradavuzida-proxy-peers-'));
  const lookups = { now: 0, most: 0, delayMs: 0 };
  const geo = createServer(async (req, res) => {
    if (req.url.startsWith('/rotate')) return res.end('new exit 203.0.113.8');
    lookups.now++;
    lookups.most = Math.max(lookups.most, lookups.now);
    if (lookups.delayMs) await new Promise((r) => setTimeout(r, lookups.delayMs));
    lookups.now--;
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(GEO));
  });
  await new Promise((r) => geo.listen(0, '127.0.0.1', r));
  const geoBase = `http://127.0.0.1:${geo.address().port}`;

  const tinyPort = await freePort();
  const deadPort = await freePort();
  const conf = join(folder, 'tinyproxy.conf');
  writeFileSync(conf, `Port ${tinyPort}\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nDisableViaHeader Yes\n`);
  const tinyproxy = spawn('tinyproxy', ['-d', '-c', conf], { stdio: 'ignore' });
  await waitForPort(tinyPort);
  return {
    env: { DURADAVUZIDA_GEO_URL: `${geoBase}/`, DURADAVUZIDA_SELF_GEO_URL: `${geoBase}/` },
    rotateUrl: `${geoBase}/rotate?key=k`,
    tinyPort,
    deadPort,
    lookups,
    stop() {
      tinyproxy.kill('SIGKILL');
      geo.close();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The library of the figures: distinct addresses, so a search narrows it step by step.
export const LIBRARY_SIZE = 5000;
const libraryAddress = (i) => ({ host: `10.${(i >> 8) & 255}.${i & 255}.1`, port: 1000 + (i % 60000) });
export const libraryLines = () =>
  Array.from({ length: LIBRARY_SIZE }, (_, i) => {
    const { host, port } = libraryAddress(i);
    return `u${i}:pw@${host}:${port}`;
  });
// The same library as the import command's inputs.
export const libraryInputs = () =>
  Array.from({ length: LIBRARY_SIZE }, (_, i) => {
    const { host, port } = libraryAddress(i);
    return { name: `${host}:${port}`, scheme: 'http', host, port, username: `u${i}`, password: 'pw' };
  });

// The page functions below are sent to the page as their source, so each stands alone.

// In the page: milliseconds from each search keystroke to the paint after it.
export async function keystrokesInPage() {
  const painted = () =>
    new Promise((resolve) => {
      const start = performance.now();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
    });
  const input = document.querySelector('input[aria-label="Search proxies"]');
  const times = [];
  // Each keystroke narrows or widens the search over the host addresses.
  for (const text of ['1', '10', '10.', '10.1', '10.12', '10.1', '10', '']) {
    const t = painted();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    times.push(await t);
  }
  return times;
}

// In the page: follows a link to `path` and resolves to the milliseconds until the paint after
// the Proxies table shows a full first page (`path` "/proxies"), or until the route is `path`.
export async function followInPage(path) {
  const ready = () =>
    path === '/proxies'
      ? document.querySelectorAll('[data-testid="proxy-table"] tbody tr').length >= 50
      : location.pathname === path;
  const link = document.createElement('a');
  link.href = path;
  document.body.append(link);
  const start = performance.now();
  const ms = new Promise((resolve) => {
    const painted = () => setTimeout(() => resolve(performance.now() - start), 0);
    const step = () => requestAnimationFrame(ready() ? painted : step);
    queueMicrotask(step);
  });
  link.click();
  const result = await ms;
  link.remove();
  return result;
}

export const figureLine = (where, keystroke, cold, warm) =>
  `proxies screen ${where}, ${LIBRARY_SIZE} proxies: search keystroke ≤ ${Math.max(...keystroke).toFixed(1)} ms ` +
  `(${keystroke.map((t) => t.toFixed(1)).join(', ')}); ` +
  `open cold ${cold.map((t) => t.toFixed(0)).join(', ')} ms; open warm ${warm.map((t) => t.toFixed(0)).join(', ')} ms`;
