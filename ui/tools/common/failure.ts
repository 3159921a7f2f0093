import { SessionError } from '../../session/session-error';

export const SOMETHING_WENT_WRONG = 'Something went wrong. Try again.';

/** The sentence a view shows for a failed call: the session's, or the generic one. */
export function failureMessage(failure: unknown): string {
  return failure instanceof SessionError ? failure.message : SOMETHING_WENT_WRONG;
}
