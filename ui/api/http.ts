import type { StaffFetch } from './client';
import { isInHost } from './host';
import type { HttpFunction } from './http-types';

export type { HttpFunction, HttpInit, HttpReply } from './http-types';

/**
 * Picks the HTTP path once per caller: the host's HTTP bridge inside the host (its code is
 * loaded on first use), the web view's own fetch outside.
 */
export function chooseHttp(): HttpFunction {
  if (!isInHost()) {
    return (url, init) => globalThis.fetch(url, init as RequestInit);
  }
  let bridged: Promise<HttpFunction> | undefined;
  return async (url, init) => {
    bridged ??= import('./http-bridge').then(
      (m) => m.bridgeFetch,
      (failure: unknown) => {
        bridged = undefined; // let the next request try to load it again
        throw failure;
      },
    );
    const fetchThroughBridge = await bridged;
    return fetchThroughBridge(url, init);
  };
}

/** The client's view of an HTTP function: only the status and the body as text. */
export function staffFetch(http: HttpFunction): StaffFetch {
  return (url, request) => http(url, request);
}
