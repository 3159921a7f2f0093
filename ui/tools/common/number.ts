// How the tools read a number typed into a text field.

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const PREFIXED = /^0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

/**
 * The number a field's text stands for, or NaN. White space at both ends is ignored; a decimal
 * with sign, fraction and exponent, or an unsigned 0x, 0o or 0b whole number, is read as the
 * platform reads it; anything else (the word Infinity included) is not a number. A blank text
 * is `blank`: 0 for the map's fields, NaN where a value must be typed.
 */
export function readNumber(text: string, blank = Number.NaN): number {
  const trimmed = text.trim();
  if (trimmed === '') return blank;
  return DECIMAL.test(trimmed) || PREFIXED.test(trimmed) ? Number(trimmed) : Number.NaN;
}

/** Finite and without a fraction: 12.0 and 1e3 are whole, 12.5 is not. */
export function isWhole(value: number): boolean {
  return Number.isInteger(value);
}
