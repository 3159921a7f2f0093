// How the interface writes counts, days and times: one place, so that every screen writes them
// alike and no engine's own tables (Sep or Sept, 24 or 00 at midnight) change the text.

/** The three-letter English month names, January first. */
export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const;

const two = (n: number) => String(n).padStart(2, '0');

/** A calendar day as the interface writes it: 5 Mar 2025. `month` counts from 1. */
export function dayText(year: number, month: number, day: number): string {
  return `${day} ${MONTHS[month - 1]} ${String(year).padStart(4, '0')}`;
}

/** The time of day on the 24-hour clock with seconds, in the computer's time zone: 14:07:09. */
export function formatTime(ms: number): string {
  const date = new Date(ms);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** Date and time in the computer's time zone: 5 Mar 2025, 14:07:09. */
export function formatDateTime(ms: number): string {
  const date = new Date(ms);
  return `${dayText(date.getFullYear(), date.getMonth() + 1, date.getDate())}, ${formatTime(ms)}`;
}

const DAY_FORM = /^(\d{4,})-(\d{2})-(\d{2})$/;

/**
 * A calendar day given as year-month-day text (2025-03-05, as date fields and the changelog
 * write it) as the interface writes days: 5 Mar 2025. A text that is not a real day is returned
 * as it is.
 */
export function formatDay(text: string): string {
  const match = DAY_FORM.exec(text);
  if (!match) return text;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  // The day must exist in that month: 2025-02-29 and 2025-04-31 are left alone.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return text;
  return dayText(year, month, day);
}

function daysIn(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return month === 2 ? (leap ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** A count with commas between groups of three digits: 12,345. */
export function formatCount(count: number): string {
  const whole = Math.trunc(count);
  const digits = String(Math.abs(whole));
  let text = digits.slice(0, digits.length % 3 || 3);
  for (let i = text.length; i < digits.length; i += 3) text += `,${digits.slice(i, i + 3)}`;
  return whole < 0 ? `-${text}` : text;
}
