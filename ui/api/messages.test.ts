import { describe, expect, it } from 'vitest';
import { messageFor } from './messages';

describe('messageFor', () => {
  it.each([
    ['NOT_FOUND', 404, 'That does not exist.'],
    ['not_found', 404, 'The server does not know this request. Update the app.'],
    ['CODE_REQUIRED', 401, 'Enter the 6 digit code from your authenticator app.'],
    ['method_not_allowed', 405, 'The request was not sent the right way. Update the app.'],
    // Case counts, and inherited object members are not codes.
    ['forbidden', 403, 'Something went wrong (error 403). Try again.'],
    ['constructor', 500, 'Something went wrong (error 500). Try again.'],
    ['', 502, 'Something went wrong (error 502). Try again.'],
  ])('%s (%i)', (code, status, sentence) => {
    expect(messageFor(code, status)).toBe(sentence);
  });
});
