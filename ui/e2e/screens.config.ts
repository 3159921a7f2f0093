import { defineConfig } from '@playwright/test';
import base from './playwright.config';

// The screen tour: pictures of every screen for review, run by scripts/screens and never part
// of a test run's pass or fail.
export default defineConfig({
  ...base,
  testMatch: '**/*.screens.ts',
  timeout: 300_000,
  outputDir: '../../build/screens/results',
});
