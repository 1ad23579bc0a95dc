// Debian's Chromium for browser tests driven by Playwright.
import { chromium } from 'playwright-core';
import { chromiumLaunchOptions } from './chromium-launch.mjs';

export function launchChromium() {
  return chromium.launch(chromiumLaunchOptions());
}
