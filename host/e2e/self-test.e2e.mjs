// The self-test as a maintainer runs it (`--self-test`), against the simulator ./run started: the
// real page runs the self-test's script in WebKitGTK. Started by ./run, like host.e2e.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Session, freshUser } from './harness.mjs';

const APP = 'zare.didozazod.ozivude';

/** Runs the self-test to its end; its status, its report as printed and its error stream. */
async function selfTest(env) {
  const child = spawn(process.env.KELVOR_HOST_BIN, ['--self-test'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const [status] = await once(child, 'exit');
  return { status, out, err };
}

test('the self-test passes in a real page against the service and keeps its report', async () => {
  const env = freshUser('self-test');
  env.TMPDIR = join(env.HOME, 'tmp');
  mkdirSync(env.TMPDIR, { recursive: true });
  const { status, out, err } = await selfTest(env);
  assert.equal(status, 0, `${out}${err}`);
  assert.match(out, /^web engine: WebKitGTK \d+\.\d+\.\d+$/m);
  assert.match(out, /^DPI: +\d+ \(\d+ %\)$/m);
  for (const step of ['window', 'interface', 'bridge', 'service']) {
    assert.match(out, new RegExp(`^${step} +passed +\\d+ ms`, 'm'));
  }
  assert.match(out, /^service +passed +\d+ ms +POST https:\/\/\S+\/api\/staff\/heartbeat answered 401 \(no session/m);
  assert.match(out, /^verdict: passed \(4 of 4 steps passed\)$/m);
  const file = join(env.XDG_DATA_HOME, APP, 'self-test.txt');
  const kept = readFileSync(file, 'utf8');
  assert.equal(out, `${kept}report: ${file}\n`, 'the file holds the report as printed');
  assert.deepEqual(readdirSync(env.TMPDIR), [], 'its own folders are gone');
  assert.equal(existsSync(join(env.XDG_CONFIG_HOME, APP)), false, 'no window state was written');
});

test('beside a running instance it runs on its own and leaves that instance as it was', async () => {
  const session = await Session.start();
  try {
    const socket = join(process.env.XDG_RUNTIME_DIR, `${APP}-siw`);
    const state = join(process.env.XDG_CONFIG_HOME, APP, '.window-state.json');
    const stateBefore = existsSync(state) ? readFileSync(state, 'utf8') : undefined;
    const socketBefore = statSync(socket).ino;

    const { status, out, err } = await selfTest({ ...process.env });
    assert.equal(status, 0, `never handed over, it passes by itself:\n${out}${err}`);

    assert.equal(statSync(socket).ino, socketBefore, 'the running instance keeps its socket');
    assert.equal(existsSync(state) ? readFileSync(state, 'utf8') : undefined, stateBefore, 'nor is its window state touched');
    const name = await session.call(`return await __KELVOR_HOST__.invoke('app_name', {})`);
    assert.ok(name.ok, name.e);
    assert.equal(name.v, 'Kelvor Manager');
  } finally {
    await session.end();
  }
});
