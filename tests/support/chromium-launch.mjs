// Debian's Chromium as every browser test launches it: headless, with the
// flags of chromium-headless (no sandbox as root, no calls out). No imports
// beyond node's own, so the interface's test runner can take it too.
import { existsSync } from 'node:fs';

export function chromiumLaunchOptions() {
  const executablePath = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p));
  const args = [
    '--disable-features=NetworkTimeServiceQuerying',
    '--component-updater=url-source=http://127.0.0.1:1/',
    '--password-store=basic',
  ];
  // The engine refuses to start as root without it.
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  return { executablePath, args, headless: true };
}
