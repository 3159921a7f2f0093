import { describe, expect, it } from 'vitest';
import {
  isRememberedDeviceValid,
  normaliseNickname,
  readRememberedDevice,
  rememberedDeviceText,
  whenForgotten,
} from './device';

const TOKEN = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9';

describe('readRememberedDevice', () => {
  it('reads a stored record and drops other fields', () => {
    expect(readRememberedDevice(JSON.stringify({ token: TOKEN, expiresAt: 5, extra: true }))).toEqual({
      token: TOKEN,
      expiresAt: 5,
    });
  });

  it.each([
    ['nothing', undefined],
    ['empty text', ''],
    ['not JSON', '{token:'],
    ['null', 'null'],
    ['a number', '12'],
    ['a list', `["${TOKEN}", 5]`],
    ['a 42-character token', JSON.stringify({ token: TOKEN.slice(1), expiresAt: 5 })],
    ['a 44-character token', JSON.stringify({ token: `${TOKEN}a`, expiresAt: 5 })],
    ['a token with +', JSON.stringify({ token: `+${TOKEN.slice(1)}`, expiresAt: 5 })],
    ['a token with /', JSON.stringify({ token: `/${TOKEN.slice(1)}`, expiresAt: 5 })],
    ['a token with =', JSON.stringify({ token: `${TOKEN.slice(1)}=`, expiresAt: 5 })],
    ['a token that is not text', JSON.stringify({ token: 5, expiresAt: 5 })],
    ['an expiry stored as text', JSON.stringify({ token: TOKEN, expiresAt: '1893456000000' })],
    ['no expiry', JSON.stringify({ token: TOKEN })],
    ['an infinite expiry', `{"token":"${TOKEN}","expiresAt":1e999}`],
  ])('gives none for %s', (_name, text) => {
    expect(readRememberedDevice(text)).toBeUndefined();
  });

  it('reads back what it stores, fields in order', () => {
    const text = rememberedDeviceText({ token: TOKEN, expiresAt: 1893456000000 });
    expect(text).toBe(`{"token":"${TOKEN}","expiresAt":1893456000000}`);
    expect(readRememberedDevice(text)).toEqual({ token: TOKEN, expiresAt: 1893456000000 });
  });
});

describe('isRememberedDeviceValid', () => {
  it.each([
    [undefined, 100, false],
    [{ token: TOKEN, expiresAt: 101 }, 100, true],
    [{ token: TOKEN, expiresAt: 100 }, 100, false],
    [{ token: TOKEN, expiresAt: 99 }, 100, false],
  ])('%o at %i: %s', (device, now, valid) => {
    expect(isRememberedDeviceValid(device, now)).toBe(valid);
  });
});

describe('whenForgotten', () => {
  const HOUR = 3_600_000;
  it.each([
    [-5, 'now'],
    [0, 'now'],
    [1, 'in less than an hour'],
    [HOUR - 1, 'in less than an hour'],
    [HOUR, 'in 1 hour'],
    [2 * HOUR, 'in 2 hours'],
    [86_399_999, 'in 23 hours'],
    [86_400_000, 'in 1 day'],
    [172_799_999, 'in 1 day'],
    [172_800_000, 'in 2 days'],
    [14 * 86_400_000, 'in 14 days'],
  ])('%i ms left: %s', (left, words) => {
    expect(whenForgotten({ token: TOKEN, expiresAt: 1_000_000 + left }, 1_000_000)).toBe(words);
  });
});

describe('normaliseNickname', () => {
  it('shares one key between spellings of a nickname', () => {
    expect(normaliseNickname('  Steve_42 ')).toBe('steve_42');
    expect(normaliseNickname('STEVE_42')).toBe(normaliseNickname('steve_42'));
  });
});
