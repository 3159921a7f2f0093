// Where the web process's memory goes: the host (on its sign-in screen, after sign-in, after
// every tool) beside the bare WebKitGTK window, each web process's PSS split by kind of mapping.
// Run in the setting host/e2e/run makes: host/e2e/run build/bench bench/host/memory.bench.mjs
// KELVOR_BENCH_MEMORY_VARIANTS may name environment settings of the web engine to try one at a time
// ("NAME=value,NAME2=value"); each runs the host once more with only that one set.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { control, hostPids, wd } from '../../host/e2e/harness.mjs';
import { clickLogIn, fill, hasHeading, openEveryTool, sleep, until as untilEvery } from './page.mjs';
import { byKind as split, comm, mappings, tree } from './proc.mjs';

// This bench looks less often than the timing one: nothing here is timed.
const until = (check, what, ms = 30000) => untilEvery(check, what, ms, 50);

const HOST = process.env.KELVOR_HOST_BIN;
const BARE = join(process.env.KELVOR_BUILD, 'bench', 'bare_webkit');
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const work = mkdtempSync(join(tmpdir(), 'kelvor-memory-'));

function webProcess(root, name) {
  return tree(root).find((pid) => {
    try {
      return comm(pid) === name;
    } catch {
      return false;
    }
  });
}

function snapshot(root) {
  const total = {};
  for (const pid of tree(root)) {
    try {
      total[comm(pid)] = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  const web = webProcess(root, 'WebKitWebProces');
  const network = webProcess(root, 'WebKitNetworkPr');
  return {
    processes: total,
    web: web ? split(web) : {},
    network: network ? split(network) : {},
    ui: split(root),
    uiFiles: byFile(root),
    webFiles: web ? byFile(web) : {},
  };
}

// A process's PSS by mapped file (a library, the heap, anonymous memory), in KiB.
function byFile(pid) {
  const files = {};
  for (const m of mappings(pid, 'Pss')) {
    const name = m.name.startsWith('/') ? m.name.replace(/^.*\//, '') : m.name;
    files[name] = (files[name] ?? 0) + m.value;
  }
  return files;
}

async function host(env) {
  const wrapper = join(work, 'host-with-env');
  // Every run starts from nothing kept, so none finds the pictures an earlier run fetched.
  const home = mkdtempSync(join(work, 'home-'));
  const fresh = { XDG_DATA_HOME: `${home}/data`, XDG_CONFIG_HOME: `${home}/config`, XDG_CACHE_HOME: `${home}/cache` };
  const sets = Object.entries({ ...fresh, ...env }).map(([k, v]) => `${k}='${v}'`).join(' ');
  writeFileSync(wrapper, `#!/bin/sh\nexec env ${sets} '${HOST}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  const { sessionId } = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } } },
  });
  const base = `/session/${sessionId}`;
  const run = (script, ...a) => wd('POST', `${base}/execute/sync`, { script, args: a });
  await until(() => run(hasHeading, 'Log into your staff account'), 'the sign-in screen');
  const pid = hostPids()[0];
  await sleep(2000);
  const signInScreen = snapshot(pid);
  const account = ACCOUNTS.find((a) => !a.twoStep && a.rank !== 'player') ?? ACCOUNTS[0];
  await until(() => run(fill, 'Nickname', account.name), 'the nickname field');
  await run(fill, 'Password', account.password);
  await until(() => run(clickLogIn), 'the Log in button');
  if (account.twoStep) {
    await until(() => run(fill, 'Authentication code', '000000'), 'the code field');
    const { code } = await control('/control/code', { name: account.name });
    await run(fill, 'Authentication code', code);
    await until(() => run(clickLogIn), 'the Log in button');
  }
  await until(() => run(hasHeading, 'Main'), 'the Main page');
  await sleep(2000);
  const signedIn = snapshot(pid);
  await wd('POST', `${base}/execute/async`, { script: openEveryTool, args: [] });
  await sleep(1000);
  const tools = snapshot(pid);
  // KELVOR_BENCH_IDLE (seconds): one more reading after the host has sat that long on the last page.
  const idle = Number(process.env.KELVOR_BENCH_IDLE ?? 0);
  const rested = idle > 0 ? (await sleep(idle * 1000), snapshot(pid)) : undefined;
  await wd('DELETE', base).catch(() => {});
  await until(() => hostPids().length === 0, 'the host to exit');
  return { signInScreen, signedIn, tools, rested };
}

async function bare() {
  const child = spawn(BARE, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await until(() => /painted/.test(out), 'the bare window to paint');
  await sleep(2000);
  const shot = snapshot(child.pid);
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  return shot;
}

const mib = (kib) => (kib / 1024).toFixed(1);
const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);
function show(name, shot) {
  const processes = Object.entries(shot.processes).map(([k, v]) => `${k} ${mib(v)}`).join(', ');
  const byKind = (o) =>
    Object.entries(o)
      .sort((a, b) => b[1] - a[1])
      .filter(([, v]) => v >= 512)
      .map(([k, v]) => `${k} ${mib(v)}`)
      .join(', ');
  console.log(
    `| ${name} | ${mib(sum(shot.processes))} (${processes}) | ${mib(sum(shot.web))} | ${byKind(shot.web)} | ${byKind(shot.ui)} | ${byKind(shot.network)} |`,
  );
}

console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log('| window, moment | all processes PSS (MiB; by process) | web process PSS (MiB) | web process by kind (MiB) | the window process by kind (MiB) | the network process by kind (MiB) |');
console.log('|---|---|---|---|---|---|');
const bareShot = await bare();
show('bare window, painted', bareShot);
let firstHost;
const variants = [{}, ...(process.env.KELVOR_BENCH_MEMORY_VARIANTS ?? '').split(',').filter(Boolean).map((v) => Object.fromEntries([v.split('=')]))];
for (const env of variants) {
  const label = Object.keys(env).length ? Object.entries(env).map(([k, v]) => `${k}=${v}`).join(' ') : 'as built';
  const h = await host(env);
  firstHost ??= h;
  show(`host (${label}), sign-in screen`, h.signInScreen);
  show(`host (${label}), after sign-in`, h.signedIn);
  show(`host (${label}), after every tool`, h.tools);
  if (h.rested) show(`host (${label}), after every tool and ${process.env.KELVOR_BENCH_IDLE} s idle`, h.rested);
}

// Where the host's window and web processes hold more than the bare window's, mapping by mapping.
const compare = (name, host, bare, process = 'window') => {
  const names = new Set([...Object.keys(host), ...Object.keys(bare)]);
  const rows = [...names]
    .map((n) => [n, (host[n] ?? 0) - (bare[n] ?? 0), host[n] ?? 0, bare[n] ?? 0])
    .filter(([, d]) => Math.abs(d) >= 256)
    .sort((a, b) => b[1] - a[1]);
  console.log(`\n${name}: the ${process} process's PSS by mapping, host against the bare window (MiB; differences of 0.25 MiB or more)`);
  console.log('| mapping | host | bare | host more by |\n|---|---|---|---|');
  for (const [n, d, h, b] of rows) console.log(`| ${n} | ${mib(h)} | ${mib(b)} | ${mib(d)} |`);
  console.log(`| all | ${mib(sum(host))} | ${mib(sum(bare))} | ${mib(sum(host) - sum(bare))} |`);
};
compare('after sign-in', firstHost.signedIn.uiFiles, bareShot.uiFiles);
compare('after sign-in', firstHost.signedIn.webFiles, bareShot.webFiles, 'web');
rmSync(work, { recursive: true, force: true });
