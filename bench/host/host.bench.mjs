// Start-up, memory and bridge figures of the host next to a bare WebKitGTK window and Debian's
// Chromium in --app mode, in one environment (the one host/e2e/run builds). Run by scripts/bench.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync, existsSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createRequire } from 'node:module';
import { control, hostPids, runningPids, wd } from '../../host/e2e/harness.mjs';
import { clickLogIn, fill, hasHeading, openEveryTool, sleep, until } from './page.mjs';
import { children, pss, tree } from './proc.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const BUILD = process.env.KELVOR_BUILD;
const HOST = process.env.KELVOR_HOST_BIN;
const BARE = join(BUILD, 'bench', 'bare_webkit');
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const SERVICE = 'https://127.0.0.1:8443';
const CA = join(BUILD, 'pki', 'ca.pem');
const RUNS = Number(process.env.KELVOR_BENCH_RUNS ?? 5);
const CALLS = 200;
// More calls through the bridge make a profile of the bridge (perf record) mostly of the calls.
const BRIDGE_CALLS = Number(process.env.KELVOR_BENCH_BRIDGE_CALLS ?? CALLS);
const work = mkdtempSync(join(tmpdir(), 'kelvor-bench-'));


// ---- Processes ----

// `/usr/bin/time` in front of a program: wall time, CPU time and peak RSS of the program itself.
const TIME_FORMAT = '%e s elapsed, %U s user, %S s system, %M KiB peak RSS';
function timed(file, program, args) {
  return ['/usr/bin/time', ['-f', TIME_FORMAT, '-o', file, program, ...args]];
}
const timeReport = (file) => (existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').pop() : 'n/a');

// ---- The page, the same in every window ----

const SIGN_IN_HEADING = 'Log into your staff account';
// When the page's first content was painted, on the wall clock (ms since the epoch).
const firstPaint = `const p = performance.getEntriesByName('first-contentful-paint')[0];
  return p ? performance.timeOrigin + p.startTime : null;`;

const account = ACCOUNTS.find((a) => a.twoStep) ?? ACCOUNTS[0];
// `run(script, ...args)` runs a function body in the page and answers its value.
async function signIn(run) {
  await until(() => run(fill, 'Nickname', account.name), 'the nickname field');
  await run(fill, 'Password', account.password);
  await until(() => run(clickLogIn), 'the Log in button');
  if (account.twoStep) {
    await until(() => run(fill, 'Authentication code', '000000'), 'the code field');
    // A code is good once, and every run signs the same account in.
    await control('/control/forget-codes', {});
    const { code } = await control('/control/code', { name: account.name });
    await run(fill, 'Authentication code', code);
    await until(() => run(clickLogIn), 'the Log in button');
  }
  await until(() => run(hasHeading, 'Main'), 'the Main page');
}


// ---- The three windows ----

// A program that WebKitWebDriver starts (through /usr/bin/time) with --automation: the host, and
// the bare window, so that both starts are timed along the same path. Answers when the first
// content was painted, counted from the driver being asked for a session.
async function driven(i, name, binary, heading) {
  const timeFile = join(work, `${name}-${i}.time`);
  const wrapper = join(work, `${name}-under-time`);
  const [time, args] = timed(timeFile, binary, []);
  writeFileSync(wrapper, `#!/bin/sh\nexec ${[time, ...args].map((a) => `'${a}'`).join(' ')} "$@"\n`);
  chmodSync(wrapper, 0o755);

  const started = Date.now();
  const { sessionId } = await Promise.race([
    wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } } },
    }),
    sleep(60000).then(() => {
      const log = join(process.env.KELVOR_E2E_TMP ?? '', 'driver.log');
      throw new Error(`${name} did not come up; the driver's log ends:\n${existsSync(log) ? readFileSync(log, 'utf8').slice(-3000) : 'n/a'}`);
    }),
  ]);
  const base = `/session/${sessionId}`;
  const run = (script, ...a) => wd('POST', `${base}/execute/sync`, { script, args: a });
  await until(() => run(hasHeading, heading), `the first page of ${name}`);
  const painted = await until(() => run(firstPaint), 'the first paint');
  if (process.env.KELVOR_BENCH_TIMELINE) {
    const timeline = await run(`const n = performance.getEntriesByType('navigation')[0];
      const r = performance.getEntriesByType('resource').map((e) => [e.name.replace(/^.*\\//, ''), Math.round(e.startTime), Math.round(e.responseEnd)]);
      const p = performance.getEntriesByType('paint').map((e) => [e.name, Math.round(e.startTime)]);
      return JSON.stringify({ origin: performance.timeOrigin, nav: n && [Math.round(n.responseEnd), Math.round(n.domInteractive), Math.round(n.domContentLoadedEventEnd), Math.round(n.loadEventEnd)], r, p });`);
    console.log(name, 'started', started, timeline);
  }
  const pid = runningPids(basename(binary).slice(0, 15))[0];
  const end = async (gone) => {
    await wd('DELETE', base).catch(() => {});
    await until(gone, `${name} to exit`);
    // /usr/bin/time makes its file when it starts and writes it when the program has ended.
    await until(() => existsSync(timeFile) && readFileSync(timeFile, 'utf8').includes('elapsed'), 'the time report', 5000).catch(() => {});
    return timeReport(timeFile);
  };
  return { start: painted - started, base, run, pid, end };
}

