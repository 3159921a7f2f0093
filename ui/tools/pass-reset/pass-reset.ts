import type { Pass } from '../../api/records';
import { isValidNickname } from '../common/nickname';

export interface PassResetState {
  /** The field's text as typed; the nickname is this, trimmed. */
  text: string;
  confirming: boolean;
  calling: boolean;
  error: string | undefined;
  result: Pass | undefined;
}

export type PassResetAction =
  | { type: 'edit'; text: string }
  | { type: 'submit' }
  | { type: 'cancel' }
  | { type: 'call' }
  | { type: 'given'; pass: Pass }
  | { type: 'failed'; message: string };

export const INITIAL_PASS_RESET: PassResetState = Object.freeze({
  text: '',
  confirming: false,
  calling: false,
  error: undefined,
  result: undefined,
});

export const nicknameOf = (state: PassResetState): string => state.text.trim();

/** "Give a pass" may be pressed: a valid nickname and no call out. */
export const canSubmit = (state: PassResetState): boolean => !state.calling && isValidNickname(nicknameOf(state));

/**
 * The page's state changes. A call's outcome lands whatever happened meanwhile: editing or
 * Cancel only closed the confirmation, and a pass given empties the field even of newer text.
 */
export function passResetReducer(state: PassResetState, action: PassResetAction): PassResetState {
  switch (action.type) {
    case 'edit':
      return { ...state, text: action.text, confirming: false };
    case 'submit':
      // The result and the error stay until a new confirmation opens.
      return canSubmit(state) ? { ...state, confirming: true, error: undefined, result: undefined } : state;
    case 'cancel':
      return { ...state, confirming: false };
    case 'call':
      return state.confirming && !state.calling ? { ...state, calling: true } : state;
    case 'given':
      return { ...state, text: '', result: action.pass, calling: false, confirming: false };
    case 'failed':
      return { ...state, error: action.message, calling: false, confirming: false };
  }
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Hour and minute on the 24-hour clock in the computer's time zone, as in 09:35. */
export function clockTime(ms: number): string {
  const date = new Date(ms);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}
