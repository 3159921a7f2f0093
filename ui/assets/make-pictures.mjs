#!/usr/bin/env node
// Draws logo.png (192 × 192) and login-bg.jpg (900 × 1200) beside this script, on a canvas in
// Debian's Chromium. Run it again after changing a drawing: node ui/assets/make-pictures.mjs
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';

const here = fileURLToPath(new URL('.', import.meta.url));

// Runs inside the page: both drawings, returned as data URLs.
function draw() {
  // A small seeded generator, so the pictures come out the same every time.
  let seed = 20261114;
  const random = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 2 ** 32;
  };

  // The logo: a white shield with a black flame on a black rounded tile, so that it holds on the
  // light theme's near-white panels as well as on the dark ones and on the sign-in picture. The
  // shield fills most of the tile and the flame is one solid shape, so that at the sidebar's
  // 20 pixels it stays a clear flame rather than a smudge of fine detail.
  const logo = document.createElement('canvas');
  logo.width = 192;
  logo.height = 192;
  const l = logo.getContext('2d');
  l.beginPath();
  l.roundRect(0, 0, 192, 192, 40);
  l.fillStyle = '#0a0a0a';
  l.fill();
  // The shield as first drawn (192 × 213), scaled into the tile.
  l.translate(96, 98);
  l.scale(0.8, 0.8);
  l.translate(-96, -106.5);
  l.beginPath();
  l.moveTo(96, 4);
  l.lineTo(184, 34);
  l.bezierCurveTo(184, 120, 150, 176, 96, 209);
  l.bezierCurveTo(42, 176, 8, 120, 8, 34);
  l.closePath();
  l.fillStyle = '#f5f5f5';
  l.fill();
  l.beginPath();
  l.moveTo(96, 44);
  l.bezierCurveTo(128, 82, 146, 112, 136, 144);
  l.bezierCurveTo(128, 168, 110, 180, 96, 182);
  l.bezierCurveTo(80, 180, 62, 168, 56, 146);
  l.bezierCurveTo(50, 122, 64, 104, 74, 92);
  l.bezierCurveTo(76, 110, 82, 120, 92, 124);
  l.bezierCurveTo(86, 98, 88, 70, 96, 44);
  l.closePath();
  l.fillStyle = '#0a0a0a';
  l.fill();

  // The sign-in picture: a cave of netherrack blocks over a lava lake, then blurred.
  const W = 900;
  const H = 1200;
  const sharp = document.createElement('canvas');
  sharp.width = W;
  sharp.height = H;
  const s = sharp.getContext('2d');
  const sky = s.createLinearGradient(0, 0, 0, H);
  sky.addColorStop(0, '#1a0303');
  sky.addColorStop(0.55, '#5a1208');
  sky.addColorStop(1, '#c2410c');
  s.fillStyle = sky;
  s.fillRect(0, 0, W, H);

  const block = 30;
  const columns = W / block;
  const netherrack = ['#5b1a16', '#6e211b', '#4a1411', '#7a2a20', '#3d0f0d'];
  const ceiling = [];
  const ground = [];
  let c = 9;
  let g = 22;
  for (let i = 0; i < columns; i++) {
    c = Math.max(4, Math.min(15, c + Math.round((random() - 0.5) * 4)));
    g = Math.max(18, Math.min(28, g + Math.round((random() - 0.5) * 3)));
    ceiling.push(c);
    ground.push(g);
  }
  for (let i = 0; i < columns; i++) {
    for (let j = 0; j < H / block; j++) {
      const rock = j < ceiling[i] || (j > ground[i] && j < 34);
      if (!rock) continue;
      s.fillStyle = netherrack[Math.floor(random() * netherrack.length)];
      s.fillRect(i * block, j * block, block, block);
      if (random() < 0.03) {
        s.fillStyle = '#f4d35e';
        s.fillRect(i * block + 6, j * block + 6, block - 12, block - 12);
      }
    }
  }
  // Hanging glowstone and a lava lake along the bottom.
  for (let k = 0; k < 7; k++) {
    const x = Math.floor(random() * columns);
    s.fillStyle = '#ffd166';
    s.fillRect(x * block, ceiling[x] * block, block, block * (1 + Math.floor(random() * 2)));
  }
  const lava = s.createLinearGradient(0, 34 * block, 0, H);
  lava.addColorStop(0, '#ff8c1a');
  lava.addColorStop(1, '#d9480f');
  s.fillStyle = lava;
  s.fillRect(0, 34 * block, W, H - 34 * block);
  for (let k = 0; k < 60; k++) {
    s.fillStyle = random() < 0.5 ? '#ffb347' : '#e85d04';
    s.fillRect(Math.floor(random() * columns) * block, (34 + Math.floor(random() * 6)) * block, block, block / 2);
  }
  // Haze of the glow from below.
  const haze = s.createRadialGradient(W * 0.6, H * 0.85, 50, W * 0.6, H * 0.85, H * 0.7);
  haze.addColorStop(0, 'rgba(255, 120, 30, 0.45)');
  haze.addColorStop(1, 'rgba(255, 120, 30, 0)');
  s.fillStyle = haze;
  s.fillRect(0, 0, W, H);
  // Smoke over the lake, so that light text on the lower part stays readable.
  const smoke = s.createLinearGradient(0, H * 0.7, 0, H);
  smoke.addColorStop(0, 'rgba(20, 4, 2, 0)');
  smoke.addColorStop(1, 'rgba(20, 4, 2, 0.8)');
  s.fillStyle = smoke;
  s.fillRect(0, H * 0.7, W, H * 0.3);

  const soft = document.createElement('canvas');
  soft.width = W;
  soft.height = H;
  const b = soft.getContext('2d');
  b.fillStyle = '#1a0904';
  b.fillRect(0, 0, W, H);
  b.filter = 'blur(9px)';
  // Drawn a little larger so the blur does not pull the dark edge in.
  b.drawImage(sharp, -20, -20, W + 40, H + 40);

  return { logo: logo.toDataURL('image/png'), background: soft.toDataURL('image/jpeg', 0.82) };
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  const { logo, background } = await page.evaluate(draw);
  const bytes = (url) => Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
  writeFileSync(`${here}logo.png`, bytes(logo));
  writeFileSync(`${here}login-bg.jpg`, bytes(background));
  console.log('wrote logo.png and login-bg.jpg');
} finally {
  await browser.close();
}
