// What the Proxies screen's end-to-end tests, in the browser and in the window, check against:
// tinyproxy and a loopback geo service that also answers rotation links.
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
// `lookups` counts the lookups in flight (and the most seen) and can delay each answer: by `delayMs`, and
// then until `gather` lookups have been in flight at once (at most 5 s), since a loaded machine can start
// the checks further apart than the delay.
export async function startProxyPeers() {
  const folder = mkdtempSync(join(tmpdir(), 'duradavuzida-proxy-peers-'));
  const lookups = { now: 0, most: 0, delayMs: 0, gather: 0 };
  const geo = createServer(async (req, res) => {
    if (req.url.startsWith('/rotate')) return res.end('new exit 203.0.113.8');
    lookups.now++;
    lookups.most = Math.max(lookups.most, lookups.now);
    if (lookups.delayMs) {
      const arrived = Date.now();
      await new Promise((r) => setTimeout(r, lookups.delayMs));
      while (lookups.most < lookups.gather && Date.now() - arrived < 5000) await new Promise((r) => setTimeout(r, 20));
    }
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
