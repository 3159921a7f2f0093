// The growth bench's page changes in Debian's Chromium (headless, through Playwright), where the
// script heap can be weighed: the same work as bench/host/growth.bench.mjs (the same in-page
// scripts: the page's clock sped up, signed in as the creator, every sidebar page in turn, one a
// minute of the page's clock, changed by the page itself), with the heap measured after a forced
// collection every few rounds of the sidebar and two heap snapshots compared: what the later
// one holds that the earlier did not, by constructor, and what keeps the largest groups alive.
//   node ../bench/ui/run-growth-bench.mjs [build dir, default ../build/dev]
// The simulator is started on the port the interface was built to call (8443), so run it in a
// private network namespace: unshare -n bash -c 'ip link set lo up && node ../bench/ui/...'.
// KELVOR_BENCH_CHANGES: page changes (default 490, 70 rounds of the sidebar); KELVOR_BENCH_EVERY:
// page changes between samples (default 49); KELVOR_BENCH_CLOCK: the clock's speed-up (default
// 60: a minute of the page's clock is a second); KELVOR_BENCH_SNAPSHOTS: a folder to keep the
// two heap snapshots in (they open in Chromium's developer tools).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { changePage, closeDialogs, pageState, speedUp, tools } from '../host/growth-page.mjs';
import { tree } from '../host/proc.mjs';
import { chromiumLaunch } from '../../ui/e2e/chromium.mjs';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const build = resolve(process.argv[2] ?? join(repo, 'build/dev'));
const FACTOR = Number(process.env.KELVOR_BENCH_CLOCK ?? 60);
const CHANGES = Number(process.env.KELVOR_BENCH_CHANGES ?? 490);
const EVERY = Number(process.env.KELVOR_BENCH_EVERY ?? 49);
const KEEP = process.env.KELVOR_BENCH_SNAPSHOTS;
const MINUTE = 60000 / FACTOR;
const service = new URL(JSON.parse(readFileSync(join(build, 'generated/ui-config.json'), 'utf8')).serviceUrl);
const ORIGIN = service.origin;

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const mib = (bytes) => (bytes / 1048576).toFixed(2);

// ---- The simulator, on the port the page calls, as host/e2e/run starts it ----

