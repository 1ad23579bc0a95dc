// A loopback https update feed for the interface tests: the test CA and server certificate of
// test-certificates, a minisign key and signed stub releases of update-release (the same fixtures
// the core's update tests use), and a manifest that says nothing newer until a release is offered.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const script = (name, args) => execFileSync('bash', [join(HERE, name), ...args], { encoding: 'utf8' });

// Starts the feed; `stub` is the release's executable (the update_stub build target).
export async function startFeed({ stub = process.env.UPDATE_STUB } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'duradavuzida-feed-'));
  script('test-certificates', [join(dir, 'tls')]);
  const publicKey = script('update-release', ['key', join(dir, 'key')]);
  let manifest = null; // null: nothing newer
  let gate = null;
  const requests = [];

  const server = createServer(
    { key: readFileSync(join(dir, 'tls', 'server.key')), cert: readFileSync(join(dir, 'tls', 'server.pem')) },
    async (request, response) => {
      requests.push(request.url);
      if (request.url.startsWith('/feed/')) {
        if (!manifest) return response.writeHead(204).end();
        return response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
      }
      if (request.url.startsWith('/files/')) {
        const bytes = readFileSync(join(dir, decodeURIComponent(request.url.slice(7))));
        response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
        // The first half, then the rest once the test lets it go: the page shows a download under way.
        const half = Math.floor(bytes.length / 2);
        response.write(bytes.subarray(0, half));
        const held = gate;
        if (held) {
          held.reached();
          await held.open;
        }
        return response.end(bytes.subarray(half));
      }
      response.writeHead(404).end('not found');
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;

  return {
    requests,
    // The application's environment for this feed.
    env: {
      DURADAVUZIDA_UPDATE_URL: `${origin}/feed/{{target}}-{{arch}}/{{current_version}}`,
      DURADAVUZIDA_UPDATE_PUBKEY: publicKey,
      DURADAVUZIDA_UPDATE_CA_FILE: join(dir, 'tls', 'ca.pem'),
    },
    // Signs a release of the stub and offers it as `version`; `options` are update-release's
    // (`--tamper`, `--comment TEXT`, ...). Returns the archive's size.
    offer(name, { version = '0.3.1', notes = 'Faster starts.\nFewer clicks.', options = [] } = {}) {
      const archive = join(dir, name);
      const signature = script('update-release', ['make', archive, stub, join(dir, 'key', 'key.sec'), ...options]);
      manifest = {
        version,
        notes,
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `${origin}/files/${encodeURIComponent(name)}`, signature } },
      };
      return readFileSync(archive).length;
    },
    offerNothing() {
      manifest = null;
    },
    // Holds each following download after its first half until the returned `release()`;
    // `reached` settles once a download waits there.
    holdDownloads() {
      let reached, release;
      const held = {
        reached: () => reached(),
        open: new Promise((resolve) => (release = resolve)),
      };
      const waiting = new Promise((resolve) => (reached = resolve));
      gate = held;
      return {
        reached: waiting,
        release() {
          if (gate === held) gate = null;
          release();
        },
      };
    },
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
