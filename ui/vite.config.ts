import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The CMake build writes the compiled-in configuration to a JSON file and names it in
// KELVOR_CONFIG_FILE; a bare `vite build` or `vitest` uses the development defaults.
interface BuildConfig {
  serviceUrl: string;
  version: string;
  // Another changelog in place of shell/changelog.txt (the update test's later version).
  changelog?: string;
}

function buildConfig(): BuildConfig {
  const file = process.env.KELVOR_CONFIG_FILE;
  const fallback: BuildConfig = { serviceUrl: 'https://127.0.0.1:8443', version: '0.3.0' };
  if (!file) return fallback;
  const parsed = JSON.parse(readFileSync(file, 'utf8')) as Partial<BuildConfig>;
  return {
    serviceUrl: parsed.serviceUrl ?? fallback.serviceUrl,
    version: parsed.version ?? fallback.version,
    changelog: parsed.changelog,
  };
}

const config = buildConfig();
const here = fileURLToPath(new URL('.', import.meta.url));

// The pictures the page names by absolute path (/logo.png, /login-bg.jpg) go to the build's
// root unchanged; the rest of assets/ is source, so it is no public folder.
const ROOT_PICTURES = ['logo.png', 'login-bg.jpg'];

function rootPictures(): Plugin {
  return {
    name: 'kelvor-root-pictures',
    generateBundle() {
      for (const fileName of ROOT_PICTURES) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(`${here}assets/${fileName}`) });
      }
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const name = request.url?.split('?')[0]?.slice(1) ?? '';
        if (!ROOT_PICTURES.includes(name)) return next();
        response.setHeader('content-type', name.endsWith('.png') ? 'image/png' : 'image/jpeg');
        response.end(readFileSync(`${here}assets/${name}`));
      });
    },
  };
}

// The Latin face is asked for while the page is parsed, so the sign-in screen is usually first
// painted in it rather than swapped into it a moment later.
function preloadTypeface(): Plugin {
  return {
    name: 'kelvor-preload-typeface',
    // The font's licence asks that its text travel with every copy.
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'licenses/Inter-OFL.txt',
        source: readFileSync(`${here}node_modules/@fontsource-variable/inter/LICENSE`),
      });
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const file = Object.keys(context.bundle ?? {}).find((name) =>
          /(^|\/)inter-latin-wght-normal-[^/]*\.woff2$/.test(name),
        );
        if (!file) return [];
        return [
          {
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${file}`, crossorigin: '' },
            injectTo: 'head',
          },
        ];
      },
    },
  };
}

export default defineConfig({
  root: `${here}assets`,
  base: '/',
  publicDir: false,
  plugins: [rootPictures(), preloadTypeface()],
  resolve: {
    alias: config.changelog ? [{ find: /^\.\/changelog\.txt\?raw$/, replacement: `${config.changelog}?raw` }] : [],
  },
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
