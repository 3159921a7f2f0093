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
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}
