// How long the activity log (a page of 50 events) and Online Now (200 players) take to render
// once the service's reply is in, in Debian's Chromium (headless, through Playwright) and in
// WebKitGTK (Debian's MiniBrowser through WebKitWebDriver, with the compositor off as the host
// has it). Builds render-bench.tsx with the interface's real components into memory, serves it
// on loopback with the pictures the page asks for, and prints one JSON line, then a table per
// engine. The WebKit half needs an X display (scripts/bench gives it Xvfb).
//   node ../bench/ui/run-render-bench.mjs [chromium|webkit|both] [folder for the screenshots]
// KELVOR_BENCH_RENDER_RUNS: renders of each kind (default 30). KELVOR_BENCH_RENDER_TRACE: a file
// for a Chromium performance trace of the whole run (the page is then built unminified, so the
// trace names the components' functions).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { chromium } from '@playwright/test';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const ui = join(here, '../../ui');
const engines = (process.argv[2] ?? 'both') === 'both' ? ['chromium', 'webkit'] : [process.argv[2]];
const shots = process.argv[3] ?? mkdtempSync(join(tmpdir(), 'kelvor-render-bench-'));
const RUNS = Number(process.env.KELVOR_BENCH_RENDER_RUNS ?? 30);
const VIEWPORT = { width: 1280, height: 800 };
const BUDGET_MS = 16;
const TRACE = process.env.KELVOR_BENCH_RENDER_TRACE;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// ---- A player's head as the service draws it: 8 × 8 pixels, colours from the id ----

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function headPng(id) {
  let hash = 2166136261;
  for (const ch of id) hash = Math.imul(hash ^ ch.charCodeAt(0), 16777619) >>> 0;
  const skin = [246 - (hash % 5) * 38, 207 - (hash % 5) * 36, 175 - (hash % 5) * 33];
  const hair = [(hash >>> 8) % 200, (hash >>> 12) % 160, (hash >>> 16) % 70];
  const rows = [];
  for (let y = 0; y < 8; y++) {
    rows.push(0);
    for (let x = 0; x < 8; x++) {
      const colour =
        y < 2 || (y === 2 && (x === 0 || x === 7)) ? hair : y === 4 && (x === 2 || x === 5) ? [40, 40, 90] : skin;
      rows.push(...colour, 255);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(8, 0);
  header.writeUInt32BE(8, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([
    signature,
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.from(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- The page, built into memory and served on loopback ----

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
};
const files = new Map([['/logo.png', readFileSync(join(ui, 'assets/logo.png'))]]);
const server = createServer((request, response) => {
  const path = request.url.split('?')[0];
  if (path.startsWith('/avatar/')) {
    const png = headPng(decodeURIComponent(path.slice(8)));
    return response.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'max-age=3600' }).end(png);
  }
  const body = files.get(path);
  if (!body) return response.writeHead(404).end();
  response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const ORIGIN = `http://127.0.0.1:${server.address().port}`;
const PAGE = `${ORIGIN}/render-bench.html`;

const bundled = await build({
  configFile: false,
  logLevel: 'silent',
  root: here,
  base: '/',
  publicDir: false,
  // The pictures come from this server, as the heads come from the service.
  define: {
    __KELVOR_SERVICE_URL__: JSON.stringify(ORIGIN),
    __KELVOR_VERSION__: JSON.stringify(JSON.parse(readFileSync(join(ui, 'package.json'), 'utf8')).version),
  },
  build: {
    write: false,
    minify: !TRACE,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: join(here, 'render-bench.html') },
  },
});
for (const output of (Array.isArray(bundled) ? bundled : [bundled]).flatMap((b) => b.output)) {
  files.set(`/${output.fileName}`, output.type === 'chunk' ? output.code : output.source);
}

// ---- The two engines ----

const runPart = (part) => `window.renderBench.${part}(${RUNS})`;

async function inChromium() {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' });
  try {
    const page = await browser.newPage({ viewport: VIEWPORT });
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(PAGE);
    await page.evaluate('window.renderBench.ready');
    if (TRACE) await browser.startTracing(page, { path: TRACE, screenshots: false });
    const result = { engine: `Chromium ${browser.version()}`, viewport: VIEWPORT };
    for (const part of ['online', 'log']) {
      result[part] = await page.evaluate(runPart(part));
      await page.screenshot({ path: join(shots, `chromium-${part}.png`) });
    }
    if (TRACE) await browser.stopTracing();
    if (errors.length) throw new Error(`page errors in Chromium: ${errors.join('; ')}`);
    return result;
  } finally {
    await browser.close();
  }
}

async function inWebKit() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  // The host's setting: WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER. MiniBrowser takes no option
  // for it; this variable has the web views it starts leave accelerated compositing off alike.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: process.env.KELVOR_BENCH_COMPOSITING ? process.env : { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    stdio: 'ignore',
  });
  process.env.KELVOR_DRIVER_PORT = String(port);
  const { wd } = await import('../../host/e2e/harness.mjs');
  const { until } = await import('../host/page.mjs');
  let base;
  try {
    const { sessionId } = await until(
      () =>
        wd('POST', '/session', {
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } },
          },
        }),
      'WebKitWebDriver and MiniBrowser',
      30_000,
      200,
    );
    base = `/session/${sessionId}`;
    await wd('POST', `${base}/timeouts`, { script: 30 * 60_000, pageLoad: 60_000 });
    // The window's frame and MiniBrowser's bar come off the page: grow the window by them.
    await wd('POST', `${base}/window/rect`, VIEWPORT);
    await wd('POST', `${base}/url`, { url: PAGE });
    const call = async (expression) => {
      const answer = await wd('POST', `${base}/execute/async`, {
        script: `const done = arguments[0];
          Promise.resolve(${expression}).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`,
        args: [],
      });
      if (!answer.ok) throw new Error(`in WebKit: ${answer.e}`);
      return answer.v;
    };
    await call('window.renderBench.ready');
    const inner = await call('({ width: innerWidth, height: innerHeight })');
    await wd('POST', `${base}/window/rect`, {
      width: 2 * VIEWPORT.width - inner.width,
      height: 2 * VIEWPORT.height - inner.height,
    });
    const version = spawnSync('dpkg-query', ['-W', '-f', '${Version}', 'libwebkit2gtk-4.1-0'], { encoding: 'utf8' });
    const result = {
      engine: `WebKitGTK ${version.stdout.split('-')[0] || '?'}`,
      viewport: await call('({ width: innerWidth, height: innerHeight })'),
    };
    for (const part of ['online', 'log']) {
      result[part] = await call(runPart(part));
      writeFileSync(join(shots, `webkit-${part}.png`), Buffer.from(await wd('GET', `${base}/screenshot`), 'base64'));
    }
    return result;
  } finally {
    if (base) await wd('DELETE', base).catch(() => {});
    driver.kill();
  }
}

