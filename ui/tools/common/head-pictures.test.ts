import { describe, expect, it } from 'vitest';
import type { HttpFunction } from '../../api/http-types';
import { createHeadPictures, HEAD_LIMIT, pictureType } from './head-pictures';

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const JPEG = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 9]);
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

/** A service whose replies are set per address; it counts the requests it was asked. */
function service(replies: Record<string, { status?: number; bytes?: Uint8Array; fails?: boolean }>) {
  const asked: string[] = [];
  const http: HttpFunction = async (url, init) => {
    asked.push(`${init?.method ?? 'GET'} ${url}`);
    const reply = replies[url];
    if (!reply || reply.fails) throw new TypeError('Cannot reach the server.');
    return new Response((reply.bytes ?? new Uint8Array(0)) as Uint8Array<ArrayBuffer>, { status: reply.status ?? 200 });
  };
  return { http, asked };
}

describe('pictureType', () => {
  it.each([
    ['a PNG', PNG, 'image/png'],
    ['a JPEG', JPEG, 'image/jpeg'],
    ['a GIF', new TextEncoder().encode('GIF89a....'), 'image/gif'],
    ['a WebP', new TextEncoder().encode('RIFF\0\0\0\0WEBPVP8 '), 'image/webp'],
    ['a RIFF that is no WebP', new TextEncoder().encode('RIFF\0\0\0\0WAVEfmt '), undefined],
    ['an error page', new TextEncoder().encode('<html>not found</html>'), undefined],
    ['nothing', new Uint8Array(0), undefined],
  ])('%s', (_, bytes, type) => {
    expect(pictureType(bytes)).toBe(type);
  });
});

describe('createHeadPictures', () => {
  it('fetches a picture once by GET and keeps it as a data: address', async () => {
    const { http, asked } = service({ '/avatar/a': { bytes: PNG }, '/avatar/b': { bytes: JPEG } });
    const pictures = createHeadPictures(http);
    expect(pictures.known('/avatar/a')).toBeUndefined();
    // Two heads of one player asked for at once share one request.
    const [first, second] = await Promise.all([pictures.load('/avatar/a'), pictures.load('/avatar/a')]);
    expect(first).toBe(`data:image/png;base64,${base64(PNG)}`);
    expect(second).toBe(first);
    expect(pictures.known('/avatar/a')).toBe(first);
    expect(await pictures.load('/avatar/b')).toBe(`data:image/jpeg;base64,${base64(JPEG)}`);
    expect(await pictures.load('/avatar/a')).toBe(first);
    expect(asked).toEqual(['GET /avatar/a', 'GET /avatar/b']);
  });

  it.each([
    ['a status other than 200', { status: 404, bytes: PNG }],
    ['bytes that are no picture', { bytes: new TextEncoder().encode('{"error":"not_found"}') }],
    ['a picture past the limit', { bytes: Uint8Array.from({ length: HEAD_LIMIT + 1 }, (_, i) => PNG[i] ?? 0) }],
    ['a service that cannot be reached', { fails: true }],
  ])('has no picture for %s, and asks again next time', async (_, reply) => {
    const { http, asked } = service({ '/avatar/x': reply });
    const pictures = createHeadPictures(http);
    expect(await pictures.load('/avatar/x')).toBeNull();
    expect(pictures.known('/avatar/x')).toBeUndefined();
    expect(await pictures.load('/avatar/x')).toBeNull();
    expect(asked).toHaveLength(2);
  });

  it('keeps the pictures asked for most recently', async () => {
    const { http, asked } = service({ '/1': { bytes: PNG }, '/2': { bytes: PNG }, '/3': { bytes: PNG } });
    const pictures = createHeadPictures(http, 2);
    await pictures.load('/1');
    await pictures.load('/2');
    pictures.known('/1'); // shown again: now the newest
    await pictures.load('/3'); // /2 goes
    expect([pictures.known('/1'), pictures.known('/2'), pictures.known('/3')].map(Boolean)).toEqual([
      true,
      false,
      true,
    ]);
    await pictures.load('/2');
    expect(asked).toEqual(['GET /1', 'GET /2', 'GET /3', 'GET /2']);
  });
});
