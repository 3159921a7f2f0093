import { joinBytes } from '../lib/bytes';
import type { HttpReply } from './http-types';

/** Reads a body up to `limit` bytes; null as soon as it is longer, the rest left unread. */
export async function readBounded(reply: HttpReply, limit: number): Promise<Uint8Array | null> {
  const body = reply.body;
  if (!body) return new Uint8Array(0);
  const reader = body.getReader();
  const parts: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > limit) {
      // Tell the transport to drop the rest; its answer does not matter.
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  return joinBytes(parts);
}
