// The one table from service error codes to the sentences the user reads.
const MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  INVALID_LOGIN: 'Wrong nickname or password.',
  RATE_LIMITED: 'Too many attempts. Wait a few minutes and try again.',
  NOT_STAFF: 'This account is not part of the staff.',
  CODE_REQUIRED: 'Enter the 6 digit code from your authenticator app.',
  WRONG_CODE: 'That code is not right.',
  UNAVAILABLE: 'Two-step sign-in is not available on the server right now.',
  SESSION_ENDED: 'Your session has ended. Sign in again.',
  FORBIDDEN: 'Your rank may not do this.',
  CATEGORY_FORBIDDEN: 'Your rank may not read that category.',
  KIND_FORBIDDEN: 'Your rank may not read that kind of event.',
  BAD_ANNOUNCEMENT: 'That announcement is not valid. Check the lengths and that something is to be said.',
  NO_ACCOUNT: 'There is no player with that nickname.',
  PROTECTED_TARGET: 'Only the Creator can do this for a member of the staff.',
  CONFIRMATION_FAILED: 'One or more confirmations were wrong. Nothing was changed.',
  BAD_DATE: 'The date must be a real Warsaw time from 5 minutes to 14 days ahead.',
  ORDER_PENDING: 'A reset order is already waiting. Cancel it first.',
  NOT_CONFIGURED: 'The atomic password or the reset code has not been set up yet.',
  NOT_CANCELLABLE: 'That order can no longer be cancelled.',
  NOT_FOUND: 'That does not exist.',
  bad_body: 'The server did not understand the request. Check what you typed.',
  json_only: 'The request was not sent the right way. Update the app.',
  too_large: 'The request was too large.',
  method_not_allowed: 'The request was not sent the right way. Update the app.',
  not_found: 'The server does not know this request. Update the app.',
  bad_response: 'The server sent an answer the app could not read. Try again in a moment.',
});

export function messageFor(code: string, status: number): string {
  // Own properties only, so codes such as "constructor" fall back like any unknown code.
  if (Object.prototype.hasOwnProperty.call(MESSAGES, code)) return MESSAGES[code] as string;
  return `Something went wrong (error ${status}). Try again.`;
}
