// The shape of an HTTP function, apart from the code that picks one (http.ts) and the host's
// bridge that is one (http-bridge.ts), so neither imports the other.

export interface HttpInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  signal?: AbortSignal;
}

/** An HTTP function with the shape of the web's own: a standard reply, readable as text, JSON or bytes. */
export type HttpFunction = (url: string, init?: HttpInit) => Promise<Response>;
