/** The views' nickname rule: 3 to 16 characters, each an ASCII letter, digit or "_". */
export function isValidNickname(text: string): boolean {
  return /^[A-Za-z0-9_]{3,16}$/.test(text);
}
