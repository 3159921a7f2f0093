// What the interface's own typeface costs at start-up and in memory: the built interface opened
// cold in headless Chromium, in turn with its font files served and with them refused (so the
// page falls back to the system face, as it did before it had a typeface of its own). The files
// come from the build folder through a loopback server that holds them in memory, much as the
// host serves them; the page's calls to the staff service are refused.
//   node ../bench/ui/run-font-bench.mjs [build/dev/ui-dist] [runs of each, default 7]
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const dist = process.argv[2] ?? join(repo, 'build/dev/ui-dist');
const runs = Number(process.argv[3] ?? 7);
const SERVICE = JSON.parse(readFileSync(join(dist, '../generated/ui-config.json'), 'utf8')).serviceUrl.replace(
  /\/+$/,
  '',
);
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

const files = new Map();
(function read(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) read(path);
    else files.set(`/${relative(dist, path)}`, readFileSync(path));
  }
})(dist);
let serveFonts = true;
const server = createServer((request, response) => {
  const path = request.url === '/' ? '/index.html' : request.url.split('?')[0];
  const body = files.get(path);
  if (!body || (path.endsWith('.woff2') && !serveFonts)) return response.writeHead(404).end();
  response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const ORIGIN = `http://127.0.0.1:${server.address().port}`;

function children(pid) {
  const out = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}
/** PSS in KiB of the whole browser and of its renderers alone (where the page and its fonts live). */
function pss(root) {
  const all = [root];
  for (let i = 0; i < all.length; i++) {
    try {
      all.push(...children(all[i]));
    } catch {
      // the process ended meanwhile
    }
  }
  let total = 0;
  let renderer = 0;
  for (const pid of all) {
    try {
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
      total += kib;
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderer += kib;
    } catch {
      // the process ended meanwhile
    }
  }
  return { total, renderer };
}

async function once(withFont) {
  serveFonts = withFont;
  const browserServer = await chromium.launchServer({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
    ],
  });
  const browser = await chromium.connect(browserServer.wsEndpoint());
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.route(
      (url) => url.origin === SERVICE,
      (route) => route.abort('connectionrefused'),
    );
    await page.goto(`${ORIGIN}/`);
    await page.getByRole('heading', { name: 'Log into your staff account' }).waitFor();
    // Times on the page's own clock, from the start of navigation.
    const times = await page.evaluate(async () => {
      await document.fonts.ready;
      const paint = await new Promise((resolve) =>
        new PerformanceObserver((list, observer) => {
          const entry = list.getEntriesByName('first-contentful-paint')[0];
          if (entry) {
            observer.disconnect();
            resolve(entry.startTime);
          }
        }).observe({ type: 'paint', buffered: true }),
      );
      const fonts = performance
        .getEntriesByType('resource')
        .filter((e) => e.name.endsWith('.woff2') && e.responseStatus === 200);
      const fontLoaded = fonts.length ? Math.max(...fonts.map((e) => e.responseEnd)) : 0;
      return {
        paint,
        fontLoaded,
        // When the screen stands in its final face: the first paint, or the swap if that came later.
        settled: Math.max(paint, fontLoaded),
        fontBytes: fonts.reduce((sum, e) => sum + e.decodedBodySize, 0),
        inter: [...document.fonts].some((f) => f.family.includes('Inter') && f.status === 'loaded'),
      };
    });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const memory = pss(browserServer.process().pid);
    return { ...times, pssKiB: memory.total, rendererKiB: memory.renderer };
  } finally {
    await browser.close();
    await browserServer.close();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = { with: [], without: [] };
try {
  await once(true); // warms the disk cache for both
  for (let i = 0; i < runs; i++) {
    results.with.push(await once(true));
    results.without.push(await once(false));
  }
} finally {
  server.close();
}
if (!results.with.every((r) => r.inter) || results.without.some((r) => r.inter)) {
  throw new Error('the runs did not use (or leave out) the typeface as intended');
}
console.log(JSON.stringify(results));

const med = (list, key) => median(list.map((r) => r[key]));
const least = (list, key) => Math.min(...list.map((r) => r[key]));
const mib = (kib) => (kib / 1024).toFixed(1);
const heads = ['first paint, median (least) ms', 'final face ms', 'renderer PSS MiB', 'all PSS MiB', 'font bytes'];
console.log(`${runs} cold starts of each, alternately, sign-in screen at 1280 x 800; medians`);
console.log(['page'.padEnd(11), ...heads].join('  '));
for (const [name, list] of [
  ['with Inter', results.with],
  ['system face', results.without],
]) {
  const cells = [
    `${med(list, 'paint').toFixed(0)} (${least(list, 'paint').toFixed(0)})`,
    med(list, 'settled').toFixed(0),
    mib(med(list, 'rendererKiB')),
    mib(med(list, 'pssKiB')),
    String(med(list, 'fontBytes')),
  ];
  console.log([name.padEnd(11), ...cells.map((c, i) => c.padStart(heads[i].length))].join('  '));
}
console.log(
  `the font file's response ended ${med(results.with, 'fontLoaded').toFixed(0)} ms after navigation start (median)`,
);
