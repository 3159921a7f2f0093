const two = (n: number) => String(n).padStart(2, '0');

/** The time of day in the computer's time zone, 24-hour with seconds: 14:07:09. */
export function timeOfDay(ms: number): string {
  const date = new Date(ms);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
