// How the host's memory and page changes grow over a long session: signed in as an account that
// sees every tool, it beats the heartbeat at the session's interval and changes page once a
// minute, cycling through the sidebar's tools, for KELVOR_BENCH_HOURS (default 8) hours of the
// page's clock, which runs KELVOR_BENCH_CLOCK (default 60) times faster than the wall clock.
// Run in the setting host/e2e/run makes: host/e2e/run build/bench bench/host/growth.bench.mjs
// JSC_logGC=1 adds the script engine's heap after its full collections; KELVOR_BENCH_SMAPS (a
// folder) keeps the web process's smaps of every sample, KELVOR_BENCH_GC_LOG (a file) the
// engine's log of collections. The same page changes in Chromium: bench/ui/run-growth-bench.mjs.
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, signIn, wd } from '../../host/e2e/harness.mjs';
import { changePage, closeDialogs, drivePages, pageState, speedUp, tools } from './growth-page.mjs';
import { sleep } from './page.mjs';
import { byKind, comm, mappings, pss, tree } from './proc.mjs';

const FACTOR = Number(process.env.KELVOR_BENCH_CLOCK ?? 60);
const HOURS = Number(process.env.KELVOR_BENCH_HOURS ?? 8);
const SAMPLES_PER_HOUR = 6;
const MINUTE = 60000 / FACTOR; // one minute of the page's clock, in real milliseconds
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const account = ACCOUNTS.find((a) => a.rank === 'creator');
if (!account) throw new Error('no demo account of the creator rank, which sees every tool');

// The host under a name of its own: on a machine shared with other test runs, a script that
// stops "the" host by its name (pgrep -x kelvor-manager) must not stop this one eight minutes in.
const NAME = 'kelvor-growth';
const work = mkdtempSync(join(tmpdir(), 'kelvor-growth-'));
symlinkSync(process.env.KELVOR_HOST_BIN, join(work, NAME));

// The host this run's driver started: below this script's parent, which started the driver too.
const named = (name) => (pid) => {
  try {
    return comm(pid) === name;
  } catch {
    return false;
  }
};

// With JSC_logGC=1 in the environment (host/e2e/run passes JSC_* on), the script engine logs
// every collection to the driver's log, which host/e2e/run keeps in KELVOR_E2E_TMP. The size of
// its heap after its latest full collection is the nearest WebKit gives to a heap weighed after
// a forced collection: what the page's scripts keep alive, and nothing of the engine's caches.
// Each sample takes the least heap after a full collection since the previous sample. The engine
// of the most collections is the page's (the others are the host's own and helpers').
const gcLog = process.env.JSC_logGC && process.env.KELVOR_E2E_TMP ? join(process.env.KELVOR_E2E_TMP, 'driver.log') : null;
const gc = { read: 0, rest: '', vms: new Map() };
function scriptHeap() {
  if (!gcLog || !existsSync(gcLog)) return null;
  const text = readFileSync(gcLog);
  const lines = (gc.rest + text.subarray(gc.read).toString('utf8')).split('\n');
  gc.read = text.length;
  gc.rest = lines.pop();
  for (const line of lines) {
    const start = /^\[GC<(0x[0-9a-f]+)>: START \S+ \d+kb => (\w+)Collection/.exec(line);
    const end = /^\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=.*END\]/.exec(line);
    const vm = (start ?? end)?.[1];
    if (!vm) continue;
    if (!gc.vms.has(vm)) gc.vms.set(vm, { collections: 0, full: 0, inFull: false, since: [], latest: null });
    const v = gc.vms.get(vm);
    if (start) v.inFull = start[2] === 'Full';
    if (end) {
      v.collections++;
      v.latest = Number(end[2]);
      if (v.inFull) (v.full++, v.since.push(Number(end[2])));
    }
  }
  const page = [...gc.vms.values()].sort((x, y) => y.collections - x.collections)[0];
  if (!page?.since.length) return null;
  // The least since the last sample: a collection also keeps what is allocated while it marks.
  // `latest` is the heap after the latest collection of either kind: an eden collection frees
  // only the young, so between full collections it also holds the old that died since.
  const afterFull = Math.min(...page.since);
  page.since = [page.since.at(-1)];
  return { afterFull, full: page.full, latest: page.latest };
}

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
const spread = (xs) => Math.max(...xs) - Math.min(...xs);
const mib = (kib) => (kib / 1024).toFixed(1);

async function call(s, body, ...args) {
  const answer = await s.call(body, ...args);
  if (!answer.ok) throw new Error(answer.e);
  return answer.v;
}