const taken = await new Promise((done) => {
  const socket = connect(Number(service.port || 443), service.hostname);
  socket.on('connect', () => (socket.destroy(), done(true)));
  socket.on('error', () => done(false));
});
if (taken) throw new Error(`${service.host} is taken; run this in a private network namespace (unshare -n)`);
const data = mkdtempSync(join(tmpdir(), 'kelvor-growth-chromium-'));
const sim = spawn(
  join(build, 'simulator/simulator'),
  ['--data', data, '--port', service.port || '443', '--players', '60', '--events', '3000'],
  { stdio: ['ignore', 'pipe', 'pipe'] },
);
sim.stderr.resume();
// Its output holds the demo passwords: read it, never pass it on.
const { ready, demo } = await new Promise((done, fail) => {
  const found = {};
  sim.on('exit', (code) => fail(new Error(`the simulator ended with ${code}`)));
  createInterface({ input: sim.stdout }).on('line', (line) => {
    if (line.startsWith('KELVOR_DEMO_JSON ')) found.demo = JSON.parse(line.slice(17));
    if (line.startsWith('KELVOR_READY ')) done({ ...found, ready: JSON.parse(line.slice(13)) });
  });
});
const token = readFileSync(ready.controlTokenFile, 'utf8').trim();
const control = async (path, body = {}) => {
  const reply = await fetch(`${ready.controlUrl}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`control ${path} answered ${reply.status}`);
  return reply.json();
};
const account = demo.accounts.find((a) => a.rank === 'creator');

// ---- The page ----

const browser = await chromium.launch(chromiumLaunch);
const context = await browser.newContext({
  viewport: { width: 1280, height: 800 },
  locale: 'en-GB',
  ignoreHTTPSErrors: true,
});
const page = await context.newPage();
// The in-page scripts are function bodies that read `arguments` (or `a`); the expression is
// evaluated through the developer tools' protocol, which the page's content policy does not bar.
const run = (body, ...args) =>
  page.evaluate(`(async function (...a) { ${body} }).apply(null, ${JSON.stringify(args)})`);

const loadBefore = loadAverage();
await page.goto(`${ORIGIN}/`);
await page.getByRole('heading', { name: 'Log into your staff account' }).waitFor();
if (!(await run(speedUp, FACTOR))) throw new Error('the clock was already sped up');
await page.getByLabel('Nickname').fill(account.name);
await page.getByLabel('Password').fill(account.password);
await page.getByRole('button', { name: 'Log in' }).click();
await control('/control/forget-codes');
await page.getByLabel('Authentication code').fill((await control('/control/code', { name: account.name })).code);
await page.getByRole('button', { name: 'Log in' }).click();
await page.getByRole('heading', { name: 'Main', exact: true }).waitFor();
await run(closeDialogs);
const names = await run(tools);
// Every sample is taken on the first page, and the snapshots after the first stretch and the last.
if (EVERY % names.length || CHANGES % EVERY || CHANGES < 2 * EVERY) {
  throw new Error(
    `KELVOR_BENCH_EVERY must be a multiple of ${names.length}, and KELVOR_BENCH_CHANGES one of it, twice it or more`,
  );
}

// Page changes made by the page itself, one a minute of its clock, from page `from` on; the
// driver calls in once per stretch, as the host's bench calls in once per sample.
const changes = `const [names, minuteMs, from, count] = a;
  const change = async (...a) => { ${changePage} };
  const start = performance.now();
  const out = [];
  for (let k = 1; k <= count; k++) {
    await new Promise((r) => setTimeout(r, Math.max(0, start + k * minuteMs - performance.now())));
    out.push(await change(names[(from + k) % names.length]));
  }
  return out;`;

const cdp = await context.newCDPSession(page);
const renderer = () => {
  // Below this script: Playwright's driver started the browser, which started it.
  return tree(process.pid).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
};
const privateDirty = (pid) =>
  Number(/^Private_Dirty:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);

async function collect() {
  // Twice: what a first collection frees can let a second free more.
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
}

async function sample(done) {
  await collect();
  const heap = await cdp.send('Runtime.getHeapUsage');
  const dom = await cdp.send('Memory.getDOMCounters');
  const state = await run(pageState);
  const live = Object.values(state.live).reduce((x, y) => x + y, 0);
  const pid = renderer();
  return {
    done,
    used: heap.usedSize,
    total: heap.totalSize,
    documents: dom.documents,
    nodes: dom.nodes,
    jsListeners: dom.jsEventListeners,
    pageNodes: state.nodes,
    live,
    listeners: state.listeners,
    signedIn: state.signedIn,
    rendererDirty: pid ? privateDirty(pid) : NaN,
  };
}

// ---- Heap snapshots: every object by kind and constructor, and who holds it ----

async function snapshot(label) {
  await collect();
  const parts = [];
  const onChunk = ({ chunk }) => parts.push(chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  const text = parts.join('');
  if (KEEP) writeFileSync(join(KEEP, `growth-${label}.heapsnapshot`), text);
  return parseSnapshot(JSON.parse(text));
}

function parseSnapshot(raw) {
  const meta = raw.snapshot.meta;
  const nf = meta.node_fields.length;
  const ef = meta.edge_fields.length;
  const nodeTypes = meta.node_types[0];
  const edgeTypes = meta.edge_types[0];
  const [nType, nName, nId, nSize, nEdges] = ['type', 'name', 'id', 'self_size', 'edge_count'].map((f) =>
    meta.node_fields.indexOf(f),
  );
  const [eType, eName, eTo] = ['type', 'name_or_index', 'to_node'].map((f) => meta.edge_fields.indexOf(f));
  const { nodes, edges, strings } = raw;
  const count = nodes.length / nf;
  const firstEdge = new Uint32Array(count + 1);
  for (let i = 0, e = 0; i < count; i++) {
    firstEdge[i] = e;
    e += nodes[i * nf + nEdges] * ef;
  }
  firstEdge[count] = edges.length;
  const node = (i) => ({
    type: nodeTypes[nodes[i * nf + nType]],
    name: strings[nodes[i * nf + nName]],
    id: nodes[i * nf + nId],
    size: nodes[i * nf + nSize],
  });
  // The shortest path from the roots to every node over edges that keep things alive.
  const parent = new Int32Array(count).fill(-1);
  const via = new Int32Array(count).fill(-1);
  const seen = new Uint8Array(count);
  const queue = [0];
  seen[0] = 1;
  for (let q = 0; q < queue.length; q++) {
    const i = queue[q];
    for (let e = firstEdge[i]; e < firstEdge[i + 1]; e += ef) {
      if (edgeTypes[edges[e + eType]] === 'weak') continue;
      const j = edges[e + eTo] / nf;
      if (seen[j]) continue;
      seen[j] = 1;
      parent[j] = i;
      via[j] = e;
      queue.push(j);
    }
  }
  const edgeLabel = (e) => {
    const type = edgeTypes[edges[e + eType]];
    const n = edges[e + eName];
    return type === 'element' || type === 'hidden' ? `[${n}]` : strings[n];
  };
  const path = (i) => {
    const steps = [];
    for (let j = i; parent[j] >= 0 && steps.length < 14; j = parent[j]) {
      const p = node(parent[j]);
      steps.push(`${p.name.slice(0, 40)} (${p.type}) .${String(edgeLabel(via[j])).slice(0, 40)}`);
    }
    return steps.reverse().join(' → ');
  };
  const byKey = new Map();
  const ids = new Set();
  for (let i = 0; i < count; i++) {
    const n = node(i);
    ids.add(n.id);
    const key = `${n.type} ${n.type === 'string' || n.type === 'concatenated string' ? '' : n.name.slice(0, 60)}`;
    const entry = byKey.get(key) ?? { count: 0, size: 0 };
    entry.count++;
    entry.size += n.size;
    byKey.set(key, entry);
  }
  return { count, node, ids, byKey, path, reachable: (i) => seen[i] === 1 };
}

// ---- The run ----

const samples = [await sample(0)];
let early;
for (let done = 0, from = 0; done < CHANGES;) {
  const count = EVERY;
  const times = await run(changes, names, MINUTE, from, count);
  done += count;
  from = (from + count) % names.length;
  await new Promise((r) => setTimeout(r, MINUTE / 2));
  const s = await sample(done);
  s.changeMs = [...times].sort((x, y) => x - y)[Math.floor(times.length / 2)];
  if (!s.signedIn) throw new Error(`signed out after ${done} page changes`);
  samples.push(s);
  if (process.env.KELVOR_BENCH_VERBOSE) console.error(JSON.stringify(s));
  if (done === EVERY) early = await snapshot(`after-${done}`);
}
const late = await snapshot(`after-${CHANGES}`);
const loadAfter = loadAverage();

await browser.close();
sim.kill('SIGTERM');
await new Promise((r) => setTimeout(r, 300));
if (sim.exitCode === null) sim.kill('SIGKILL');
rmSync(data, { recursive: true, force: true });

// ---- Report ----

console.log(
  `growth in Chromium: ${CHANGES} page changes through ${names.join(', ')}, one a minute of the page's clock at ${FACTOR}x (every ${MINUTE.toFixed(0)} ms real), changed by the page itself`,
);
console.log(`load average before: ${loadBefore}; after: ${loadAfter}`);
console.log(`\nsamples after a forced collection, each half a minute after ${names[0]} opened:`);
console.log(
  '| page changes | JS heap used, MiB | JS heap total, MiB | documents | DOM nodes (with detached) | DOM nodes on the page | JS listeners | live intervals | window + document listeners | renderer private dirty, MiB | page change median, ms |',
);
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const s of samples) {
  console.log(
    `| ${s.done} | ${mib(s.used)} | ${mib(s.total)} | ${s.documents} | ${s.nodes} | ${s.pageNodes} | ${s.jsListeners} | ${s.live} | ${s.listeners} | ${(s.rendererDirty / 1024).toFixed(1)} | ${s.changeMs?.toFixed(0) ?? '-'} |`,
  );
}
// The straight line through the samples after the first stretch (least squares).
const slope = (f) => {
  const xs = samples.filter((s) => s.done >= EVERY);
  const t = xs.map((s) => s.done);
  const v = xs.map(f);
  const mt = t.reduce((x, y) => x + y, 0) / t.length;
  const mv = v.reduce((x, y) => x + y, 0) / v.length;
  return t.reduce((x, ti, i) => x + (ti - mt) * (v[i] - mv), 0) / t.reduce((x, ti) => x + (ti - mt) ** 2, 0);
};
const after = samples.find((s) => s.done === EVERY);
console.log(
  `\nfrom ${EVERY} to ${CHANGES} page changes: JS heap used ${mib(after.used)} → ${mib(samples.at(-1).used)} MiB, trend ${(slope((s) => s.used) / 1024).toFixed(2)} KiB per page change; DOM nodes ${after.nodes} → ${samples.at(-1).nodes}; JS listeners ${after.jsListeners} → ${samples.at(-1).jsListeners}; renderer private dirty trend ${slope((s) => s.rendererDirty).toFixed(2)} KiB per page change`,
);

