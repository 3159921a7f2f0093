/** The service answered, but with a failure or with something unreadable. */
export class ApiError extends Error {
  override readonly name = 'ApiError';
  constructor(
    readonly status: number,
    readonly code: string,
  ) {
    super(`${status} ${code}`);
  }
}

/** No reply was obtained: not sent, connection failed, body cut short or timed out. */
export class NetworkError extends Error {
  override readonly name = 'NetworkError';
  constructor(message?: string) {
    super(message ? message : 'network error');
  }
}
