import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { playwright } from '@vitest/browser-playwright';
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { chromiumLaunchOptions } from '../tests/support/chromium-launch.mjs';
import { WAIT_MS } from './src/lib/testing/waits';

// Vitest finds this file from a subfolder too, but SvelteKit and Vite's cache then take that subfolder
// as the project and write their .svelte-kit/ and node_modules/ into it.
const here = fileURLToPath(new URL('.', import.meta.url));
if (realpathSync(process.cwd()) !== realpathSync(here)) {
  throw new Error(`run the interface's tools from ${here} (cd ui), not from ${process.cwd()}`);
}

// Debian's Chromium drives the component tests, launched as every browser
// test launches it; no browser is downloaded.
const { executablePath, args } = chromiumLaunchOptions();

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  // A test run's own cache folder (the suite gives each of its runs one); Vitest keeps one per project below it.
  ...(process.env.DURADAVUZIDA_UI_CACHE ? { cacheDir: process.env.DURADAVUZIDA_UI_CACHE } : {}),
  server: { host: '127.0.0.1' },
  test: {
    // Chromium's first page takes long while the end-to-end suites run beside it (read from the root
    // configuration, not a project's).
    browser: { connectTimeout: 180000 },
    projects: [
      {
        extends: true,
        // The scans over large texts take seconds when the machine is busy with the other suites.
        test: {
          name: 'unit',
          include: ['src/**/*.test.ts'],
          exclude: ['src/**/*.browser.test.ts'],
          environment: 'node',
          testTimeout: 30000,
        },
      },
      {
        // Components mounted by the test runner's own page, never by the shipped interface.
        extends: true,
        // Bundled before the first test: a dependency found mid-run reloads the page under a running test.
        optimizeDeps: {
          include: ['bits-ui', 'svelte-sonner', 'tinykeys', 'clsx', 'tailwind-merge', 'tailwind-variants'],
        },
        test: {
          name: 'browser',
          include: ['src/**/*.browser.test.ts'],
          setupFiles: ['src/lib/testing/browserSetup.ts'],
          // A file's first test carries the page's cold start, ten seconds and more beside the other suites,
          // and a CI run beside the end-to-end suites takes a test of many steps up to four times as long as
          // a machine running the interface's tests alone: the bound is for a hang, not for a busy machine.
          testTimeout: 180000,
          expect: { poll: { timeout: WAIT_MS } },
          browser: {
            enabled: true,
            headless: true,
            provider: playwright({ launchOptions: { executablePath, args } }),
            instances: [{ browser: 'chromium' }],
            api: { host: '127.0.0.1' },
          },
        },
      },
    ],
  },
});
