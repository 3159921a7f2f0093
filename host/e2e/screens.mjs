// The screen tour's pass inside the real host: sign-in and the Main page in both themes at
// 1280 x 800 and 900 x 600, pictured from the X display (window frame included), so what the
// web view actually paints under WebKitGTK can be set beside the browser's pictures.
// Run in the setting host/e2e/run makes: host/e2e/run build/dev host/e2e/screens.mjs
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { control, hostPids, wd } from './harness.mjs';

const HOST = process.env.KELVOR_HOST_BIN;
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const OUT = process.env.KELVOR_SCREENS_DIR ?? join(process.env.KELVOR_BUILD, '..', 'screens', 'host');
const SIZES = [
  { width: 1280, height: 800 },
  { width: 900, height: 600 },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

class Host {
  static async start() {
    const value = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args: ['--automation'] } } },
    });
    const host = new Host(value.sessionId);
    await host.settled();
    return host;
  }
  constructor(id) {
    this.base = `/session/${id}`;
  }
  run(script, ...args) {
    return wd('POST', `${this.base}/execute/sync`, { script, args });
  }
  /** The page mounted, its typeface in and two frames painted. */
  async settled() {
    await until(() => this.run('return document.readyState === "complete" && !!document.querySelector("#root *")'), 'the page');
    await wd('POST', `${this.base}/execute/async`, {
      script: `const done = arguments[0];
        document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`,
      args: [],
    });
    await sleep(300);
  }
  async heading(text) {
    await until(
      () => this.run(`return [...document.querySelectorAll('h1,h2')].some((h) => h.textContent.trim() === arguments[0])`, text),
      `the heading ${text}`,
    );
  }
  async element(xpath) {
    const el = await wd('POST', `${this.base}/element`, { using: 'xpath', value: xpath });
    return Object.values(el)[0];
  }
  async type(label, text) {
    const id = await this.element(`//label[normalize-space(.)='${label}']//input`);
    await wd('POST', `${this.base}/element/${id}/value`, { text });
  }
  async click(xpath) {
    await wd('POST', `${this.base}/element/${await this.element(xpath)}/click`, {});
  }
  async end() {
    await wd('DELETE', this.base).catch(() => {});
    await until(() => hostPids().length === 0, 'the host to exit');
  }
}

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

const account = ACCOUNTS.find((a) => a.twoStep) ?? ACCOUNTS[0];

for (const theme of ['dark', 'light']) {
  for (const size of SIZES) {
    const dir = join(OUT, `${theme}-${size.width}x${size.height}`);
    mkdirSync(dir, { recursive: true });
    const host = await Host.start();
    try {
      await wd('POST', `${host.base}/window/rect`, { width: size.width, height: size.height });
      // The theme chosen and "What's new" seen, as a returning user would have them.
      await host.run(
        `localStorage.setItem('kelvor-manager.theme', arguments[0]);
         localStorage.setItem('kelvor-manager.last-seen-version', '0.3.0');
         location.reload();`,
        theme,
      );
      await host.heading('Log into your staff account');
      await host.settled();
      writeFileSync(join(dir, '01-sign-in.png'), grabDisplay(frameRect()));

      await host.type('Nickname', account.name);
      await host.type('Password', account.password);
      await host.click(`//button[normalize-space(.)='Log in']`);
      if (account.twoStep) {
        await until(() => host.run(`return !!document.querySelector('input[name="code"]')`), 'the code field');
        await control('/control/forget-codes', {});  // a code is good once; earlier screens used some
        const { code } = await control('/control/code', { name: account.name });
        await host.type('Authentication code', code);
        await host.click(`//button[normalize-space(.)='Log in']`);
      }
      await host.heading('Main');
      await host.settled();
      writeFileSync(join(dir, '02-main.png'), grabDisplay(frameRect()));
      console.log(`host screens: ${theme} ${size.width}x${size.height}`);
    } finally {
      await host.end();
    }
  }
}