async function hostRun(i, withHeartbeat) {
  const { start, base, run, pid, end } = await driven(i, 'host', HOST, SIGN_IN_HEADING);
  await signIn(run);
  await sleep(1000);
  const memory = pss(pid);
  const opened = await wd('POST', `${base}/execute/async`, { script: openEveryTool, args: [] });
  if (!Array.isArray(opened)) throw new Error(`opening the tools: ${opened}`);
  const tools = { ...pss(pid), opened };
  const heartbeat = withHeartbeat ? await bridgeHeartbeats(base, pid) : undefined;
  const time = await end(() => hostPids().length === 0);
  return { start, memory, tools, time, heartbeat };
}

// A bare WebKitGTK window on a trivial page.
async function bareRun(i) {
  const { start, pid, end } = await driven(i, 'bare', BARE, 'Hello');
  await sleep(1000);
  const memory = pss(pid);
  const time = await end(() => runningPids('bare_webkit').length === 0);
  return { start, memory, time };
}

// Debian's Chromium in --app mode on the interface as the simulated service serves it.
async function chromiumRun(i) {
  const timeFile = join(work, `chromium-${i}.time`);
  const profile = join(work, 'chromium-profile');
  rmSync(join(profile, 'DevToolsActivePort'), { force: true });
  const started = Date.now();
  const child = spawn(
    ...timed(timeFile, '/usr/bin/chromium', [
      `--app=${SERVICE}/`,
      `--user-data-dir=${profile}`,
      '--remote-debugging-port=0',
      '--ignore-certificate-errors',
      '--no-sandbox',
      '--no-first-run',
      '--no-default-browser-check',
      '--window-size=1120,740',
    ]),
    { stdio: 'ignore' },
  );
  const port = await until(() => readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0], 'the debugging port');
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until(() => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(SERVICE)), 'the app page');
  const run = (script, ...a) => page.evaluate(([s, a]) => new Function(s)(...a), [script, a]);
  // `arguments` inside the body needs a real function call, which new Function gives.
  await until(() => run(hasHeading, SIGN_IN_HEADING), 'the sign-in screen');
  const painted = await until(() => run(firstPaint), 'the first paint');
  await signIn(run);
  await sleep(1000);
  const browserPid = children(child.pid)[0];
  const memory = pss(browserPid);
  await browser.close().catch(() => {});
  process.kill(browserPid, 'SIGTERM');
  await new Promise((r) => child.on('exit', r));
  return { start: painted - started, memory, time: timeReport(timeFile) };
}

// ---- Heartbeat: through the bridge, timed in the page, and with curl ----

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

