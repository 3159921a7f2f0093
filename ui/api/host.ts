// The native host's command bridge, as the page sees it. The host defines it before any
// page script runs; in a plain browser it is absent.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface HostBridge {
  /**
   * Runs a named native command. `args` is a JSON object, or raw bytes for the body of an
   * HTTP bridge request. Completes with the command's JSON answer or fails with its error.
   */
  invoke(command: string, args?: Record<string, unknown> | Uint8Array, options?: InvokeOptions): Promise<unknown>;
}

declare global {
  var __KELVOR_HOST__: HostBridge | undefined;
}

export function hostBridge(): HostBridge | undefined {
  const bridge = globalThis.__KELVOR_HOST__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : undefined;
}

export function isInHost(): boolean {
  return hostBridge() !== undefined;
}

/** Runs a native command; fails when the page is not inside the host. */
export function invoke(
  command: string,
  args?: Record<string, unknown> | Uint8Array,
  options?: InvokeOptions,
): Promise<unknown> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(new Error('not running inside the host'));
  return bridge.invoke(command, args, options);
}
