// The host's HTTP bridge: requests carried out natively, limited by the host to the staff
// service. Loaded on first use, and only inside the host.
import type { HttpFunction, HttpInit } from './http';
import { invoke } from './host';

export const CANCELLED = 'Request cancelled';

/** What `http_send` answers once the status and headers have arrived. */
interface SentReply {
  status: number;
  statusText?: string;
  url: string;
  headers: [string, string][];
  rid: number;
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

/**
 * A standard reply that reports the bridge's status and final URL, also for statuses the
 * platform's Response refuses to construct (101, 103), and keeps them in its copies.
 */
function reply(body: ReadableStream<Uint8Array> | null, sent: SentReply): Response {
  const constructible = sent.status >= 200 && sent.status <= 599;
  const base = new Response(body, {
    status: constructible ? sent.status : 200,
    statusText: sent.statusText ?? '',
    headers: sent.headers,
  });
  return withMeta(base, sent.status, sent.url);
}

function withMeta(response: Response, status: number, url: string): Response {
  const clone = response.clone.bind(response);
  return Object.defineProperties(response, {
    status: { value: status },
    ok: { value: status >= 200 && status <= 299 },
    url: { value: url },
    clone: { value: () => withMeta(clone(), status, url) },
  });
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

  const opening = invoke('http_open', body, {
    headers: {
      'x-kelvor-request': JSON.stringify({ method: request.method, url: request.url, headers: [...headers] }),
    },
  }) as Promise<number>;
  let rid: number;
  try {
    rid = await unlessAborted(opening, signal);
  } catch (failure) {
    // Aborted while the open was out: the request is cancelled natively once it has an id,
    // and never sent.
    if (signal?.aborted) opening.then((id) => invoke('http_cancel_request', { rid: id })).catch(ignore);
    throw failure;
  }

  const cancelRequest = () => void invoke('http_cancel_request', { rid }).catch(ignore);
  signal?.addEventListener('abort', cancelRequest, { once: true });
  let sent: SentReply;
  try {
    sent = (await unlessAborted(invoke('http_send', { rid }), signal)) as SentReply;
  } finally {
    signal?.removeEventListener('abort', cancelRequest);
  }

  const bodyRid = sent.rid;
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
