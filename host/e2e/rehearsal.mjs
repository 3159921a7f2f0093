// A release rehearsed end to end: the simulator serves the folders scripts/release wrote, a
// fresh user installs the released .run, is offered the next release from its feed, restarts
// into it and is told what is new. Run by scripts/test's rehearsal layer through
// `host/e2e/run <rehearsal build> host/e2e/rehearsal.mjs`, with KELVOR_REHEARSAL_FIRST (the
// folder as the first release left it), KELVOR_REHEARSAL_PUBLISHED (after the second) and the
// two versions in KELVOR_REHEARSAL_VERSIONS ("0.3.0 0.3.1").
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { control, freePort, freshUser, Session, signIn, sleep, until } from './harness.mjs';

const first = process.env.KELVOR_REHEARSAL_FIRST;
const published = process.env.KELVOR_REHEARSAL_PUBLISHED;
const [current, next] = process.env.KELVOR_REHEARSAL_VERSIONS.split(' ');
const accounts = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const account = accounts.find((a) => !a.twoStep && a.rank !== 'player');


const env = freshUser('rehearsal-user');
const root = env.HOME;
const data = join(env.XDG_DATA_HOME, 'zare.didozazod.ozivude');
const installed = () => readlinkSync(join(data, 'current'));

const inspector = freePort();
const driverPort = freePort();
const children = [];
after(() => {
  for (const child of children) if (child.exitCode === null) child.kill();
});

function attachDriver() {
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], { stdio: 'ignore' });
  children.push(driver);
  return driver;
}


const running = () =>
  spawnSync('pgrep', ['-f', '-a', `^${data}/`]).stdout.toString().trim().split('\n').filter(Boolean);
const driverUrl = `http://127.0.0.1:${driverPort}`;
const toast = (s) => s.run(`return document.querySelector('.toast')?.textContent ?? null`);
const invoke = (s, command, args = {}) => s.call(`return await __KELVOR_HOST__.invoke(a[0], a[1])`, command, args);
const hits = async (file) => (await control('/control/hits', { path: `/manager/${file}` })).count;

test('a released version is installed, offered the next release, restarted into it and says what is new', { timeout: 600000 }, async () => {
  const currentRun = join(first, `kelvor-manager-${current}-linux-x86_64.run`);
  const nextFile = `kelvor-manager-${next}-linux-x86_64.run`;
  const feed = JSON.parse(readFileSync(join(published, 'latest.json'), 'utf8'));
  assert.equal(feed.version, next);
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });

  const install = spawnSync(currentRun, ['--quiet'], { env, encoding: 'utf8' });
  assert.equal(install.status, 0, install.stderr);
  assert.equal(installed(), `versions/${current}`);

  let driver = attachDriver();
  const log = openSync(join(root, 'program.log'), 'a');
  const program = spawn(join(data, 'current', 'kelvor-manager'), ['--automation'], {
    env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: ['ignore', log, log],
    detached: true,
  });
  children.push(program);
  let s = await Session.attach(driverUrl);

  // The first release's own feed: the running version, so no update.
  assert.deepEqual(await control('/control/serve-release', { folder: first }), { serving: true });
  await signIn(s, account, { expectCode: false });
  await s.heading(`Welcome to version ${current}`);
  await s.click(`//button[normalize-space(.)='Close']`);
  const check = await invoke(s, 'updater_check');
  assert.ok(check.ok, check.e);
  assert.equal(check.v, null, `a feed of ${current} is no update to ${current}`);
  assert.equal(await toast(s), null);

  // The second release: found, downloaded from the folder, installed, restarted into.
  await control('/control/serve-release', { folder: published });
  await s.click(`//button[normalize-space(.)='Log out']`);
  await s.heading('Log into your staff account');
  await signIn(s, account, { expectCode: false });
  await s.until(async () => (await toast(s))?.includes(`Update ${next} is ready.`), 'the update toast');
  assert.ok((await hits(nextFile)) >= 1, 'the package came from the release folder');
  const ended = new Promise((resolve) => program.once('exit', (code) => resolve(code)));
  await s.click(`//button[normalize-space(.)='Restart now']`);
  assert.equal(await ended, 0, 'the old copy ends with status 0');

  await until(() => installed() === `versions/${next}`, 'the switch to the next version', 60000);
  await until(() => running().some((line) => line.includes('--automation')), 'the restarted program', 60000);
  assert.equal(realpathSync(join(data, 'current', 'kelvor-manager')), join(data, 'versions', next, 'kelvor-manager'));
  driver.kill();
  await new Promise((resolve) => driver.once('exit', resolve));
  driver = attachDriver();
  s = await Session.attach(driverUrl);
  assert.equal((await invoke(s, 'app_version')).v, next, 'the restarted program is the next version');
  await signIn(s, account, { expectCode: false });
  await s.heading(`Updated to version ${next}`);
  assert.ok(await s.run(`return document.querySelector('.release strong')?.textContent === arguments[0]`, next));
  await s.click(`//button[normalize-space(.)='Close']`);
  await s.wd('DELETE', s.base).catch(() => {});
  for (const line of running()) process.kill(Number(line.split(' ')[0]), 'SIGTERM');
  await until(() => running().length === 0, 'the updated program to end', 60000);
});
