import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The CMake build writes the compiled-in configuration to a JSON file and names it in
// KELVOR_CONFIG_FILE; a bare `vite build` or `vitest` uses the development defaults.
interface BuildConfig {
  serviceUrl: string;
  version: string;
}

function buildConfig(): BuildConfig {
  const file = process.env.KELVOR_CONFIG_FILE;
  const fallback: BuildConfig = { serviceUrl: 'https://127.0.0.1:8443', version: '0.3.0' };
  if (!file) return fallback;
  const parsed = JSON.parse(readFileSync(file, 'utf8')) as Partial<BuildConfig>;
  return {
    serviceUrl: parsed.serviceUrl ?? fallback.serviceUrl,
    version: parsed.version ?? fallback.version,
  };
}

const config = buildConfig();
const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: `${here}assets`,
  base: '/',
  publicDir: false,
  define: {
    __KELVOR_SERVICE_URL__: JSON.stringify(config.serviceUrl),
    __KELVOR_VERSION__: JSON.stringify(config.version),
  },
  build: {
    outDir: process.env.KELVOR_UI_OUT ?? `${here}dist`,
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    root: here,
    environment: 'node',
    globals: true,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
});
