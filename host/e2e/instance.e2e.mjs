// What another start, or any process of the same user, can do to the running host through the
// instance socket. Started by ./run, like host.e2e.mjs.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createConnection } from 'node:net';
import { once } from 'node:events';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { Session, sleep } from './harness.mjs';

const SOCKET = join(process.env.XDG_RUNTIME_DIR, 'zare.didozazod.ozivude-siw');

let session;
before(async () => {
  session = await Session.start();
});
after(async () => {
  await session?.end().catch(() => {});
});

test('a start that connects and then hangs, trickling, leaves the first window answering', async () => {
  const hung = createConnection(SOCKET);
  await once(hung, 'connect');
  hung.on('error', () => {}); // the host may drop it: that is its right
  // It never finishes its hand-over: a byte now and then, until told to stop or it gives up.
  let answered = false;
  let gaveUp = false;
  const trickle = (async () => {
    hung.write('/');
    for (let sent = 1; !answered && sent < 60 && !hung.destroyed; sent += 1) {
      await sleep(250);
      hung.write('x');
    }
    gaveUp = !answered;
    hung.destroy();
  })();

  // A round trip through the page's script and the bridge, while that connection is held open.
  const name = await session.call(`return await __KELVOR_HOST__.invoke('app_name', {})`);
  answered = true;
  assert.ok(name.ok, name.e);
  assert.equal(name.v, 'Kelvor Manager');
  await trickle;
  assert.equal(gaveUp, false, 'the round trip finished only after the hanging start let go');
});

// Last: the window state and the cookie jar are written as the host ends.
test('what the host keeps for itself is the user\'s alone, whatever the umask', async () => {
  await session.end();
  session = undefined;
  const app = 'zare.didozazod.ozivude';
  const config = join(process.env.XDG_CONFIG_HOME, app);
  const data = join(process.env.XDG_DATA_HOME, app);
  // The web view's own files lie inside folders made here first, which no one else can enter.
  const expected = [
    [config, 0o700],
    [join(config, '.window-state.json'), 0o600],
    [data, 0o700],
    [join(data, '.cookies'), 0o600],
    [join(data, 'webview'), 0o700],
    [join(data, 'webview-cache'), 0o700],
  ];
  for (const [path, mode] of expected) {
    assert.equal((statSync(path).mode & 0o777).toString(8), mode.toString(8), `${path} under umask ${process.umask().toString(8)}`);
  }
});