// CPU time (ns) that the processes of a tree have used, thread by thread, keyed by process and
// thread name: the cost of a call whatever else the machine is doing, and which threads it kept
// busy.
function cpuByThread(root) {
  const byThread = new Map();
  for (const pid of tree(root)) {
    try {
      const process = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const key = `${process} / ${readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim()}`;
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        byThread.set(key, (byThread.get(key) ?? 0) + ns);
      }
    } catch {}
  }
  return byThread;
}
// The same, every thread of the tree together.
const cpuNs = (root) => [...cpuByThread(root).values()].reduce((a, b) => a + b, 0);

// A session of its own (an account without two-step sign-in when there is one), so the one the
// page holds is left alone.
async function bridgeHeartbeats(base, hostPid) {
  const who = ACCOUNTS.find((a) => !a.twoStep && a.rank !== 'player' && a !== account) ?? account;
  const code = who.twoStep ? (await control('/control/code', { name: who.name })).code : undefined;
  const simulatorPid = runningPids('simulator')[0];
  // Each call is made twice over: as the interface makes it (open and send in one, a small body
  // answered with the head), and the long way (open, send, then body reads until the end). Every
  // page-to-host message is counted.
  const script = `const done = arguments[arguments.length - 1];
    const [service, login, token, mode, calls] = arguments;
    const host = globalThis.__KELVOR_HOST__;
    let hops = 0;
    const invoke = (...a) => { hops++; return host.invoke(...a); };
    const describe = (path, headers) => JSON.stringify({ method: 'POST', url: service + path,
      headers: [['content-type', 'application/json'], ...headers] });
    let keys = 0;
    async function readAll(rid, chunks) {
      for (;;) { const c = await invoke('http_read_body', { rid }); if (c === null) break; chunks.push(...c); }
    }
    async function post(path, body, headers) {
      const sent = await invoke('http_open', new TextEncoder().encode(JSON.stringify(body)),
        { headers: { 'x-kelvor-request': describe(path, headers), 'x-kelvor-send': 'bench-' + ++keys } });
      const chunks = [];
      if (sent.body) chunks.push(...sent.body); else await readAll(sent.rid, chunks);
      return { status: sent.status, text: new TextDecoder().decode(new Uint8Array(chunks)) };
    }
    async function postLongWay(path, body, headers) {
      const rid = await invoke('http_open', new TextEncoder().encode(JSON.stringify(body)),
        { headers: { 'x-kelvor-request': describe(path, headers) } });
      const sent = await invoke('http_send', { rid });
      const chunks = [];
      await readAll(sent.rid, chunks);
      return { status: sent.status, text: new TextDecoder().decode(new Uint8Array(chunks)) };
    }
    async function series(fn, auth) {
      await fn('/api/staff/heartbeat', {}, auth);  // the connection is open from here on
      hops = 0;
      const times = [];
      const t0 = performance.now();
      for (let i = 0; i < calls; i++) {
        const t = performance.now();
        const r = await fn('/api/staff/heartbeat', {}, auth);
        times.push(performance.now() - t);
        if (r.status !== 200) throw new Error('heartbeat answered ' + r.status);
      }
      return { times, mean: (performance.now() - t0) / calls, hops: hops / calls };
    }
    (async () => {
      if (!token) {
        const reply = JSON.parse((await post('/api/staff/login', login, [])).text);
        if (!reply.token) throw new Error('no session for the heartbeat series');
        return { token: reply.token };
      }
      // The floor: a command that does no I/O, so the message's own round trip alone.
      const nothing = async () => { await invoke('window_state_filename', {}); return { status: 200 }; };
      const fn = mode === 'longWay' ? postLongWay : mode === 'floor' ? nothing : post;
      return series(fn, [['authorization', 'Bearer ' + token]]);
    })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`;
  const call = async (token, mode) => {
    const answer = await wd('POST', `${base}/execute/async`, {
      script,
      args: [SERVICE, { name: who.name, password: who.password, ...(code ? { code } : {}) }, token, mode, BRIDGE_CALLS],
    });
    if (!answer.ok) throw new Error(`bridge heartbeat: ${answer.e}`);
    return answer.v;
  };
  // Each series with the CPU time it cost the host's processes and the simulator, per call.
  const measured = async (token, mode) => {
    const sim0 = cpuNs(simulatorPid);
    const threads0 = cpuByThread(hostPid);
    const result = await call(token, mode);
    const threads = [...cpuByThread(hostPid)].map(([key, ns]) => [key, (ns - (threads0.get(key) ?? 0)) / BRIDGE_CALLS / 1e6]);
    result.cpu = { host: threads.reduce((sum, [, ms]) => sum + ms, 0), simulator: (cpuNs(simulatorPid) - sim0) / BRIDGE_CALLS / 1e6 };
    result.threads = threads
      .filter(([, ms]) => ms >= 0.005)
      .sort((a, b) => b[1] - a[1]);
    return result;
  };
  const { token } = await call(undefined, 'bridge');
  const bridge = await measured(token, 'bridge');
  const longWay = await measured(token, 'longWay');
  const floor = await measured(token, 'floor');
  return { bridge, longWay, floor, curl: curlHeartbeats(token, simulatorPid) };
}

