import { deflateRawSync } from 'node:zlib';
import { text } from './write-zip';

/** Raw deflate (no zlib wrapper), as ZIP method 8 stores it. */
export const deflate = (data: Uint8Array | string): Uint8Array =>
  new Uint8Array(deflateRawSync(typeof data === 'string' ? text(data) : data));