console.log(
  `\nheap snapshots after ${EVERY} and after ${CHANGES} page changes: ${early.count} → ${late.count} objects; the kinds whose count changed most (kind constructor: count, self size in bytes):`,
);
const keys = new Set([...early.byKey.keys(), ...late.byKey.keys()]);
const moved = [...keys]
  .map((k) => ({ k, a: early.byKey.get(k) ?? { count: 0, size: 0 }, b: late.byKey.get(k) ?? { count: 0, size: 0 } }))
  .filter((x) => x.a.count !== x.b.count || x.a.size !== x.b.size)
  .sort(
    (x, y) =>
      Math.abs(y.b.count - y.a.count) - Math.abs(x.b.count - x.a.count) ||
      Math.abs(y.b.size - y.a.size) - Math.abs(x.b.size - x.a.size),
  );
for (const x of moved.slice(0, 25)) {
  console.log(
    `  ${x.k}: ${x.a.count} → ${x.b.count} (${x.b.count - x.a.count >= 0 ? '+' : ''}${x.b.count - x.a.count}), ${x.a.size} → ${x.b.size} bytes`,
  );
}
const sum = (m) => [...m.values()].reduce((x, y) => x + y.size, 0);
// The page's own script objects and functions, apart from code, strings and the engine's records.
const script = (m) =>
  [...m]
    .filter(([k]) => (k.startsWith('object ') && !k.startsWith('object shape')) || k.startsWith('closure '))
    .reduce((x, [, v]) => ({ count: x.count + v.count, size: x.size + v.size }), { count: 0, size: 0 });