const loadBefore = loadAverage();
const s = await Session.start(join(work, NAME));
if (!(await s.run(speedUp, FACTOR))) throw new Error('the clock was already sped up');
await signIn(s, account);
await call(s, closeDialogs);
// KELVOR_BENCH_PAGES ("Main,Online Now") keeps to those pages, to tell which work a growth
// comes with.
const only = process.env.KELVOR_BENCH_PAGES?.split(',').map((n) => n.trim());
const names = (await s.run(tools)).filter((n) => !only || only.includes(n));
if (!names.length) throw new Error(`none of the pages ${only} is in the sidebar`);
const host = tree(process.ppid).find(named(NAME));
if (!host) throw new Error('the host process was not found');
const web = tree(host).find(named('WebKitWebProces'));

const samples = [];
const changes = []; // { minute, ms }
const inPage = process.env.KELVOR_BENCH_DRIVE !== 'driver';
if (inPage) await s.run(drivePages, names, MINUTE, HOURS * 60);
const started = Date.now();
let nextSample = 60 / SAMPLES_PER_HOUR;
for (let minute = 1; minute <= HOURS * 60; minute++) {
  const name = names[minute % names.length];
  if (inPage && !(minute >= nextSample && name === names[0])) continue;
  // Driven from the page: sampled half a minute after it changed to the first page.
  const due = started + (minute + (inPage ? 0.5 : 0)) * MINUTE;
  if (Date.now() < due) await sleep(due - Date.now());
  // One page only: it stays open, and nothing but the samples reaches into it.
  if (!inPage && (names.length > 1 || minute === 1)) {
    try {
      changes.push({ minute, ms: await call(s, changePage, name) });
    } catch (e) {
      const alive = tree(host).includes(web);
      throw new Error(`opening ${name} at minute ${minute} of the page's clock: ${e.message} (the web process ${alive ? 'runs' : 'is gone'})`);
    }
  }
  // Sampled on the same page each time, so that the figures compare like with like.
  if (minute >= nextSample && name === names[0]) {
    const memory = pss(host);
    const page = await s.run(pageState);
    if (!page.signedIn) throw new Error(`signed out at minute ${minute} of the page's clock`);
    for (const c of page.changes ?? []) {
      if (c.error) throw new Error(`the page opening ${names[c.minute % names.length]} at minute ${c.minute}: ${c.error}`);
      changes.push(c);
    }
    delete page.changes;
    samples.push({
      minute,
      total: memory.total,
      web: memory.byName.WebKitWebProces ?? 0,
      own: memory.byName[NAME] ?? 0,
      ownDirty: memory.dirtyByName[NAME] ?? 0,
      dirty: memory.dirty,
      webDirty: memory.dirtyByName.WebKitWebProces ?? 0,
      webKinds: byKind(web, 'Private_Dirty'),
      webMaps: mappings(web).filter((m) => m.value > 0),
      jsc: scriptHeap(),
      ...page,
    });
    if (process.env.KELVOR_BENCH_VERBOSE) console.error(JSON.stringify(samples.at(-1)));
    // KELVOR_BENCH_SMAPS: a folder to keep the web process's smaps of every sample in.
    if (process.env.KELVOR_BENCH_SMAPS) {
      const file = join(process.env.KELVOR_BENCH_SMAPS, `smaps-${String(minute).padStart(4, '0')}`);
      writeFileSync(file, readFileSync(`/proc/${web}/smaps`));
    }
    while (nextSample <= minute) nextSample += 60 / SAMPLES_PER_HOUR;
  }
}
const realMinutes = (Date.now() - started) / 60000;
// KELVOR_BENCH_GC_LOG: a file to keep the driver's log in, with the engine's collections.
if (process.env.KELVOR_BENCH_GC_LOG && gcLog) copyFileSync(gcLog, process.env.KELVOR_BENCH_GC_LOG);
// Not Session.end: that waits for every kelvor-manager on the machine to go.
await wd('DELETE', s.base).catch(() => {});
await s.until(() => !tree(process.ppid).some(named(NAME)), 'the host to exit');
rmSync(work, { recursive: true, force: true });

// ---- Report ----

