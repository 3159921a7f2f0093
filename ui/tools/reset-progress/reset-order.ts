import type { ResetOrderRequest } from '../../api/records';

export interface ResetForm {
  atomicPassword: string;
  runAt: string;
  phrase: string;
  code: string;
}

export const EMPTY_RESET_FORM: ResetForm = Object.freeze({ atomicPassword: '', runAt: '', phrase: '', code: '' });

/** The code field holds no more than this. */
export const CODE_LENGTH = 6;

// Only the shape: whether it is a real time, and how far ahead, the service judges.
const DATE_FORM = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/;
const CODE_FORM = /^\d{6}$/;

/** The four conditions for "Place the reset order"; the page adds "not while placing". */
export function isReady(form: ResetForm): boolean {
  return (
    form.atomicPassword !== '' &&
    form.phrase !== '' &&
    CODE_FORM.test(form.code.trim()) &&
    DATE_FORM.test(form.runAt.trim())
  );
}

/** Why the form is not ready, for the disabled button: the first field, in page order, that fails its rule. */
export function notReadyReason(form: ResetForm): string | undefined {
  if (form.atomicPassword === '') return 'Type the atomic password.';
  if (!DATE_FORM.test(form.runAt.trim())) return 'Type the date and time in the form 2026-11-20T18:00.';
  if (form.phrase === '') return 'Type the confirmation phrase.';
  if (!CODE_FORM.test(form.code.trim())) return 'Type the six digits of the one-time code.';
  return undefined;
}

/** The body of `reset`: password and phrase exactly as typed, date and code trimmed. */
export function orderRequest(form: ResetForm): ResetOrderRequest {
  return { atomicPassword: form.atomicPassword, phrase: form.phrase, runAt: form.runAt.trim(), code: form.code.trim() };
}

/** What a placed order leaves in the form: the date, so the next order needs the rest anew. */
export function afterPlacing(form: ResetForm): ResetForm {
  return { ...EMPTY_RESET_FORM, runAt: form.runAt };
}

/** A status as the tag shows it: with an initial capital. */
export function statusLabel(status: string): string {
  return status.charAt(0).toUpperCase() + status.slice(1);
}

// en-GB month abbreviations as CLDR writes them. The month comes from the engine as a number and
// is named here, so engines whose own tables differ (Sep or Sept) still write the same text.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sept', 'Oct', 'Nov', 'Dec'] as const;

let warsawParts: Intl.DateTimeFormat | undefined;

/** A time as Warsaw's wall clock reads it, in the en-GB medium date and short time: 20 Nov 2026, 18:00. */
export function warsawTime(ms: number): string {
  warsawParts ??= new Intl.DateTimeFormat('en-GB', {
    timeZone: 'Europe/Warsaw',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    hourCycle: 'h23',
  });
  const pieces = warsawParts.formatToParts(ms);
  const value = (type: Intl.DateTimeFormatPartTypes) => Number(pieces.find((p) => p.type === type)?.value);
  const two = (n: number) => String(n).padStart(2, '0');
  // Some engines write midnight as 24 even on the 23-hour cycle.
  return `${value('day')} ${MONTHS[value('month') - 1]} ${value('year')}, ${two(value('hour') % 24)}:${two(value('minute'))}`;
}