console.log(
  `  script objects and functions: ${script(early.byKey).count} → ${script(late.byKey).count}, ${script(early.byKey).size} → ${script(late.byKey).size} bytes`,
);
console.log(`  all: ${sum(early.byKey)} → ${sum(late.byKey)} bytes of self size`);

// Objects the later snapshot holds that the earlier did not (snapshot ids stay with an object),
// by kind, with the path from the roots of one of each of the largest groups.
const fresh = new Map();
for (let i = 0; i < late.count; i++) {
  const n = late.node(i);
  if (early.ids.has(n.id) || !late.reachable(i)) continue;
  const key = `${n.type} ${n.type.includes('string') ? '' : n.name.slice(0, 60)}`;
  const entry = fresh.get(key) ?? { count: 0, size: 0, example: i };
  entry.count++;
  entry.size += n.size;
  fresh.set(key, entry);
}
const freshAll = [...fresh.values()].reduce((x, y) => ({ count: x.count + y.count, size: x.size + y.size }), {
  count: 0,
  size: 0,
});
console.log(
  `\nheld after ${CHANGES} page changes and not after ${EVERY}: ${freshAll.count} objects, ${freshAll.size} bytes; the largest groups by count, with one path from the roots:`,
);
for (const [k, v] of [...fresh].sort((x, y) => y[1].count - x[1].count).slice(0, 15)) {
  console.log(`  ${k}: ${v.count}, ${v.size} bytes\n      ${late.path(v.example)}`);
}
