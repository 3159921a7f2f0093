// The real host under Xvfb, driven through WebKitWebDriver, against the simulated staff
// service on the compiled-in address, with a private Secret Service. Started by ./run.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { control, Session, signIn, sleep, wd } from './harness.mjs';

const HOST = process.env.KELVOR_HOST_BIN;
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const SERVICE = 'https://127.0.0.1:8443';
const STATE_FILE = join(process.env.XDG_CONFIG_HOME, 'zare.didozazod.ozivude', '.window-state.json');

const hostWindows = () =>
  (spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout.match(/"Kelvor Manager"/g) ?? []).length;

// What the window manager says about windows, read back through their EWMH properties.
const xprop = (...args) => spawnSync('xprop', args, { encoding: 'utf8' }).stdout ?? '';
const windowIds = (text) => (text.match(/0x[0-9a-f]+/gi) ?? []).map((id) => parseInt(id, 16));
const activeWindow = () => windowIds(xprop('-root', '_NET_ACTIVE_WINDOW'))[0];
const wmState = (id) => xprop('-id', String(id), '_NET_WM_STATE');
const isMaximized = (id) => /_NET_WM_STATE_MAXIMIZED_VERT/.test(wmState(id)) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(wmState(id));
// Asks the window manager for a state change, as the title bar's buttons would.
const wmctrl = (id, change) => spawnSync('wmctrl', ['-i', '-r', String(id), '-b', change]);
const isMinimized = (id) => /_NET_WM_STATE_HIDDEN/.test(wmState(id));
function hostWindow() {
  const ids = windowIds(xprop('-root', '_NET_CLIENT_LIST')).filter((id) => xprop('-id', String(id), '_NET_WM_NAME').includes('"Kelvor Manager"'));
  assert.equal(ids.length, 1, 'the window manager holds one host window');
  return ids[0];
}

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const account = ACCOUNTS.find((a) => a.twoStep) ?? ACCOUNTS[0];
const nickname = account.name.toLowerCase();
let session;

before(async () => {
  session = await Session.start();
});
after(async () => {
  await session?.end().catch(() => {});
});

// Xvfb's screen, as host/e2e/run starts it.
const SCREEN = { width: 1600, height: 1000 };
const bridged = async (command, args = {}) => {
  const answer = await session.call(`return await __KELVOR_HOST__.invoke(a[0], a[1])`, command, args);
  assert.ok(answer.ok, answer.e);
  return answer.v;
};

test('the first start opens 1120 × 740, centred, and the frame stops at 900 × 600', async () => {
  assert.ok(!existsSync(STATE_FILE), 'a first start: nothing remembered');
  assert.deepEqual(await bridged('window_size'), { width: 1120, height: 740 });
  const at = await bridged('window_position');
  // Centred: the frame's own title bar and border may shift it by a few pixels.
  assert.ok(Math.abs(at.x + 1120 / 2 - SCREEN.width / 2) <= 40, `centred across: ${JSON.stringify(at)}`);
  assert.ok(Math.abs(at.y + 740 / 2 - SCREEN.height / 2) <= 40, `centred down: ${JSON.stringify(at)}`);

  await wd('POST', `${session.base}/window/rect`, { width: 500, height: 400 });
  await sleep(500);
  const smallest = await bridged('window_size');
  assert.deepEqual(smallest, { width: 900, height: 600 });
  await wd('POST', `${session.base}/window/rect`, { width: 1120, height: 740 });
});

test('signs in through the HTTP bridge and keeps the remembered device in the Secret Service', async () => {
  assert.equal(await session.run('return typeof globalThis.__KELVOR_HOST__?.invoke'), 'function');
  await signIn(session, account, { remember: true });
  const stored = await session.call(`return await __KELVOR_HOST__.invoke('device_get', { name: a[0] })`, nickname);
  assert.ok(stored.ok && typeof stored.v === 'string' && stored.v.includes('token'), 'a record is stored');
  const lookup = spawnSync('secret-tool', ['lookup', 'service', 'zare.didozazod.ozivude', 'nickname', nickname], {
    encoding: 'utf8',
  });
  assert.equal(lookup.status, 0, 'the Secret Service holds the item');
  assert.ok(lookup.stdout === stored.v, 'the item holds what the page stored'); // never printed
});

