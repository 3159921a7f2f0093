import { formatCount, formatDateTime, formatDay } from './format';

const zone = process.env.TZ;
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe('formatDateTime', () => {
  it.each([
    ['UTC', '2025-03-05T14:07:09.000Z', '5 Mar 2025, 14:07:09'],
    // Local time, not UTC: the day and the hour move with the zone.
    ['Europe/Warsaw', '2025-12-31T23:30:00.000Z', '1 Jan 2026, 00:30:00'],
    ['America/New_York', '2025-09-01T03:04:05.000Z', '31 Aug 2025, 23:04:05'],
    // Three letters for September too, and midnight as 00, whatever the engine's own tables say.
    ['UTC', '2026-09-14T00:00:00.999Z', '14 Sep 2026, 00:00:00'],
    ['UTC', '0099-02-03T09:05:01.000Z', '3 Feb 0099, 09:05:01'],
  ])('in %s, %s is %s', (tz, iso, text) => {
    process.env.TZ = tz;
    expect(formatDateTime(Date.parse(iso))).toBe(text);
  });
});

describe('formatDay', () => {
  it.each([
    ['2026-11-14', '14 Nov 2026'],
    ['2025-03-05', '5 Mar 2025'],
    ['2024-02-29', '29 Feb 2024'],
    ['2000-02-29', '29 Feb 2000'],
    ['2026-09-01', '1 Sep 2026'],
    // Not a day: shown as given rather than as some other day.
    ['2025-02-29', '2025-02-29'],
    ['1900-02-29', '1900-02-29'],
    ['2025-04-31', '2025-04-31'],
    ['2025-13-01', '2025-13-01'],
    ['2025-00-10', '2025-00-10'],
    ['2025-3-5', '2025-3-5'],
    ['', ''],
  ])('%s reads %s', (day, text) => {
    expect(formatDay(day)).toBe(text);
  });

  it('does not move the day with the time zone', () => {
    for (const tz of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
      process.env.TZ = tz;
      expect(formatDay('2025-01-01')).toBe('1 Jan 2025');
    }
  });
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234, '1,234'],
    [12345678, '12,345,678'],
    [100000, '100,000'],
    [-1234, '-1,234'],
  ])('%d reads %s', (count, text) => {
    expect(formatCount(count)).toBe(text);
  });
});
