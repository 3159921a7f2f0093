// The pack's badges write white letters on pale fills, which read poorly at the sizes the lists
// use. A one-pixel shade to the right of and below each letter, in a darker tone of the fill
// under it (as the game shades its own text), makes them legible and keeps the pack's colours.

/** Lettering is at least this light (0 to 1)... */
const LETTER_LIGHTNESS = 0.6;
/** ...and this much lighter than the fill, the commonest opaque colour inside the picture's edge. */
const LETTER_OVER_FILL = 0.2;
/** How much of the fill's colour its shade keeps. */
const SHADE = 0.35;

const lightness = (r: number, g: number, b: number) => (0.299 * r + 0.587 * g + 0.114 * b) / 255;

/**
 * Shades the lettering of an RGBA picture in place; returns whether anything changed. Only opaque
 * pixels that are not lettering themselves take a shade, so the outline and the transparent
 * corners stay as drawn, and a picture whose fill is as light as its letters is left alone.
 */
export function shadeLettering(pixels: Uint8ClampedArray, width: number, height: number): boolean {
  const count = width * height;
  const light = new Float32Array(count);
  const tally = new Map<number, number>();
  for (let i = 0; i < count; i++) {
    const [r, g, b, a] = [pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], pixels[i * 4 + 3]] as [
      number,
      number,
      number,
      number,
    ];
    light[i] = a >= 128 ? lightness(r, g, b) : -1;
    // The fill is counted inside the edge, where an outline cannot outnumber it.
    const [x, y] = [i % width, Math.floor(i / width)];
    const inside = width < 3 || height < 3 || (x > 0 && y > 0 && x < width - 1 && y < height - 1);
    if (a >= 128 && inside) {
      const key = (r << 16) | (g << 8) | b;
      tally.set(key, (tally.get(key) ?? 0) + 1);
    }
  }
  let fill = -1;
  let most = 0;
  for (const [key, n] of tally) {
    if (n > most) [fill, most] = [key, n];
  }
  if (fill < 0) return false;
  const bar = Math.max(LETTER_LIGHTNESS, lightness(fill >> 16, (fill >> 8) & 255, fill & 255) + LETTER_OVER_FILL);
  const letter = new Uint8Array(count);
  for (let i = 0; i < count; i++) letter[i] = (light[i] as number) >= bar ? 1 : 0;
  let changed = false;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (letter[y * width + x] || pixels[(y * width + x) * 4 + 3] === 0) continue;
      // Shaded when a letter stands left of it, above it, or above and to its left.
      const fromLetter =
        (x > 0 && letter[y * width + x - 1]) ||
        (y > 0 && letter[(y - 1) * width + x]) ||
        (x > 0 && y > 0 && letter[(y - 1) * width + x - 1]);
      if (!fromLetter) continue;
      const at = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) pixels[at + c] = Math.round((pixels[at + c] as number) * SHADE);
      changed = true;
    }
  }
  return changed;
}

// One shaded picture per pack picture, shared by every badge that shows it.
const shaded = new Map<string, Promise<string>>();

/** The picture with its lettering shaded, as a data: URL; the picture itself when that cannot be made. */
export function shadedPicture(src: string): Promise<string> {
  let made = shaded.get(src);
  if (!made) {
    made = shade(src).catch(() => src);
    shaded.set(src, made);
  }
  return made;
}

async function shade(src: string): Promise<string> {
  const image = new Image();
  image.src = src;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  if (!context || canvas.width === 0 || canvas.height === 0) return src;
  context.drawImage(image, 0, 0);
  const data = context.getImageData(0, 0, canvas.width, canvas.height);
  if (!shadeLettering(data.data, canvas.width, canvas.height)) return src;
  context.putImageData(data, 0, 0);
  return canvas.toDataURL('image/png');
}
