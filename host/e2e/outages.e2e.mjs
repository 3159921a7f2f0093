// The real host when things go wrong around it: a reply that never finishes, the service
// killed and started again, the web view's page process killed. Started by ./run, like
// host.e2e.mjs.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { openSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { control, hostPids, Session, signIn, sleep } from './harness.mjs';

const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const SIM_CMD = JSON.parse(process.env.KELVOR_SIM_CMD);
const SIM_PIDFILE = process.env.KELVOR_SIM_PIDFILE;
const admin = ACCOUNTS.find((a) => !a.twoStep && a.rank !== 'player');
const button = (label) => `//button[normalize-space(.)='${label}']`;
const LOST = 'Connection to the server lost';

let session;

const lostDialogShown = () =>
  session.run(`return document.querySelector('[role=alertdialog] #lost-title')?.textContent.trim() === arguments[0]`, LOST);

async function signedIn() {
  await signIn(session, admin, { expectCode: false });
  // A fresh profile is welcomed with the release notes; put them away.
  await session.until(() => session.run(`return !!document.querySelector('[role=dialog]')`), 'the notes', 3000).catch(() => {});
  await session.until(async () => {
    await session.run(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))`);
    return session.run(`return !document.querySelector('[role=dialog]')`);
  }, 'no dialog');
}

// The simulator as ./run started it: killed outright, then started again on the same data.
function killSimulator() {
  const pid = Number(readFileSync(SIM_PIDFILE, 'utf8'));
  process.kill(pid, 'SIGKILL');
  return pid;
}
async function startSimulator() {
  const log = join(process.env.KELVOR_E2E_TMP, `sim-again-${Date.now()}.log`);
  const out = openSync(log, 'w');
  // Detached, so it serves the test files after this one; ./run stops it through the pid file.
  const child = spawn(SIM_CMD[0], SIM_CMD.slice(1), { detached: true, stdio: ['ignore', out, out] });
  child.unref();
  writeFileSync(SIM_PIDFILE, String(child.pid));
  await session.until(() => readFileSync(log, 'utf8').includes('KELVOR_READY '), 'the simulator to start again', 30000);
}

before(async () => {
  session = await Session.start();
  await signedIn();
});
after(async () => {
  await session?.end().catch(() => {});
});

test('a reply whose body is slower than 15 s: the page gives up, the transfer is closed, the user is told', async () => {
  // The page's own 15 s time-out, on a clock ten times faster: only timers of exactly 15000 ms
  // are shortened, so the reply (20 s) is still far slower than the time-out.
  await session.run(`const later = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 15000 ? 1500 : ms, ...rest);`);
  const before = await control('/control/slow-bodies', {});
  await control('/control/fault', { endpoint: 'online', bodyDelayMs: 20000, times: 1 });
  await session.click(`//nav[@aria-label='Tools']//button[normalize-space(.)='Online Now']`);

  await session.until(lostDialogShown, 'the connection-lost dialog', 10000);
  const alert = await session.run(`const a = [...document.querySelectorAll('.alert')].find((e) => e.textContent.includes('Could not load the players'));
    return a ? a.textContent : ''`);
  assert.match(alert, /Cannot reach the server\./);
  // Cancelling the page's request closed the native transfer: the service sees its client go
  // long before the body would have ended.
  let seen;
  await session.until(async () => {
    seen = await control('/control/slow-bodies', {});
    return seen.abandoned === before.abandoned + 1;
  }, 'the simulator to see the connection closed', 5000);
  assert.equal(seen.started, before.started + 1);
  assert.equal(seen.finished, before.finished, 'the slow body was never read to its end');

  // The service answers again: Refresh closes the dialog.
  await session.click(`//*[@role='alertdialog']${button('Refresh')}`);
  await session.until(async () => !(await lostDialogShown()), 'the dialog to close');
});

test('the simulator killed mid-session: the dialog, then the session goes on when it is back, with what was typed', async () => {
  await session.click(`//nav[@aria-label='Tools']//button[normalize-space(.)='Player Pass Reset']`);
  await session.heading('Player Pass Reset');
  await session.type('Player nickname', 'typed_before');

  killSimulator();
  // Refresh checks the connection at once rather than at the next heartbeat.
  await session.click(`//button[@aria-label='Refresh']`);
  await session.until(lostDialogShown, 'the connection-lost dialog', 20000);

  await startSimulator();
  await session.click(`//*[@role='alertdialog']${button('Refresh')}`);
  await session.until(async () => !(await lostDialogShown()), 'the dialog to close', 20000);
  // The same session: still signed in, on the same page, with the field as it was typed.
  await session.heading('Player Pass Reset');
  const typed = await session.run(
    `const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Player nickname');
     return (document.getElementById(label.htmlFor) ?? label.querySelector('input')).value`,
  );
  assert.equal(typed, 'typed_before');
  assert.equal(await session.run(`return !!document.querySelector('.shell')`), true, 'still signed in');
});

// Last: the driver gives up its session when the page's process dies, so only what shows
// outside the page is read here.
test('the web process killed: the page is loaded again and starts afresh', async () => {
  const host = String(hostPids()[0] ?? '');
  assert.ok(host, 'the host runs');
  const webProcesses = () =>
    spawnSync('ps', ['--ppid', host, '-o', 'pid=,args='], { encoding: 'utf8' })
      .stdout.split('\n')
      .filter((line) => /WebKitWebProcess/.test(line))
      .map((line) => Number(line.trim().split(/\s+/)[0]));
  const [web] = webProcesses();
  assert.ok(web, 'a web process under the host');
  // Every start of the page checks the pack feed once; a page loaded again does it again.
  const feed = { path: '/kelvorpackage/latest.json' };
  const checked = (await control('/control/hits', feed)).count;
  process.kill(web, 'SIGKILL');

  await session.until(async () => (await control('/control/hits', feed)).count > checked, 'the page to start again', 20000);
  const now = webProcesses();
  assert.equal(now.length, 1, 'one web process again');
  assert.notEqual(now[0], web, 'a new one');

  // The driver's session went with the page; the host is stopped as the desktop would.
  process.kill(Number(host), 'SIGTERM');
  await session.until(() => spawnSync('kill', ['-0', host]).status !== 0, 'the host to exit');
});
