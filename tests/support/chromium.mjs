// Debian's Chromium for browser tests driven by Playwright.
import { chromium } from 'playwright-core';
import { chromiumLaunchOptions } from './chromium-launch.mjs';

// `scrollbars`: drawn as a user sees them (Playwright hides them in headless runs by default).
export function launchChromium({ scrollbars = false } = {}) {
  return chromium.launch({ ...chromiumLaunchOptions(), ...(scrollbars ? { ignoreDefaultArgs: ['--hide-scrollbars'] } : {}) });
}
