// The shape of an HTTP function, apart from the code that picks one (http.ts) and the host's
// bridge that is one (http-bridge.ts), so neither imports the other.

export interface HttpInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  signal?: AbortSignal;
}

/**
 * What the callers read of a reply: its status, and its body once, whole as text or as a
 * stream. The web's own Response is one; the host's bridge answers with no more than this.
 */
export interface HttpReply {
  readonly status: number;
  readonly body: ReadableStream<Uint8Array> | null;
  text(): Promise<string>;
}

/** An HTTP function with the shape of the web's own fetch, answering an HttpReply. */
export type HttpFunction = (url: string, init?: HttpInit) => Promise<HttpReply>;