test('rank badges from the pack are drawn inside the host', async () => {
  // The pack comes through the HTTP bridge, is unpacked in the page and drawn as a data: image.
  await session.until(
    () => session.run(`const img = document.querySelector('img.rank-badge');
      return !!img && img.complete && img.naturalWidth > 0 && img.src.startsWith('data:image/png')`),
    'a drawn rank badge',
  );
  const badge = await session.run(`const img = document.querySelector('img.rank-badge');
    return { alt: img.alt, height: img.getBoundingClientRect().height }`);
  assert.ok(badge.alt.length > 0, 'the badge is labelled with the rank');
  assert.equal(badge.height, 18);
});

test('the policy blocks the page from reaching the service directly; the bridge does not', async () => {
  const direct = await session.call(`await fetch(a[0] + '/api/staff/heartbeat', { method: 'POST' }); return 'reached'`, SERVICE);
  assert.equal(direct.ok, false);
  const bridged = await session.call(
    `const rid = await __KELVOR_HOST__.invoke('http_open', new TextEncoder().encode('{}'), { headers: { 'x-kelvor-request':
       JSON.stringify({ method: 'POST', url: a[0] + '/api/staff/heartbeat', headers: [['content-type', 'application/json']] }) } });
     const sent = await __KELVOR_HOST__.invoke('http_send', { rid });
     let body = 0;
     for (;;) { const c = await __KELVOR_HOST__.invoke('http_read_body', { rid: sent.rid }); if (c === null) break; body += c.length; }
     return { status: sent.status, body };`,
    SERVICE,
  );
  assert.ok(bridged.ok, bridged.e);
  assert.equal(bridged.v.status, 401, 'the service answered (no token sent)');
  assert.ok(bridged.v.body > 0);
});

test('the bridge refuses a URL outside the service, naming it', async () => {
  for (const url of ['https://example.com/', 'http://127.0.0.1:8443/api/staff/online', 'https://127.0.0.1:8444/']) {
    const refused = await session.call(
      `return await __KELVOR_HOST__.invoke('http_open', new Uint8Array(), { headers: { 'x-kelvor-request':
         JSON.stringify({ method: 'GET', url: a[0], headers: [] }) } })`,
      url,
    );
    assert.equal(refused.ok, false, url);
    assert.ok(refused.e.includes(url), refused.e);
  }
  const window = await session.call(`return await __KELVOR_HOST__.invoke('window_close', {})`);
  assert.equal(window.ok, false);
  assert.ok(window.e.includes('window_close'));
});

test('after a reload the page finds nothing the page before it held', async () => {
  const held = await session.call(
    `const open = () => __KELVOR_HOST__.invoke('http_open', new TextEncoder().encode('{}'), { headers: { 'x-kelvor-request':
       JSON.stringify({ method: 'POST', url: a[0] + '/api/staff/heartbeat', headers: [['content-type', 'application/json']] }) } });
     const unsent = await open();
     const sent = await __KELVOR_HOST__.invoke('http_send', { rid: await open() });
     return { unsent, body: sent.rid };`,
    SERVICE,
  );
  assert.ok(held.ok, held.e);
  await session.run('window.kelvorOldPage = true; location.reload()');
  await until(
    async () =>
      (await session
        .run(`return !window.kelvorOldPage && document.readyState === 'complete' && !!document.querySelector('#root *')`)
        .catch(() => false)) === true,
    'the reloaded page',
  );
  const read = await session.call(`return await __KELVOR_HOST__.invoke('http_read_body', { rid: a[0] })`, held.v.body);
  assert.equal(read.ok, false, "the old page's reply was read by the new one");
  const send = await session.call(`return await __KELVOR_HOST__.invoke('http_send', { rid: a[0] })`, held.v.unsent);
  assert.equal(send.ok, false, "the old page's request was sent by the new one");
});

