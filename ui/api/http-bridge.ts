// The host's HTTP bridge: requests carried out natively, limited by the host to the staff
// service. Loaded on first use, and only inside the host.
import type { HttpFunction, HttpInit, HttpReply } from './http-types';
import { invoke } from './host';

export const CANCELLED = 'Request cancelled';

/**
 * What `http_open` sent at once answers when the status and headers have arrived: the id of
 * the reply body to read, or the whole body when it was in and small (and then no id).
 */
interface SentReply {
  status: number;
  statusText?: string;
  url: string;
  headers: [string, string][];
  rid: number | null;
  body?: Uint8Array;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function cancelled(): Error {
  return new Error(CANCELLED);
}

function ignore(): void {}

/** A chunk as the bridge hands it over: bytes, or null at the end of the body. */
function toBytes(chunk: unknown): Uint8Array | null {
  if (chunk === null || chunk === undefined) return null;
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (Array.isArray(chunk)) return Uint8Array.from(chunk as number[]);
  throw new Error('the HTTP bridge sent a body chunk that is not bytes');
}

/** A page-unique name for a request until its answer gives it an id. */
function requestKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A body that is already whole: read as a stream, failed by an abort before it is read. */
function wholeBody(bytes: Uint8Array, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let onAbort: (() => void) | undefined;
  const unlisten = () => {
    if (onAbort) signal?.removeEventListener('abort', onAbort);
  };
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        if (!signal) return;
        onAbort = () => controller.error(cancelled());
        if (signal.aborted) onAbort();
        else signal.addEventListener('abort', onAbort, { once: true });
      },
      pull(controller) {
        unlisten();
        if (bytes.length > 0) controller.enqueue(bytes);
        controller.close();
      },
      cancel: unlisten,
    },
    { highWaterMark: 0 },
  );
}

/** Settles with `work`, or fails with "Request cancelled" as soon as the signal fires. */
function unlessAborted<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(cancelled());
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

/** Reads a body to its end as UTF-8 text, as a web reply's text() does. */
async function readText(body: ReadableStream<Uint8Array> | null): Promise<string> {
  if (!body) return '';
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    text += decoder.decode(value, { stream: true });
  }
}

/** The bridge's reply: the status as the service sent it (101 and 103 included) and the body. */
function reply(body: ReadableStream<Uint8Array> | null, sent: SentReply): HttpReply {
  return { status: sent.status, body, text: () => readText(body) };
}

export const bridgeFetch: HttpFunction = async (url: string, init: HttpInit = {}) => {
  const signal = init.signal;
  if (signal?.aborted) throw cancelled();

  // Let the platform frame the request, so body and headers come out as fetch would send them.
  const request = new Request(url, { method: init.method ?? 'GET', body: init.body as BodyInit | undefined });
  const body = new Uint8Array(await request.arrayBuffer());
  const headers = new Map<string, string>();
  request.headers.forEach((value, name) => headers.set(name.toLowerCase(), value));
  for (const [name, value] of Object.entries(init.headers ?? {})) headers.set(name.toLowerCase(), value);

  if (signal?.aborted) throw cancelled();

  // Opened and sent in one call, named by a key of our own until it answers, so that an abort
  // can cancel it before any id is known.
  const key = requestKey();
  const sending = invoke('http_open', body, {
    headers: {
      'x-kelvor-request': JSON.stringify({ method: request.method, url: request.url, headers: [...headers] }),
      'x-kelvor-send': key,
    },
  }) as Promise<SentReply>;
  const cancelRequest = () => void invoke('http_cancel_request', { key }).catch(ignore);
  signal?.addEventListener('abort', cancelRequest, { once: true });
  let sent: SentReply;
  try {
    sent = await unlessAborted(sending, signal);
  } catch (failure) {
    // An answer that crossed the abort still holds a body natively: let it go.
    if (signal?.aborted) {
      sending.then((late) => (late.rid != null ? invoke('http_cancel_body', { rid: late.rid }) : null)).catch(ignore);
    }
    throw failure;
  } finally {
    signal?.removeEventListener('abort', cancelRequest);
  }

  if (sent.body !== undefined) {
    // The whole body came with the answer; nothing is held natively.
    const whole = toBytes(sent.body) ?? new Uint8Array(0);
    return reply(NULL_BODY_STATUSES.has(sent.status) ? null : wholeBody(whole, signal), sent);
  }

  const bodyRid = sent.rid as number;
  let bodyCancelled = false;
  const cancelBody = () => {
    if (bodyCancelled) return;
    bodyCancelled = true;
    void invoke('http_cancel_body', { rid: bodyRid }).catch(ignore);
  };

  if (NULL_BODY_STATUSES.has(sent.status)) {
    cancelBody();
    return reply(null, sent);
  }

  let onAbort: (() => void) | undefined;
  const stream = new ReadableStream<Uint8Array>(
    {
      start(controller) {
        if (!signal) return;
        onAbort = () => {
          cancelBody();
          controller.error(cancelled());
        };
        if (signal.aborted) onAbort();
        else signal.addEventListener('abort', onAbort, { once: true });
      },
      async pull(controller) {
        let chunk: Uint8Array | null;
        try {
          chunk = toBytes(await unlessAborted(invoke('http_read_body', { rid: bodyRid }), signal));
        } catch (failure) {
          cancelBody();
          if (onAbort) signal?.removeEventListener('abort', onAbort);
          throw signal?.aborted ? cancelled() : failure;
        }
        if (chunk === null) {
          bodyCancelled = true; // the native side has finished with the body
          if (onAbort) signal?.removeEventListener('abort', onAbort);
          controller.close();
        } else {
          controller.enqueue(chunk);
        }
      },
      cancel() {
        cancelBody();
        if (onAbort) signal?.removeEventListener('abort', onAbort);
      },
    },
    { highWaterMark: 0 },
  );
  return reply(stream, sent);
};
