// What another start, or any process of the same user, can do to the running host through the
// instance socket. Started by ./run, like host.e2e.mjs.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createConnection } from 'node:net';
import { once } from 'node:events';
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