const hourOf = (minute) => Math.min(HOURS, Math.ceil(minute / 60));
const byHour = Array.from({ length: HOURS }, (_, h) => ({
  samples: samples.filter((x) => hourOf(x.minute) === h + 1),
  changes: changes.filter((c) => hourOf(c.minute) === h + 1).map((c) => c.ms),
}));
const liveIntervals = (x) => Object.values(x.live).reduce((a, b) => a + b, 0);
console.log(
  `growth: ${HOURS} h of the page's clock at ${FACTOR}x in ${realMinutes.toFixed(1)} real minutes; ${account.rank} account; pages ${names.join(', ')} in turn, one a minute (every ${MINUTE.toFixed(0)} ms real), changed by ${inPage ? 'the page itself' : 'the driver'}`,
);
console.log(`load average before: ${loadBefore}; after: ${loadAverage()}`);
console.log(
  `\nper hour of the page's clock: medians of the samples (${SAMPLES_PER_HOUR} an hour, each just after ${names[0]} opened); MiB; page changes in ms`,
);
console.log(
  '| hour | PSS, host tree (min to max) | private dirty, host tree | PSS / private dirty, web process | PSS / private dirty, host process | DOM nodes | JS heap (WebKit: least after a full collection since the last sample, with JSC_logGC=1) | page change median (last 5) | live intervals | window + document listeners |',
);
console.log('|---|---|---|---|---|---|---|---|---|---|');
for (const [i, h] of byHour.entries()) {
  const x = h.samples;
  if (!x.length) {
    console.log(`| ${i + 1} | no sample | | | | | | | | |`);
    continue;
  }
  const m = (f) => median(x.map(f));
  const intervals = Object.entries(x.at(-1).live)
    .map(([p, n]) => `${n} × ${p / 1000} s`)
    .join(', ');
  console.log(
    `| ${i + 1} | ${mib(m((y) => y.total))} (${mib(Math.min(...x.map((y) => y.total)))} to ${mib(Math.max(...x.map((y) => y.total)))}) | ${mib(m((y) => y.dirty))} | ${mib(m((y) => y.web))} / ${mib(m((y) => y.webDirty))} | ${mib(m((y) => y.own))} / ${mib(m((y) => y.ownDirty))} | ${m((y) => y.nodes)} | ${x[0].heap != null ? mib(m((y) => y.heap) / 1024) : x.every((y) => y.jsc?.afterFull != null) ? mib(m((y) => y.jsc.afterFull)) : 'n/a'} | ${h.changes.length ? `${median(h.changes).toFixed(0)} (${median(h.changes.slice(-5)).toFixed(0)})` : '-'} | ${intervals} | ${x.at(-1).listeners} |`,
  );
}

// The timers kept pace: each period's ticks against what the page's clock asked for while the
// page that runs it showed, and how late the latest tick came.
const ticks = {};
const late = {};
for (const x of samples.slice(1)) {
  for (const [p, n] of Object.entries(x.ticks)) ticks[p] = (ticks[p] ?? 0) + n;
  for (const [p, l] of Object.entries(x.late)) late[p] = Math.max(late[p] ?? 0, l);
}
const span = samples.length > 1 ? samples.at(-1).minute - samples[0].minute : 0;
console.log(`\ninterval timers from the first sample to the last (${span} minutes of the page's clock):`);
for (const [p, n] of Object.entries(ticks).sort((a, b) => a[0] - b[0])) {
  console.log(
    `  every ${p / 1000} s (${(p / FACTOR).toFixed(1)} ms real): ${n} ticks (${(((n * p) / 60000 / span) * 100).toFixed(0)} % of the span; a page's own timer runs only while it shows); latest tick ${late[p].toFixed(1)} ms late`,
  );
}

