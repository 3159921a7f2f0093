// The screen tour's pass inside the real host, pictured from the X display (window frame
// included), so what the web view actually paints under WebKitGTK can be set beside the
// browser's pictures. In both themes at 1280 x 800 and 900 x 600: sign-in, Main, every tool page
// the sidebar offers a rank with every tool, and the update toast, which only an installed copy
// shows (a build tree never updates itself), so that picture comes from the build's installer.
// Run in the setting host/e2e/run makes: host/e2e/run build/dev host/e2e/screens.mjs
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { control, freePort, freshUser, Session, signIn, sleep } from './harness.mjs';

const BUILD = process.env.KELVOR_BUILD;
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const OUT = process.env.KELVOR_SCREENS_DIR ?? join(BUILD, '..', 'screens', 'host');
const THEMES = ['dark', 'light'];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 900, height: 600 },
];
// The demo accounts come highest rank first: the first staff account has every tool.
const account = ACCOUNTS.find((a) => a.rank !== 'player');
// The next version's installer and this one's, which the dev build makes for the update test.
const UPDATE_TEST = join(BUILD, 'update-test', 'versions.json');

const slug = (text) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');

/** The host's window with the frame the window manager drew round it: x, y, width, height. */
function frameRect() {
  const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout;
  const id = tree.match(/(0x[0-9a-f]+) "Kelvor Manager"/i)?.[1];
  if (!id) throw new Error('no host window on the display');
  const info = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout;
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  const extents = spawnSync('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { encoding: 'utf8' }).stdout;
  const [left, right, top, bottom] = (extents.match(/\d+/g) ?? ['0', '0', '0', '0']).map(Number);
  return {
    x: field('Absolute upper-left X') - left,
    y: field('Absolute upper-left Y') - top,
    width: field('Width') + left + right,
    height: field('Height') + top + bottom,
  };
}

/** The X display (xwd's dump of the root window), cut to `rect`, as a PNG. */
function grabDisplay(rect) {
  const dump = spawnSync('xwd', ['-root', '-silent'], { maxBuffer: 64 << 20 }).stdout;
  const u32 = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, , format, , width, height, , byteOrder, , , , bitsPerPixel, bytesPerLine] = Array.from(
    { length: 13 },
    (_, i) => u32(i),
  );
  const [redMask, greenMask, blueMask] = [u32(14), u32(15), u32(16)];
  const colours = u32(19);
  // Xvfb packs depth 24 in three or four bytes a pixel, by its own choice.
  if (format !== 2 || (bitsPerPixel !== 24 && bitsPerPixel !== 32)) {
    throw new Error(`xwd: a ${bitsPerPixel}-bit format ${format} dump is not read here`);
  }
  const bytes = bitsPerPixel / 8;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const [rs, gs, bs] = [redMask, greenMask, blueMask].map(shift);
  const start = headerSize + colours * 12;
  const x0 = Math.max(0, rect.x);
  const y0 = Math.max(0, rect.y);
  const w = Math.min(width, rect.x + rect.width) - x0;
  const h = Math.min(height, rect.y + rect.height) - y0;
  const rows = Buffer.alloc(h * (1 + w * 3));
  for (let y = 0; y < h; y++) {
    const out = y * (1 + w * 3);
    for (let x = 0; x < w; x++) {
      const at = start + (y0 + y) * bytesPerLine + (x0 + x) * bytes;
      const pixel = byteOrder === 0 ? dump.readUIntLE(at, bytes) : dump.readUIntBE(at, bytes);
      rows[out + 1 + x * 3] = (pixel & redMask) >>> rs;
      rows[out + 2 + x * 3] = (pixel & greenMask) >>> gs;
      rows[out + 3 + x * 3] = (pixel & blueMask) >>> bs;
    }
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Numbered pictures of the host's window into `dir`, in the order they are taken. */
function camera(dir) {
  mkdirSync(dir, { recursive: true });
  let n = 0;
  return (name) => {
    n += 1;
    writeFileSync(join(dir, `${String(n).padStart(2, '0')}-${name}.png`), grabDisplay(frameRect()));
  };
}

/**
 * The page as it will stay, at rest: its typeface in, nothing in the page area changing for a moment
 * (a tool's code and its first replies arrive one after the other), pictures loaded and two
 * frames painted. A page that never goes quiet is pictured as it is after a while.
 */
async function settled(s) {
  // No card pictured hovered: the display's pointer off the page (it starts at the screen's middle,
  // over the window), and the driver's own pointer, left where it last clicked, on the sidebar's
  // title. The driver counts a move to where it believes the pointer is as none, and its clicks
  // do not update that belief, so the pointer takes two steps.
  spawnSync('xdotool', ['mousemove', '0', '0']);
  await s.wd('POST', `${s.base}/actions`, {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: 2, y: 2, origin: 'viewport' },
          { type: 'pointerMove', x: 1, y: 1, origin: 'viewport' },
        ],
      },
    ],
  });
  await s.call(`
    await document.fonts.ready;
    const area = document.querySelector('.page-area') ?? document.body;
    await new Promise((resolve) => {
      let quiet;
      const calm = () => { clearTimeout(quiet); quiet = setTimeout(done, 700); };
      const observer = new MutationObserver(calm);
      const cap = setTimeout(done, 10000);
      function done() { observer.disconnect(); clearTimeout(cap); resolve(); }
      observer.observe(area, { subtree: true, childList: true, attributes: true, characterData: true });
      calm();
    });
    await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`);
  await sleep(200);
}

