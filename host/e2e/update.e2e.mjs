// A per-user install from its installer, updated by the service: what is not an update shows
// nothing and changes nothing; the next version is offered, installed, restarted into, and
// announces itself at the next sign-in.
//
// The program is started the way a user starts it (the installed copy, not through the driver),
// with the web inspector served on a port, and a driver attaches to it there; the copy the
// installer restarts inherits the same setting, so the driver can attach to it too.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, openSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { control, freePort, freshUser, Session, signIn, sleep, until } from './harness.mjs';

const BUILD = process.env.KELVOR_BUILD;
const packages = join(BUILD, 'update-test', 'versions.json');
const accounts = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const account = accounts.find((a) => !a.twoStep && a.rank !== 'player');


const env = freshUser('update-user');
const root = env.HOME;
const data = join(env.XDG_DATA_HOME, 'zare.didozazod.ozivude');
const later = (version) => version.replace(/\d+$/, (patch) => String(Number(patch) + 1));
const installed = () => readlinkSync(join(data, 'current'));

const inspector = freePort();
const driverPort = freePort();
const children = [];
after(() => {
  for (const child of children) if (child.exitCode === null) child.kill();
});

// A driver that attaches to the program serving its inspector on `inspector`.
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

// The page's own check runs at sign-in; the same check and download asked once more through the
// bridge answer after it, so its outcome is on the screen by then.
async function settled(s) {
  const check = await invoke(s, 'updater_check');
  assert.ok(check.ok, check.e);
  if (check.v !== null) await invoke(s, 'updater_download', { rid: check.v.rid });
  await invoke(s, 'app_version');
}

async function signInAgain(s) {
  await s.click(`//button[normalize-space(.)='Log out']`);
  await s.heading('Log into your staff account');
  await signIn(s, account, { expectCode: false });
}

test('an update is found, installed and restarted into; what is not one changes nothing', { timeout: 600000 }, async (t) => {
  if (!existsSync(packages)) {
    t.skip('no update-test installers in this build (KELVOR_UPDATE_TEST)');
    return;
  }
  const { current, next, currentRun, nextRun } = JSON.parse(readFileSync(packages, 'utf8'));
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

  // Nothing published: the feed answers 204.
  await control('/control/withdraw-update', {});
  await signIn(s, account, { expectCode: false });
  await s.heading(`Welcome to version ${current}`);
  await s.click(`//button[normalize-space(.)='Close']`);
  await settled(s);
  assert.equal(await toast(s), null, 'no toast for 204');

  // What is not a newer, genuine package of the next version is no update.
  const cases = [
    ['the same version', { version: current, packageFile: currentRun }],
    ['another key', { version: next, packageFile: nextRun, foreignKey: true }],
    ['a trusted comment naming a later version', { version: next, packageFile: nextRun, trustedVersion: later(next) }],
  ];
  for (const [what, publish] of cases) {
    const published = await control('/control/publish-update', { ...publish, targets: ['linux-x86_64-run'] });
    assert.equal(published.version, publish.version, JSON.stringify(published));
    await signInAgain(s);
    await settled(s);
    assert.equal(await toast(s), null, `no toast for ${what}`);
    assert.equal(installed(), `versions/${current}`, `${current} stays installed after ${what}`);
    assert.equal(program.exitCode, null, `${current} keeps running after ${what}`);
  }
  assert.equal((await invoke(s, 'app_version')).v, current);

  // The next version.
  await control('/control/publish-update', { version: next, packageFile: nextRun, targets: ['linux-x86_64-run'] });
  await signInAgain(s);
  await s.until(async () => (await toast(s))?.includes(`Update ${next} is ready.`), 'the update toast');
  const ended = new Promise((resolve) => program.once('exit', (code) => resolve(code)));
  await s.click(`//button[normalize-space(.)='Restart now']`);
  assert.equal(await ended, 0, 'the old copy ends with status 0');

  await until(() => installed() === `versions/${next}`, 'the switch to the next version', 60000);
  await until(() => running().some((line) => line.includes('--automation')), 'the restarted program', 60000);
  assert.equal(realpathSync(join(data, 'current', 'kelvor-manager')), join(data, 'versions', next, 'kelvor-manager'));
  // A driver attaches once: a new one for the new program.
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