// Growth from hour 1 to the last: the difference of the medians against the noise, the widest
// spread of the samples within either hour.
const first = byHour[0].samples;
const last = byHour[HOURS - 1].samples;
let grew = false;
console.log(`\nfrom hour 1 to hour ${HOURS} (medians; noise is the widest spread within either hour):`);
// PSS is shown but not judged: its share of the shared libraries moves by tens of MiB for
// minutes at a time as other programs on the machine map them and go.
const verdict = (label, f, show, unit = '', judged = true, why = 'shared libraries') => {
  if (!first.length || !last.length) return console.log(`  ${label}: too few samples`);
  const a = median(first.map(f));
  const b = median(last.map(f));
  const noise = Math.max(spread(first.map(f)), spread(last.map(f)));
  const growth = b - a;
  const beyond = growth > noise;
  if (judged) grew ||= beyond;
  console.log(
    `  ${label}: ${show(a)} → ${show(b)}${unit}, growth ${growth >= 0 ? '+' : ''}${show(growth)}${unit}, noise ${show(noise)}${unit}: ${beyond ? 'GROWTH beyond noise' : 'within noise'}${judged ? '' : ` (not judged: ${why})`}`,
  );
};
// The straight line through every sample after hour 1 (least squares): a leak shows as a slope
// that holds from run to run, where noise gives one of either sign.
const slope = (f) => {
  const xs = samples.filter((x) => x.minute > 60);
  const t = xs.map((x) => x.minute / 60);
  const v = xs.map(f);
  const mt = t.reduce((a, b) => a + b, 0) / t.length;
  const mv = v.reduce((a, b) => a + b, 0) / v.length;
  const cov = t.reduce((a, ti, i) => a + (ti - mt) * (v[i] - mv), 0);
  const vart = t.reduce((a, ti) => a + (ti - mt) ** 2, 0);
  return cov / vart;
};
const whole = (n) => n.toFixed(0);
verdict('PSS, host tree', (x) => x.total, mib, ' MiB', false);
verdict('private dirty, host tree', (x) => x.dirty, mib, ' MiB');
verdict('PSS, web process', (x) => x.web, mib, ' MiB', false);
verdict('private dirty, web process', (x) => x.webDirty, mib, ' MiB');
verdict('PSS, host process', (x) => x.own, mib, ' MiB', false);
verdict('private dirty, host process', (x) => x.ownDirty, mib, ' MiB');
if (samples.every((x) => x.jsc?.afterFull != null)) {
  // Its first hours hold the compiled code of functions still warming up (0.3 to 0.8 MiB).
  verdict('script heap after a full collection', (x) => x.jsc.afterFull, mib, ' MiB', false, 'code warming up');
}
verdict('DOM nodes', (x) => x.nodes, whole);
verdict('live intervals', liveIntervals, whole);
verdict('window + document listeners', (x) => x.listeners, whole);
if (byHour[HOURS - 1].changes.length) {
  const a = byHour[0].changes;
  const b = byHour[HOURS - 1].changes;
  const q = (xs, p) => [...xs].sort((x, y) => x - y)[Math.floor(p * (xs.length - 1))];
  const slower = median(b) > q(a, 0.75);
  grew ||= slower;
  console.log(
    `  page change: median ${median(a).toFixed(0)} ms (middle half ${q(a, 0.25).toFixed(0)} to ${q(a, 0.75).toFixed(0)}) → ${median(b).toFixed(0)} ms (${q(b, 0.25).toFixed(0)} to ${q(b, 0.75).toFixed(0)}): ${slower ? "SLOWER, beyond hour 1's middle half" : "within hour 1's middle half"}`,
  );
}
console.log('\ntrend from hour 2 on (least squares over the samples), KiB per hour of the page\'s clock:');
console.log(
  `  private dirty: host tree ${slope((x) => x.dirty).toFixed(0)}, web process ${slope((x) => x.webDirty).toFixed(0)}, host process ${slope((x) => x.ownDirty).toFixed(0)}; PSS: host tree ${slope((x) => x.total).toFixed(0)}, web process ${slope((x) => x.web).toFixed(0)}`,
);
{
  const kinds = [...new Set(samples.flatMap((x) => Object.keys(x.webKinds)))].filter((k) =>
    samples.some((x) => (x.webKinds[k] ?? 0) >= 1024),
  );
  console.log('  web process private dirty by kind of mapping, hour 1 → last hour (medians, MiB), and KiB per hour:');
  for (const k of kinds) {
    const f = (x) => x.webKinds[k] ?? 0;
    console.log(`    ${k}: ${mib(median(first.map(f)))} → ${mib(median(last.map(f)))}, ${slope(f).toFixed(0)}`);
  }
}
// Where in the web process the private memory grew: its mappings, matched by start address,
// from the last sample of hour 1 to the last sample; mappings that came or went are summed.
{
  const start = (m) => m.range.split('-')[0];
  const from = new Map((first.at(-1)?.webMaps ?? []).map((m) => [start(m), m]));
  const to = samples.at(-1)?.webMaps ?? [];
  const kept = to.filter((m) => from.has(start(m))).map((m) => ({ ...m, before: from.get(start(m)).value }));
  const came = to.filter((m) => !from.has(start(m)));
  const went = [...from.values()].filter((m) => !to.some((n) => start(n) === start(m)));
  const total = (xs, f = (m) => m.value) => xs.reduce((a, m) => a + f(m), 0);
  console.log(
    `  web process mappings, last sample of hour 1 → last sample, private dirty KiB: kept ${total(kept, (m) => m.before)} → ${total(kept)}; ${came.length} came (${total(came)}), ${went.length} went (${total(went)})`,
  );
  const show = (m, before) => `    ${m.range} ${m.perms} ${m.name}, ${m.size} KiB mapped: ${before} → ${m.value}`;
  for (const m of kept.sort((x, y) => y.value - y.before - (x.value - x.before)).slice(0, 6)) console.log(show(m, m.before));
  for (const m of came.sort((x, y) => y.value - x.value).slice(0, 6)) console.log(show(m, 'new'));
}
if (samples.some((x) => x.jsc)) {
  const full = [0, ...byHour.map((h) => h.samples.at(-1)?.jsc?.full ?? 0)];
  console.log(
    `  the page's script engine, per hour: full collections ${byHour.map((_, i) => full[i + 1] - full[i]).join(', ')}; heap after the latest collection of either kind (medians, MiB) ${byHour.map((h) => mib(median(h.samples.map((x) => x.jsc?.latest ?? NaN)))).join(', ')}`,
  );
}
console.log(`\nverdict: ${grew ? 'growth beyond noise (see above)' : `no growth beyond noise over ${HOURS} hours`}`);
