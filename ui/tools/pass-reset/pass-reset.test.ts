// The computer's zone is half an hour off whole hours, so a clock read in UTC would show.
process.env.TZ = 'Asia/Kolkata';

import {
  canSubmit,
  clockTime,
  INITIAL_PASS_RESET,
  nicknameOf,
  passResetReducer,
  type PassResetAction,
  type PassResetState,
} from './pass-reset';

const pass = { name: 'Steve', expiresAt: 1_800_000 };
const run = (actions: PassResetAction[], from: PassResetState = INITIAL_PASS_RESET) =>
  actions.reduce(passResetReducer, from);
const edit = (text: string): PassResetAction => ({ type: 'edit', text });
const submit: PassResetAction = { type: 'submit' };
const cancel: PassResetAction = { type: 'cancel' };
const call: PassResetAction = { type: 'call' };
const given: PassResetAction = { type: 'given', pass };
const failed: PassResetAction = { type: 'failed', message: 'There is no player with that nickname.' };

describe('the pass reset form', () => {
  it.each<[string, PassResetAction[], Partial<PassResetState>]>([
    ['two characters do not open the confirmation', [edit('ab'), submit], { confirming: false }],
    ['a hyphen does not', [edit('bad-name'), submit], { confirming: false }],
    ['spaces around a valid nickname do', [edit('  Steve '), submit], { confirming: true }],
    ['an edit closes the confirmation', [edit('Steve'), submit, edit('Stev')], { confirming: false, text: 'Stev' }],
    ['Cancel closes it', [edit('Steve'), submit, cancel], { confirming: false, text: 'Steve' }],
    ['Confirm needs an open confirmation', [edit('Steve'), call], { calling: false }],
    [
      'a pass empties the field and closes',
      [edit('Steve'), submit, call, given],
      { text: '', result: pass, calling: false, confirming: false },
    ],
    [
      'a failure keeps the nickname',
      [edit('Stevie'), submit, call, failed],
      { text: 'Stevie', error: failed.message, confirming: false, calling: false },
    ],
    // Concurrency: the call goes on under Cancel and edits, and its outcome still lands.
    ['Cancel while calling only closes', [edit('Steve'), submit, call, cancel], { confirming: false, calling: true }],
    [
      'a pass empties what was typed meanwhile',
      [edit('Steve'), submit, call, edit('Alex'), given],
      { text: '', result: pass },
    ],
    [
      'a failure keeps what was typed meanwhile',
      [edit('Steve'), submit, call, edit('Alex'), failed],
      { text: 'Alex', error: failed.message },
    ],
    [
      'no new confirmation while calling',
      [edit('Steve'), submit, call, edit('Alex'), submit],
      { confirming: false, calling: true },
    ],
    // A result or an error stays while typing, until the next valid submit.
    ['the result stays while typing', [edit('Steve'), submit, call, given, edit('Al')], { result: pass }],
    [
      'an invalid submit keeps the result',
      [edit('Steve'), submit, call, given, edit('Al'), submit],
      { result: pass, confirming: false },
    ],
    [
      'a valid submit clears the result',
      [edit('Steve'), submit, call, given, edit('Alex'), submit],
      { result: undefined, confirming: true },
    ],
    [
      'a valid submit clears the error',
      [edit('Steve'), submit, call, failed, submit],
      { error: undefined, confirming: true },
    ],
  ])('%s', (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  it('asks with the nickname trimmed and only when the button may be pressed', () => {
    const typed = run([edit('  Steve ')]);
    expect(nicknameOf(typed)).toBe('Steve');
    expect(canSubmit(typed)).toBe(true);
    expect(canSubmit(run([edit('Steve'), submit, call]))).toBe(false);
  });
});

describe('clockTime', () => {
  it.each([
    [0, '05:30'],
    [Date.UTC(2026, 2, 1, 3, 5), '08:35'],
    [Date.UTC(2026, 2, 1, 18, 29, 59), '23:59'],
    [Date.UTC(2026, 2, 1, 18, 30), '00:00'],
  ])("%d is %s in the computer's zone", (ms, text) => {
    expect(clockTime(ms)).toBe(text);
  });
});
