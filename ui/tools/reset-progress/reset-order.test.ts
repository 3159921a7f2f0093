// A computer zone with other daylight-saving dates than Warsaw's: a formatter that fell back to
// the local zone would be found out around both changes.
process.env.TZ = 'America/New_York';

import WARSAW_CASES from './warsaw-cases.json';
import {
  afterPlacing,
  isReady,
  notReadyReason,
  orderRequest,
  statusLabel,
  warsawTime,
  type ResetForm,
} from './reset-order';

const form = (change: Partial<ResetForm> = {}): ResetForm => ({
  atomicPassword: 'atomic',
  runAt: '2026-11-20T18:00',
  phrase: 'RESET ALL PROGRESS',
  code: '123456',
  ...change,
});

describe('the ready rule', () => {
  it.each<[string, Partial<ResetForm>, boolean]>([
    ['all four filled in', {}, true],
    ['no password', { atomicPassword: '' }, false],
    ['a password of spaces counts as typed', { atomicPassword: '   ' }, true],
    ['no phrase', { phrase: '' }, false],
    ['five digits', { code: '12345' }, false],
    ['a letter among six', { code: '12a456' }, false],
    ['a space among six', { code: '123 56' }, false],
    ['spaces around six digits', { code: ' 123456 ' }, true],
    ['seven digits', { code: '1234567' }, false],
    ['non-ASCII digits', { code: '١٢٣٤٥٦' }, false],
    ['a space instead of T', { runAt: '2026-11-20 18:00' }, false],
    ['with seconds', { runAt: '2026-11-20T18:00:00' }, false],
    ['a lower-case t', { runAt: '2026-11-20t18:00' }, false],
    ['one-digit hour', { runAt: '2026-11-20T8:00' }, false],
    ['a date alone', { runAt: '2026-11-20' }, false],
    ['spaces around the date', { runAt: ' 2026-11-20T18:00 ' }, true],
    ['an impossible date is for the service to judge', { runAt: '2026-13-45T99:99' }, true],
  ])('%s: %s', (_, change, ready) => {
    expect(isReady(form(change))).toBe(ready);
    // The disabled button always has a reason, and a ready form none.
    expect(notReadyReason(form(change)) === undefined).toBe(ready);
  });

  it('names the first field in page order that is not right', () => {
    expect(notReadyReason(form({ atomicPassword: '', runAt: '', phrase: '', code: '' }))).toBe(
      'Type the atomic password.',
    );
    expect(notReadyReason(form({ runAt: '2026-11-20', phrase: '' }))).toMatch(/date and time/);
    expect(notReadyReason(form({ phrase: '', code: '1' }))).toBe('Type the confirmation phrase.');
    expect(notReadyReason(form({ code: '12345' }))).toMatch(/one-time code/);
  });
});

describe('the order request', () => {
  it('sends password and phrase as typed, date and code trimmed', () => {
    expect(
      orderRequest(form({ atomicPassword: ' pw ', phrase: ' RESET ', runAt: ' 2026-11-20T18:00\t', code: ' 123456 ' })),
    ).toEqual({
      atomicPassword: ' pw ',
      phrase: ' RESET ',
      runAt: '2026-11-20T18:00',
      code: '123456',
    });
  });

  it('keeps only the date, as typed, after an order is placed', () => {
    expect(afterPlacing(form({ runAt: ' 2026-11-20T18:00' }))).toEqual({
      atomicPassword: '',
      phrase: '',
      code: '',
      runAt: ' 2026-11-20T18:00',
    });
  });
});

describe('warsawTime', () => {
  it('runs in a zone other than Warsaw', () => {
    expect(new Date(Date.UTC(2026, 0, 15, 12)).getHours()).toBe(7);
  });

  // The same table runs in Chromium and in the host's web view (the end-to-end layers).
  it.each(WARSAW_CASES)('$what: $utc is $text', ({ utc, text }) => {
    expect(warsawTime(Date.parse(utc))).toBe(text);
  });
});

describe('statusLabel', () => {
  it.each([
    ['pending', 'Pending'],
    ['due', 'Due'],
    ['running', 'Running'],
    ['', ''],
  ])('%j is drawn %j', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });
});
