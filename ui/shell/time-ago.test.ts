import { timeAgo } from './time-ago';

const now = Date.UTC(2025, 2, 5, 14, 7, 9);
const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;
const D = 24 * H;

describe('timeAgo', () => {
  it.each([
    [0, 'just now'],
    [-5 * MIN, 'just now'], // a time in the future counts as now
    [59 * S + 999, 'just now'],
    [60 * S, '1 min ago'],
    [59 * MIN + 59 * S, '59 min ago'],
    [H, '1 h ago'],
    [23 * H + 59 * MIN, '23 h ago'],
    [D, '1 day ago'],
    [2 * D, '2 days ago'],
    [29 * D + 23 * H, '29 days ago'],
  ])('%s ms ago reads %s', (ago, words) => {
    expect(timeAgo(now, now - ago)).toBe(words);
  });

  it('gives the UTC date from 30 days on', () => {
    expect(timeAgo(now, now - 30 * D)).toBe('3 Feb 2025');
    // Late in the evening in UTC: the UTC day, whatever the local zone.
    expect(timeAgo(now, Date.UTC(2024, 11, 31, 23, 30))).toBe('31 Dec 2024');
    expect(timeAgo(now, Date.UTC(2019, 0, 1))).toBe('1 Jan 2019');
  });
});
