import { defineConfig } from '@playwright/test';
import { chromiumLaunch } from './chromium.mjs';

// A failed test's report would hold a text snapshot of the page, typed passwords included.
process.env.PLAYWRIGHT_NO_COPY_PROMPT = '1';

// Debian's Chromium, never a downloaded browser; this machine has no network beyond loopback.
export default defineConfig({
  testDir: '.',
  testMatch: '**/*.e2e.ts',
  timeout: 60_000,
  expect: { timeout: 10_000 },
  fullyParallel: true,
  workers: 2,
  retries: 0,
  forbidOnly: true,
  reporter: [['list']],
  outputDir: '../../build/e2e-results',
  use: {
    browserName: 'chromium',
    viewport: { width: 1280, height: 800 },
    locale: 'en-GB',
    // The simulator's certificate comes from the build's own test authority.
    ignoreHTTPSErrors: true,
    trace: 'off',
    screenshot: 'only-on-failure',
    launchOptions: chromiumLaunch,
  },
});