function curlHeartbeats(token, simulatorPid) {
  const headers = join(work, 'headers');
  writeFileSync(headers, `authorization: Bearer ${token}\ncontent-type: application/json\n`, { mode: 0o600 });
  const common = ['-s', '--cacert', CA, '-H', `@${headers}`, '-X', 'POST', '-d', '{}'];
  const url = `${SERVICE}/api/staff/heartbeat`;
  // One curl process per call, as a script would run it: start, connect, TLS, request.
  const perProcess = [];
  for (let i = 0; i < CALLS; i++) {
    const t = process.hrtime.bigint();
    const r = spawnSync('curl', [...common, '-o', '/dev/null', '-w', '%{http_code}', url], { encoding: 'utf8' });
    perProcess.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (r.stdout !== '200') throw new Error(`curl heartbeat answered ${r.stdout}`);
  }
  // One curl process for all calls over one kept-alive connection, timed by curl itself, asking
  // for compressed replies as the bridge does.
  const each = Array.from({ length: CALLS + 1 }, () => ['-o', '/dev/null', url]).flat();
  const timeFile = join(work, 'curl.time');
  const sim0 = cpuNs(simulatorPid);
  const r = spawnSync(
    '/usr/bin/time',
    ['-f', '%U %S', '-o', timeFile, 'curl', ...common, '--compressed', '-w', '%{time_total}\\n', ...each],
    { encoding: 'utf8' },
  );
  const simulator = (cpuNs(simulatorPid) - sim0) / (CALLS + 1) / 1e6;
  const [user, system] = readFileSync(timeFile, 'utf8').trim().split('\n').pop().split(' ').map(Number);
  const reused = r.stdout.trim().split('\n').slice(1).map((s) => Number(s) * 1000);
  rmSync(headers);
  return { perProcess, reused, cpu: { host: ((user + system) * 1000) / (CALLS + 1), simulator } };
}

// ---- The run ----

const median = (xs) => percentile(xs, 50);
const fmt = (n) => n.toFixed(1);
const mib = (kib) => (kib / 1024).toFixed(1);

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const loadBefore = loadAverage();
const results = { host: [], bare: [], chromium: [] };
let heartbeat;
for (let i = 0; i < RUNS; i++) {
  // Interleaved, so that a busy moment of the machine falls on all three alike.
  const h = await hostRun(i, i === RUNS - 1);
  if (h.heartbeat) heartbeat = h.heartbeat;
  results.host.push(h);
  results.bare.push(await bareRun(i));
  results.chromium.push(await chromiumRun(i));
}

