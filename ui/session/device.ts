// The remembered device: a token from the service that spares the authentication code on
// this machine until the service's expiry passes.

export interface RememberedDevice {
  /** 43 characters of the URL-safe base64 alphabet, no padding. */
  token: string;
  /** Milliseconds since the epoch after which the device is forgotten. */
  expiresAt: number;
}

const TOKEN_PATTERN = /^[A-Za-z0-9_-]{43}$/;
const HOUR_MS = 3_600_000;

/** The key of a nickname's record: trimmed, then lower-cased. */
export function normaliseNickname(name: string): string {
  return name.trim().toLowerCase();
}

/** The stored text of a record: the two fields, in this order, nothing else. */
export function rememberedDeviceText(device: RememberedDevice): string {
  return JSON.stringify({ token: device.token, expiresAt: device.expiresAt });
}

export function readRememberedDevice(text: string | null | undefined): RememberedDevice | undefined {
  if (!text) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return undefined;
  const { token, expiresAt } = parsed as Record<string, unknown>;
  if (typeof token !== 'string' || !TOKEN_PATTERN.test(token)) return undefined;
  if (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt)) return undefined;
  return { token, expiresAt };
}

export function isRememberedDeviceValid(device: RememberedDevice | null | undefined, now: number): boolean {
  return device != null && device.expiresAt > now;
}

/** When the record will be forgotten, in words: "now", "in less than an hour", "in 3 hours", "in 14 days". */
export function whenForgotten(device: RememberedDevice, now: number): string {
  const left = device.expiresAt - now;
  if (left <= 0) return 'now';
  const hours = Math.floor(left / HOUR_MS);
  if (hours < 1) return 'in less than an hour';
  if (hours < 24) return `in ${hours} ${hours === 1 ? 'hour' : 'hours'}`;
  const days = Math.floor(hours / 24);
  return `in ${days} ${days === 1 ? 'day' : 'days'}`;
}
