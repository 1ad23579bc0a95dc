// Debian's Chromium for browser tests driven by Playwright: headless, with
// the flags of chromium-headless (no sandbox as root, no calls out).
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';

export function launchChromium() {
  const executablePath = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p));
  const args = [
    '--disable-features=NetworkTimeServiceQuerying',
    '--component-updater=url-source=http://127.0.0.1:1/',
    '--password-store=basic',
  ];
  // The engine refuses to start as root without it.
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  return chromium.launch({ executablePath, args, headless: true });
}
