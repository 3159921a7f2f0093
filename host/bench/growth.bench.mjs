// How the host's memory and page changes grow over a long session: signed in as an account that
// sees every tool, it beats the heartbeat at the session's interval and changes page once a
// minute, cycling through the sidebar's tools, for KELVOR_BENCH_HOURS (default 8) hours of the
// page's clock, which runs KELVOR_BENCH_CLOCK (default 60) times faster than the wall clock.
// Run in the setting host/e2e/run makes: host/e2e/run build/bench host/bench/growth.bench.mjs
import { mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, signIn, wd } from '../e2e/harness.mjs';
import { sleep } from './page.mjs';
import { byKind, comm, pss, tree } from './proc.mjs';

const FACTOR = Number(process.env.KELVOR_BENCH_CLOCK ?? 60);
const HOURS = Number(process.env.KELVOR_BENCH_HOURS ?? 8);
const SAMPLES_PER_HOUR = 6;
const MINUTE = 60000 / FACTOR; // one minute of the page's clock, in real milliseconds
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const account = ACCOUNTS.find((a) => a.rank === 'creator');
if (!account) throw new Error('no demo account of the creator rank, which sees every tool');

// Run once in the page after load and before sign-in, so every periodic timer the session and
// the tool pages start from then on (heartbeat, Online Now's reload, the ages' clock, the update
// check) runs FACTOR times faster, and Date.now moves with them. One-shot timeouts keep real
// time: they are request time-outs and input delays that end within seconds whatever the clock,
// and a 15 s request time-out squeezed to a quarter of a second would fail calls for nothing.
// It also keeps what a leak would leave behind and the page cannot otherwise tell: intervals
// started and not cleared, listeners on the window and the document added and not removed.
const speedUp = `const factor = arguments[0];
  if (window.__growth) return false;
  const realSetInterval = window.setInterval.bind(window);
  const realClearInterval = window.clearInterval.bind(window);
  const realNow = Date.now.bind(Date);
  const start = realNow();
  Date.now = () => Math.floor(start + (realNow() - start) * factor);
  const g = (window.__growth = { live: new Map(), ticks: {}, late: {}, listeners: new Map() });
  window.setInterval = function (handler, ms, ...rest) {
    const period = Math.max(1, Number(ms) || 0);
    const scaled = period / factor;
    let last = performance.now();
    const id = realSetInterval(() => {
      const now = performance.now();
      g.ticks[period] = (g.ticks[period] ?? 0) + 1;
      g.late[period] = Math.max(g.late[period] ?? 0, now - last - scaled);
      last = now;
      if (typeof handler === 'function') handler(...rest);
    }, scaled);
    g.live.set(id, period);
    return id;
  };
  window.clearInterval = function (id) {
    g.live.delete(id);
    realClearInterval(id);
  };
  const key = (type, options) => type + ' ' + (typeof options === 'boolean' ? options : !!(options && options.capture));
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  const watched = (t) => t === window || t === document;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    if (watched(this) && listener) {
      const k = (this === window ? 'window ' : 'document ') + key(type, options);
      if (!g.listeners.has(k)) g.listeners.set(k, new Set());
      g.listeners.get(k).add(listener);
    }
    return add.call(this, type, listener, options);
  };
  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    if (watched(this)) g.listeners.get((this === window ? 'window ' : 'document ') + key(type, options))?.delete(listener);
    return remove.call(this, type, listener, options);
  };
  return true;`;

// What the page can say about itself; the tick counts and lateness restart at every sample.
const pageState = `const g = window.__growth;
  const live = {};
  for (const period of g.live.values()) live[period] = (live[period] ?? 0) + 1;
  let listeners = 0;
  for (const s of g.listeners.values()) listeners += s.size;
  const out = {
    nodes: document.getElementsByTagName('*').length,
    heap: performance.memory ? performance.memory.usedJSHeapSize : null,
    live, listeners, ticks: g.ticks, late: g.late,
    signedIn: [...document.querySelectorAll('h1,h2')].every((h) => h.textContent.trim() !== 'Log into your staff account'),
  };
  g.ticks = {};
  g.late = {};
  if (g.changes) out.changes = g.changes.splice(0);
  return out;`;

