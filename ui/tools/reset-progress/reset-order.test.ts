// A computer zone with other daylight-saving dates than Warsaw's: a formatter that fell back to
// the local zone would be found out around both changes.
process.env.TZ = 'America/New_York';

import { afterPlacing, isReady, orderRequest, statusLabel, warsawTime, type ResetForm } from './reset-order';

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
  });
});

describe('the order request', () => {
  it('sends password and phrase as typed, date and code trimmed', () => {
    expect(orderRequest(form({ atomicPassword: ' pw ', phrase: ' RESET ', runAt: ' 2026-11-20T18:00\t', code: ' 123456 ' }))).toEqual({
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

  it.each([
    // Spring: at 01:00 UTC on 29 March the clock jumps from 02:00 to 03:00.
    [Date.UTC(2026, 2, 29, 0, 59), '29 Mar 2026, 01:59'],
    [Date.UTC(2026, 2, 29, 1, 0), '29 Mar 2026, 03:00'],
    // Autumn: at 01:00 UTC on 25 October it goes back from 03:00 to 02:00, and 02:30 comes twice.
    [Date.UTC(2026, 9, 25, 0, 30), '25 Oct 2026, 02:30'],
    [Date.UTC(2026, 9, 25, 0, 59), '25 Oct 2026, 02:59'],
    [Date.UTC(2026, 9, 25, 1, 0), '25 Oct 2026, 02:00'],
    [Date.UTC(2026, 9, 25, 1, 30), '25 Oct 2026, 02:30'],
    // While New York has changed and Warsaw not yet.
    [Date.UTC(2026, 2, 20, 12, 0), '20 Mar 2026, 13:00'],
    [Date.UTC(2026, 9, 30, 12, 0), '30 Oct 2026, 13:00'],
    // Midnight, the day and the year turning, the example of the page.
    [Date.UTC(2026, 10, 19, 23, 0), '20 Nov 2026, 00:00'],
    [Date.UTC(2026, 11, 31, 23, 30), '1 Jan 2027, 00:30'],
    [Date.UTC(2026, 10, 20, 17, 0), '20 Nov 2026, 18:00'],
  ])('%d is %s', (ms, text) => {
    expect(warsawTime(ms)).toBe(text);
  });

  it.each([
    [0, '5 Jan 2026, 12:05'],
    [1, '5 Feb 2026, 12:05'],
    [2, '5 Mar 2026, 12:05'],
    [3, '5 Apr 2026, 13:05'],
    [4, '5 May 2026, 13:05'],
    [5, '5 Jun 2026, 13:05'],
    [6, '5 Jul 2026, 13:05'],
    [7, '5 Aug 2026, 13:05'],
    [8, '5 Sept 2026, 13:05'],
    [9, '5 Oct 2026, 13:05'],
    [10, '5 Nov 2026, 12:05'],
    [11, '5 Dec 2026, 12:05'],
  ])('month %d: %s', (month, text) => {
    expect(warsawTime(Date.UTC(2026, month, 5, 11, 5))).toBe(text);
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
