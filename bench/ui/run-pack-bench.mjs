// Bundles pack-bench.ts for the browser and runs it in headless Chromium. Prints one JSON
// line and a short table. CHROMIUM names the browser (default: Debian's /usr/bin/chromium).
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const bundled = await build({
  configFile: false,
  logLevel: 'silent',
  root: here,
  build: {
    write: false,
    minify: false,
    lib: { entry: `${here}pack-bench.ts`, formats: ['iife'], name: 'packBench', fileName: 'pack-bench' },
  },
});
const code = (Array.isArray(bundled) ? bundled[0] : bundled).output[0].code;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' });
try {
  const page = await browser.newPage();
  // A page of its own origin, so WebCrypto and local storage behave as in the app.
  await page.route('http://localhost/bench', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>pack bench</title>' }),
  );
  await page.goto('http://localhost/bench');
  await page.addScriptTag({ content: code });
  const result = await page.evaluate(() => globalThis.packBench.run());
  console.log(JSON.stringify(result));
  const ms = (x) => `${x.median.toFixed(1)} ms (min ${x.min.toFixed(1)})`;
  console.log(
    `archive ${result.archiveBytes} bytes, ${result.deflatedEntries} deflated entries, ${result.uncompressedBytes} bytes inflated`,
  );
  console.log(`pack check (SHA-1, read, icons, images, cache): ${ms(result.checkMs)}`);
  console.log(`SHA-1 + inflate alone:                          ${ms(result.floorMs)}`);
  console.log(`ratio (median): ${(result.checkMs.median / result.floorMs.median).toFixed(2)}`);
} finally {
  await browser.close();
}