const tools = `return [...document.querySelectorAll('nav[aria-label="Tools"] button')].map((b) => b.textContent.trim())`;

// Clicks a tool in the sidebar and answers the milliseconds until a frame with its heading in
// it has been painted (the heading showing, then two animation frames).
const changePage = `const [name] = a;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const shows = () => [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === name);
  const button = [...document.querySelectorAll('nav[aria-label="Tools"] button')].find((b) => b.textContent.trim() === name);
  if (!button) throw new Error('no ' + name + ' in the sidebar');
  const t0 = performance.now();
  button.click();
  while (!shows()) {
    if (performance.now() - t0 > 20000) throw new Error(name + ' did not show');
    await frame();
  }
  await frame();
  await frame();
  return performance.now() - t0;`;

// The page changes its pages itself, on its own real-time timer, and the driver reaches in only
// for the samples: a driver's call into the page once a minute leaves something behind in the web
// process (about 1 MiB an hour) that is not the program's. KELVOR_BENCH_DRIVE=driver has the
// driver make every page change instead, to see that.
const drivePages = `const [names, minuteMs, count] = arguments;
  const change = async (...a) => { ${changePage} };
  const g = window.__growth;
  g.changes = [];
  const start = performance.now();
  let k = 0;
  const step = async () => {
    k++;
    try {
      g.changes.push({ minute: k, ms: await change(names[k % names.length]) });
    } catch (e) {
      g.changes.push({ minute: k, error: String((e && e.message) || e) });
    }
    if (k < count) setTimeout(step, Math.max(0, start + (k + 1) * minuteMs - performance.now()));
  };
  setTimeout(step, minuteMs);
  return true;`;

const closeDialogs = `for (let i = 0; i < 30 && document.querySelector('[role=dialog]'); i++) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await new Promise((r) => setTimeout(r, 100));
  }
  return !document.querySelector('[role=dialog]');`;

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
      ...page,
    });
    if (process.env.KELVOR_BENCH_VERBOSE) console.error(JSON.stringify(samples.at(-1)));
    while (nextSample <= minute) nextSample += 60 / SAMPLES_PER_HOUR;
  }
}
const realMinutes = (Date.now() - started) / 60000;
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
  '| hour | PSS, host tree (min to max) | private dirty, host tree | PSS / private dirty, web process | PSS / private dirty, host process | DOM nodes | JS heap | page change median (last 5) | live intervals | window + document listeners |',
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
    `| ${i + 1} | ${mib(m((y) => y.total))} (${mib(Math.min(...x.map((y) => y.total)))} to ${mib(Math.max(...x.map((y) => y.total)))}) | ${mib(m((y) => y.dirty))} | ${mib(m((y) => y.web))} / ${mib(m((y) => y.webDirty))} | ${mib(m((y) => y.own))} / ${mib(m((y) => y.ownDirty))} | ${m((y) => y.nodes)} | ${x[0].heap == null ? 'n/a' : mib(m((y) => y.heap) / 1024)} | ${h.changes.length ? `${median(h.changes).toFixed(0)} (${median(h.changes.slice(-5)).toFixed(0)})` : '-'} | ${intervals} | ${x.at(-1).listeners} |`,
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
const verdict = (label, f, show, unit = '', judged = true) => {
  if (!first.length || !last.length) return console.log(`  ${label}: too few samples`);
  const a = median(first.map(f));
  const b = median(last.map(f));
  const noise = Math.max(spread(first.map(f)), spread(last.map(f)));
  const growth = b - a;
  const beyond = growth > noise;
  if (judged) grew ||= beyond;
  console.log(
    `  ${label}: ${show(a)} → ${show(b)}${unit}, growth ${growth >= 0 ? '+' : ''}${show(growth)}${unit}, noise ${show(noise)}${unit}: ${beyond ? 'GROWTH beyond noise' : 'within noise'}${judged ? '' : ' (not judged: shared libraries)'}`,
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
console.log(`\nverdict: ${grew ? 'growth beyond noise (see above)' : `no growth beyond noise over ${HOURS} hours`}`);
