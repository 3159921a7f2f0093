/** A failure as views show it: the user's sentence and the service's code (or `network`). */
export class SessionError extends Error {
  override readonly name = 'SessionError';
  constructor(
    message: string,
    readonly code: string,
  ) {
    super(message);
  }
}