// ---- Figures ----

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  return { p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}
const ms = (v) => v.toFixed(1).padStart(5);

const results = [];
try {
  for (const engine of engines) results.push(engine === 'webkit' ? await inWebKit() : await inChromium());
} finally {
  server.close();
}
console.log(JSON.stringify(results));
// Over the budget is a figure to report, not a failure of the bench.
for (const result of results) {
  console.log(`${result.engine}, page ${result.viewport.width} × ${result.viewport.height}, ${RUNS} renders of each`);
  console.log(
    'page                     render    painted p50   p95   max | committed p50 | laid out p50 | first | p50 in 16 ms | click frame p50',
  );
  const parts = [
    ['Online Now, 200 players', result.online],
    ['activity log, 50 events', result.log],
  ];
  for (const [name, part] of parts) {
    for (const [label, samples] of [
      ['opened', part.first],
      ['Refresh', part.again],
    ]) {
      const painted = stats(samples.map((s) => s.painted));
      console.log(
        `${name.padEnd(24)} ${label.padEnd(8)}      ${ms(painted.p50)} ${ms(painted.p95)} ${ms(painted.max)} |` +
          `         ${ms(stats(samples.map((s) => s.script)).p50)} |        ${ms(stats(samples.map((s) => s.layout)).p50)} |` +
          ` ${ms(samples[0].painted)} | ${(painted.p50 < BUDGET_MS ? 'yes' : 'NO').padEnd(12)} |` +
          `           ${ms(stats(samples.map((s) => s.clicked)).p50)}`,
      );
    }
  }
}
console.log('milliseconds from the reply to the end of the frame that shows it (see render-bench.tsx)');
console.log(`screenshots: ${shots}`);