/** Size and theme set and "What's new" seen, as a returning user would have them. */
async function prepare(s, size, theme) {
  const version = await s.call(`return await __KELVOR_HOST__.invoke('app_version', {})`);
  if (!version.ok) throw new Error(`the host's version: ${version.e}`);
  await s.wd('POST', `${s.base}/window/rect`, { width: size.width, height: size.height });
  await s.run(
    `localStorage.setItem('kelvor-manager.theme', arguments[0]);
     localStorage.setItem('kelvor-manager.last-seen-version', arguments[1]);
     location.reload();`,
    theme,
    version.v,
  );
  await s.heading('Log into your staff account');
  await s.ready();
  await settled(s);
}

/** Every tool the sidebar lists, opened from it in its order. */
async function tourTools(s, shot) {
  const sidebar = `//nav[@aria-label='Tools']`;
  const titles = (await s.run(
    `return [...document.querySelectorAll('nav[aria-label="Tools"] button')].map((b) => b.textContent.trim())`,
  )).filter((title) => title !== 'Main');
  for (const title of titles) {
    await s.click(`${sidebar}//button[normalize-space(.)='${title}']`);
    // The crumb names the tool, and its own code has drawn more than the heading shown meanwhile.
    await s.until(
      () =>
        s.run(
          `return document.querySelector('.breadcrumbs [aria-current="page"]')?.textContent.trim() === arguments[0]
             && !!document.querySelector('.page > :not(header.page-head)')`,
          title,
        ),
      `the ${title} page`,
    );
    await settled(s);
    shot(`tool-${slug(title)}`);
  }
  await s.click(`${sidebar}//button[normalize-space(.)='Main']`);
}

/** A fresh user with the build's installer run: the installed copy, which updates itself. */
function installedUser(currentRun) {
  const env = freshUser('screens-user');
  const root = env.HOME;
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const install = spawnSync(currentRun, ['--quiet'], { env, encoding: 'utf8' });
  if (install.status !== 0) throw new Error(`the installer failed: ${install.stderr}`);
  return {
    env,
    program: join(env.XDG_DATA_HOME, 'zare.didozazod.ozivude', 'current', 'kelvor-manager'),
    log: join(root, 'program.log'),
  };
}

/**
 * The installed copy started as a user starts it, with its inspector on a port for a driver of
 * its own to attach to; `end` stops both.
 */
async function startInstalled(user) {
  const [inspector, port] = [freePort(), freePort()];
  const log = openSync(user.log, 'a');
  const program = spawn(user.program, ['--automation'], {
    env: { ...user.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: ['ignore', log, log],
  });
  closeSync(log);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { stdio: 'ignore' });
  const stop = async (child) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await gone;
  };
  const end = async () => {
    await stop(program);
    await stop(driver);
  };
  try {
    return { session: await Session.attach(`http://127.0.0.1:${port}`), end };
  } catch (error) {
    await end();
    throw error;
  }
}

const versions = existsSync(UPDATE_TEST) ? JSON.parse(readFileSync(UPDATE_TEST, 'utf8')) : undefined;
let user;
if (versions) {
  user = installedUser(versions.currentRun);
  const published = await control('/control/publish-update', {
    version: versions.next,
    packageFile: versions.nextRun,
    targets: ['linux-x86_64-run'],
  });
  if (published.version !== versions.next) {
    throw new Error(`the update was not published: ${JSON.stringify(published)}`);
  }
} else {
  console.warn('host screens: no update-test installers in this build (KELVOR_UPDATE_TEST): no update toast');
}

for (const theme of THEMES) {
  for (const size of SIZES) {
    const shot = camera(join(OUT, `${theme}-${size.width}x${size.height}`));

    // The build tree's host, through the driver that starts it.
    const s = await Session.start();
    try {
      await prepare(s, size, theme);
      shot('sign-in');
      await signIn(s, account, { expectCode: account.twoStep });
      await settled(s);
      shot('main');
      await tourTools(s, shot);
    } finally {
      await s.end();
    }

    // The installed copy, offered the next version at sign-in.
    if (user) {
      const installed = await startInstalled(user);
      try {
        const s = installed.session;
        await prepare(s, size, theme);
        await signIn(s, account, { expectCode: account.twoStep });
        await s.until(
          () =>
            s.run(
              `return !!document.querySelector('.toast')?.textContent.includes(arguments[0])`,
              `Update ${versions.next} is ready.`,
            ),
          'the update toast',
          60000,
        );
        await settled(s);
        shot('main-update-toast');
      } finally {
        await installed.end();
      }
    }
    console.log(`host screens: ${theme} ${size.width}x${size.height}`);
  }
}
