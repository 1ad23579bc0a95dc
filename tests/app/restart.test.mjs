// A restart through the interface's IPC: the process replaces itself (same
// pid) and the new copy holds none of the old one's sockets, so it binds the
// same ports again.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import http from 'node:http';
import { endApplication, removeScratch } from '../support/processes.mjs';

let home, app;

after(async () => {
  await endApplication(app);
  if (home) await removeScratch(home);
});

// Past the standard streams (which the test's own pipes may be sockets behind).
function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`).filter((fd) => Number(fd) > 2)) {
    try {
      const found = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (found) inodes.add(found[1]);
    } catch {
      // closed meanwhile
    }
  }
  return inodes;
}

// One masked text frame, as a client sends it.
function textFrame(text) {
  const payload = Buffer.from(text);
  const mask = Buffer.from([1, 2, 3, 4]);
  const header = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length]) : null;
  assert.ok(header, 'a short message');
  return Buffer.concat([header, mask, Buffer.from(payload.map((b, i) => b ^ mask[i % 4]))]);
}

const TAKEN = /MCP API port is taken by another program/;
const listened = (text) => text.split('MCP API listening on').length - 1;

// The application's logs once `done` holds for their text (within 60 s: a loaded machine starts slowly).
async function logsUntil(done) {
  const dir = join(home, 'data', 'DuradAvuzida', 'logs');
  for (const end = Date.now() + 60000; ; ) {
    let text = '';
    try {
      text = readdirSync(dir)
        .map((f) => readFileSync(join(dir, f), 'utf8'))
        .join('');
    } catch {
      // no log yet
    }
    if (done(text)) return text;
    assert.ok(Date.now() < end, `the logs never showed what the test waits for:\n${text}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('after a restart the same process holds none of the old sockets and finds its agent port free', async () => {
  home = mkdtempSync(join(tmpdir(), 'duradavuzida-restart-'));
  const data = join(home, 'data');
  app = spawn(process.env.DURADAVUZIDA_EXECUTABLE, [], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: join(home, 'config'),
      DURADAVUZIDA_DB_KEY: 'a'.repeat(64),
      DURADAVUZIDA_SERVE_UI: '127.0.0.1:0',
      NO_COLOR: '1',
    },
  });
  const addresses = [];
  const waiters = [];
  createInterface({ input: app.stdout }).on('line', (line) => {
    const found = /^DuradAvuzida interface: (\S+)$/.exec(line);
    if (!found) return;
    addresses.push(found[1]);
    waiters.shift()?.();
  });
  const nextAddress = (count) =>
    new Promise((resolve, reject) => {
      const check = () => (addresses.length >= count ? resolve(addresses[count - 1]) : waiters.push(check));
      check();
      app.once('exit', (code) => reject(new Error(`the application exited with ${code}`)));
    });

  const url = new URL(await nextAddress(1));
  const cookie = await new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      resolve(res.headers['set-cookie'][0].split(';')[0]);
    }).on('error', reject);
  });
  // The old process's sockets once its agent API is served too.
  await logsUntil((text) => listened(text) >= 1);
  const before = socketInodes(app.pid);
  assert.ok(before.size >= 2, 'the listeners at least');

  await new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port: url.port,
      path: '/ipc',
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        Cookie: cookie,
        Origin: url.origin,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.write(textFrame(JSON.stringify({ id: 1, cmd: 'plugin:process|restart', args: {} })));
      socket.on('error', () => {});
      resolve();
    });
    req.on('response', (res) => reject(new Error(`no upgrade: ${res.statusCode}`)));
    req.on('error', reject);
    req.end();
  });

  await nextAddress(2);
  const afterwards = socketInodes(app.pid);
  const kept = [...afterwards].filter((inode) => before.has(inode));
  assert.deepEqual(kept, [], 'no socket of the old process passed into the new one');
  // The new copy's agent API has bound its port, or said why not.
  const logs = await logsUntil((text) => listened(text) >= 2 || TAKEN.test(text));
  assert.doesNotMatch(logs, TAKEN);
});