const label = { host: 'host (kelvor-manager)', bare: 'bare WebKitGTK window', chromium: 'Chromium --app' };
const medianStart = (k) => median(results[k].map((r) => r.start));
const medianPss = (k) => median(results[k].map((r) => r.memory.total));
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
console.log(`\nload average before the run: ${loadBefore}; after: ${loadAverage()}`);
console.log(`\ncold start to the sign-in screen painted (ms; ${RUNS} runs, the first on a fresh profile), PSS after sign-in`);
console.log('| window | first run | median | min | max | host ÷ this (start) | PSS, median (MiB) | host ÷ this (PSS) |');
console.log('|---|---|---|---|---|---|---|---|');
for (const [k, rs] of Object.entries(results)) {
  const starts = rs.map((r) => r.start);
  console.log(
    `| ${label[k]} | ${fmt(starts[0])} | ${fmt(medianStart(k))} | ${fmt(Math.min(...starts))} | ${fmt(Math.max(...starts))} | ${ratio(medianStart('host'), medianStart(k))} | ${mib(medianPss(k))} | ${ratio(medianPss('host'), medianPss(k))} |`,
  );
}
const webProcess = (r) => r.memory.byName.WebKitWebProces ?? 0;
console.log(
  `\nweb process alone, median (MiB): host ${mib(median(results.host.map(webProcess)))}, bare ${mib(median(results.bare.map(webProcess)))} (${ratio(median(results.host.map(webProcess)), median(results.bare.map(webProcess)))}x)`,
);
{
  const t = results.host.at(-1).tools;
  const afterTools = median(results.host.map((r) => r.tools.total));
  console.log(
    `host after opening every tool once (${t.opened.join(', ')}): PSS median ${mib(afterTools)} MiB = ${ratio(afterTools, medianPss('bare'))}x the bare window's; last run ${t.parts.join(', ')} KiB`,
  );
}
console.log('\nPSS by process, last run (KiB):');
for (const [k, rs] of Object.entries(results)) console.log(`  ${label[k]}: ${rs.at(-1).memory.parts.join(', ')}`);
console.log('\n/usr/bin/time, last run:');
for (const [k, rs] of Object.entries(results)) console.log(`  ${label[k]}: ${rs.at(-1).time}`);

console.log(
  `\nheartbeat round trip (ms; ${BRIDGE_CALLS} calls through the bridge, ${CALLS} with curl). The page's clock counts whole milliseconds, so p50 and p95 through the bridge are whole numbers; the mean is over the whole series. CPU: all threads of the caller's processes (for the bridge: the host, its web and network processes), and of the simulator, per call.`,
);
console.log('| path | page-to-host hops per call | p50 | p95 | mean | ÷ curl kept-alive (mean) | caller CPU per call | simulator CPU per call |');
console.log('|---|---|---|---|---|---|---|---|');
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const curlMean = mean(heartbeat.curl.reused);
const cpu = (c) => (c ? `${c.host.toFixed(3)} | ${c.simulator.toFixed(3)}` : '- | -');
const row = (name, xs, hops, m, c) =>
  console.log(
    `| ${name} | ${hops} | ${fmt(percentile(xs, 50))} | ${fmt(percentile(xs, 95))} | ${m.toFixed(2)} | ${ratio(m, curlMean)} | ${cpu(c)} |`,
  );
const { bridge, longWay, floor, curl } = heartbeat;
row('HTTP bridge, as the interface calls it (timed in the page)', bridge.times, bridge.hops, bridge.mean, bridge.cpu);
row('HTTP bridge, open + send + reads (timed in the page)', longWay.times, longWay.hops, longWay.mean, longWay.cpu);
row('a page-to-host command with no I/O (window_state_filename), the bridge\'s floor', floor.times, floor.hops, floor.mean, floor.cpu);
row('curl, one process per call', curl.perProcess, '-', mean(curl.perProcess));
row('curl, one process, connection kept', curl.reused, '-', curlMean, curl.cpu);
console.log('\ncaller CPU per call by thread (ms; process / thread, 5 µs or more)');
console.log('| thread | as the interface calls it | open + send + reads | no I/O |');
console.log('|---|---|---|---|');
{
  const series = [bridge, longWay, floor].map((s) => new Map(s.threads));
  for (const [key] of bridge.threads) {
    console.log(`| ${key} | ${series.map((m) => (m.get(key) ?? 0).toFixed(3)).join(' | ')} |`);
  }
}

const size = (f) => statSync(f).size;
const stripped = join(work, 'stripped');
spawnSync('strip', ['-o', stripped, HOST]);
console.log('\nexecutable size (bytes)');
console.log(`| kelvor-manager (${BUILD.split('/').pop()} build) | ${size(HOST)} |`);
console.log(`| kelvor-manager, stripped | ${size(stripped)} |`);
console.log(`| bare_webkit, for comparison | ${size(BARE)} |`);
rmSync(work, { recursive: true, force: true });