test('navigation away from the app is denied', async () => {
  await session.run(`location.href = arguments[0] + '/'`, SERVICE);
  await sleep(1000);
  assert.match(await session.run('return location.href'), /^kelvor:\/\/app\//);
});

test('a second start brings the first window forward and exits 0', async () => {
  assert.equal(hostWindows(), 1);
  const id = hostWindow();
  wmctrl(id, 'add,hidden');
  await until(() => isMinimized(id) && activeWindow() !== id, 'the window to be minimised');

  const second = spawnSync(HOST, ['--from-test'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(second.status, 0, second.stderr);
  assert.equal(hostWindows(), 1, 'no second window');
  await until(() => !isMinimized(id) && activeWindow() === id, 'the first window to come forward with the focus');
  assert.equal(await session.run('return document.title'), 'Kelvor Manager');
});

test('window size, maximized state and the remembered device come back after a restart', async () => {
  await wd('POST', `${session.base}/window/rect`, { x: 150, y: 120, width: 1000, height: 700 });
  await sleep(500);
  const normal = await wd('GET', `${session.base}/window/rect`);
  const id = hostWindow();
  wmctrl(id, 'add,maximized_vert,maximized_horz');
  await until(() => isMaximized(id), 'the window to be maximized');
  await sleep(300);
  await session.end();
  session = undefined;
  assert.ok(existsSync(STATE_FILE), 'the window state was written at exit');
  const saved = JSON.parse(readFileSync(STATE_FILE, 'utf8')).main;
  assert.equal(saved.maximized, true);
  assert.equal(saved.width, 1000, 'the normal size is kept while maximized');
  assert.equal(saved.height, 700);

  session = await Session.start();
  const again = hostWindow();
  await until(() => isMaximized(again), 'the window to open maximized');
  const state = await session.call(`return await __KELVOR_HOST__.invoke('window_state', {})`);
  assert.ok(state.ok && state.v.maximized === true, 'the window answers that it is maximized');
  // Restoring it gives back the size it had before it was maximized.
  wmctrl(again, 'remove,maximized_vert,maximized_horz');
  await until(() => !isMaximized(again), 'the window to be restored');
  await sleep(300);
  const restored = await wd('GET', `${session.base}/window/rect`);
  assert.equal(restored.width, normal.width);
  assert.equal(restored.height, normal.height);
  // ... and the place: not the screen's corner the maximized window had.
  assert.ok(Math.abs(restored.x - normal.x) <= 2 && Math.abs(restored.y - normal.y) <= 2,
    `back at ${JSON.stringify(normal)}, not ${JSON.stringify(restored)}`);
  // Signed in again without the authentication code: the device was remembered.
  await signIn(session, account, { expectCode: false });
});

test('a map is drawn through the bridge and an announcement is said', async () => {
  // A first sign-in in this profile may still show what is new.
  if (await session.run(`return !!document.querySelector('[role="dialog"]')`)) {
    await session.click(`//div[@role='dialog']//button[normalize-space(.)='Close']`);
  }
  await session.click(`//nav[@aria-label='Tools']//button[normalize-space(.)='Map']`);
  await session.heading('Map');
  await session.click(`//button[normalize-space(.)='Draw']`);
  // The picture came through the HTTP bridge as base64 and decoded as a PNG of 128 blocks.
  await session.until(
    () => session.run(`const img = document.querySelector('img[alt="Map of world"]');
      return !!img && img.complete && img.naturalWidth === 128 && img.naturalHeight === 128`),
    'the map picture',
  );
  assert.match(await session.run(`return document.querySelector('.map-caption').textContent`), /^Drawn \d\d:\d\d:\d\d · 128 × 128 blocks · \d+ players? on it$/);

  await session.click(`//nav[@aria-label='Tools']//button[normalize-space(.)='Announcements']`);
  await session.heading('Announcements');
  await session.until(async () => (await wd('POST', `${session.base}/elements`, { using: 'css selector', value: '#announce-chat' })).length, 'the chat field');
  const message = await wd('POST', `${session.base}/element`, { using: 'css selector', value: '#announce-chat' });
  await wd('POST', `${session.base}/element/${Object.values(message)[0]}/value`, { text: 'Hello from the host' });
  await session.click(`//button[normalize-space(.)='Send to all players']`);
  await session.click(`//button[normalize-space(.)='Send']`);
  await session.until(
    () => session.run(`return [...document.querySelectorAll('.alert-title')].some((t) => / was said$/.test(t.textContent))`),
    'the announcement to be said',
  );
  await session.until(
    () => session.run(`return [...document.querySelectorAll('td')].some((td) => td.textContent === 'Chat: Hello from the host')`),
    'the history row',
  );
});
