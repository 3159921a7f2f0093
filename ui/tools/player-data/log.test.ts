import {
  breakChances,
  cutPieces,
  dayEnd,
  dayStart,
  eventDataText,
  eventDetails,
  eventLocation,
  filtersInUse,
  highlightPieces,
  logReducer,
  lookupQuery,
  NO_FILTERS,
  pageFigures,
  pageNumbers,
  type LogFilters,
  type Piece,
} from './log';
import { formatCount, formatDateTime } from '../../lib/format';

// Tests set the time zone; the next one starts from the runner's own.
const zone = process.env.TZ;
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe('pageNumbers', () => {
  it.each([
    [1, 10, '1 2 3 4 5 … 10'],
    [4, 10, '1 2 3 4 5 6 … 10'],
    [5, 10, '1 … 3 4 5 6 7 … 10'],
    [10, 10, '1 … 6 7 8 9 10'],
    [3, 6, '1 2 3 4 5 6'],
    [1, 2, '1 2'],
    [1, 1, '1'],
    [1, 0, ''],
    [7, 10, '1 … 5 6 7 8 9 10'],
  ])('page %d of %d: %s', (current, pages, shown) => {
    expect(
      pageNumbers(current, pages)
        .map((entry) => (entry === 'gap' ? '…' : entry))
        .join(' '),
    ).toBe(shown);
  });
});

describe('highlightPieces', () => {
  const marks = (text: string, phrase: string) =>
    highlightPieces(text, phrase).map((piece) => (piece.marked ? `[${piece.text}]` : piece.text));

  it.each([
    ['abABaB', 'Ab', ['[ab]', '[AB]', '[aB]']],
    ['aaa', 'aa', ['[aa]', 'a']],
    ['Bought 5 emerald', '  EMERALD ', ['Bought 5 ', '[emerald]']],
    ['no match here', 'xyz', ['no match here']],
    ['some text', '', ['some text']],
    ['', 'a', []],
    ['İstanbul x', 'x', ['İstanbul ', '[x]']],
  ])('%j with %j', (text, phrase, pieces) => {
    expect(marks(text, phrase)).toEqual(pieces);
  });
});

describe('where the location stands in the details', () => {
  // The stretches that eventDetails names, read back from its text.
  const stretches = (data: Record<string, unknown>) => {
    const { text, place } = eventDetails(data);
    return place && [text.slice(place.start, place.coordinates), text.slice(place.coordinates, place.end)];
  };

  it.each([
    [
      'between other members',
      { amount: 75, location: { world: 'world_nether', x: 12.5, y: 64, z: -3 }, items: ['a', 'b'] },
      ['location: world_nether ', '12.5 64 -3'],
    ],
    ['first, without a world', { location: { x: -0, y: 1e21, z: 3 } }, ['location: ? ', '0 1e+21 3']],
    ['not a location', { location: { x: 1, y: 2 } }, undefined],
  ])('%s', (_case, data, expected) => {
    expect(stretches(data)).toEqual(expected);
  });
});

describe('breakChances', () => {
  it.each([
    ['item: minecraft:cobbled_deepslate   n: 1', [16]],
    // Short ids keep whole: they fit a narrow column's line.
    ['item: minecraft:bread', []],
    ['a:b:c:d:e:f:g:h:i:j:k:l:mn', [2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24]],
    ['x: 1   data: {"minecraft:a":"minecraft:long_name"}', [25, 28, 39]],
    ['ends_with_a_colon_and_is_long:', []],
    ['', []],
  ])('%j breaks after %j', (text, chances) => {
    expect(breakChances(text)).toEqual(chances);
  });
});

describe('cutPieces', () => {
  const text = (runs: Piece[][]) => runs.map((run) => run.map((p) => (p.marked ? `[${p.text}]` : p.text)).join(''));
  const pieces: Piece[] = [
    { text: 'ab', marked: false },
    { text: 'cd', marked: true },
    { text: 'ef', marked: false },
  ];

  it.each([
    ['inside marked and plain pieces', [3, 5], ['ab[c]', '[d]e', 'f']],
    ["at the pieces' edges", [2, 4], ['ab', '[cd]', 'ef']],
    ['at both ends', [0, 6], ['', 'ab[cd]ef', '']],
    ['twice at one place', [1, 1], ['a', '', 'b[cd]ef']],
    ['nowhere', [], ['ab[cd]ef']],
  ])('%s', (_case, offsets, runs) => {
    expect(text(cutPieces(pieces, offsets))).toEqual(runs);
  });

  it('gives empty runs for text that has no pieces', () => {
    expect(cutPieces([], [0, 0])).toEqual([[], [], []]);
  });
});

describe('eventLocation and eventDataText', () => {
  it('writes the example of the details', () => {
    const data = { amount: 75, location: { world: 'world_nether', x: 12.5, y: 64, z: -3 }, items: ['a', 'b'] };
    expect(eventDataText(data)).toBe('amount: 75   location: world_nether 12.5 64 -3   items: ["a","b"]');
    expect(eventLocation(data)).toEqual({ world: 'world_nether', x: 12.5, y: 64, z: -3 });
  });

  it.each([
    [
      'a location without z',
      { location: { world: 'world', x: 1, y: 2 } },
      undefined,
      'location: {"world":"world","x":1,"y":2}',
    ],
    ['a location without world', { location: { x: 1, y: -0, z: 3 } }, { x: 1, y: -0, z: 3 }, 'location: ? 1 0 3'],
    ['a text coordinate', { location: { x: '1', y: 2, z: 3 } }, undefined, 'location: {"x":"1","y":2,"z":3}'],
    [
      'a world that is no text',
      { location: { world: 7, x: 1, y: 2, z: 3 } },
      { x: 1, y: 2, z: 3 },
      'location: ? 1 2 3',
    ],
    ['a location that is a list', { location: [1, 2, 3] }, undefined, 'location: [1,2,3]'],
    [
      'plain values',
      { message: 'hi "you"', ok: true, gone: null, n: 0.1 + 0.2, big: 1e21, nested: { a: { b: 1 } } },
      undefined,
      'message: hi "you"   ok: true   gone: null   n: 0.30000000000000004   big: 1e+21   nested: {"a":{"b":1}}',
    ],
    ['no members', {}, undefined, ''],
  ])('%s', (_case, data, location, text) => {
    expect(eventLocation(data)).toEqual(location);
    expect(eventDataText(data)).toBe(text);
  });
});

describe('dayStart and dayEnd', () => {
  it.each([
    // Warsaw springs forward on 30 March 2025: a day of 23 hours.
    ['Europe/Warsaw', '2025-03-30', '2025-03-29T23:00:00.000Z', '2025-03-30T21:59:59.999Z'],
    // ... and falls back on 26 October 2025: a day of 25 hours.
    ['Europe/Warsaw', '2025-10-26', '2025-10-25T22:00:00.000Z', '2025-10-26T22:59:59.999Z'],
    ['Europe/London', '2025-03-05', '2025-03-05T00:00:00.000Z', '2025-03-05T23:59:59.999Z'],
    // Santiago skips its midnight on 7 September 2025: the day starts at 01:00.
    ['America/Santiago', '2025-09-07', '2025-09-07T04:00:00.000Z', '2025-09-08T02:59:59.999Z'],
    ['UTC', '0099-12-31', '0099-12-31T00:00:00.000Z', '0099-12-31T23:59:59.999Z'],
  ])('in %s, %s runs from %s to %s', (tz, day, start, end) => {
    process.env.TZ = tz;
    expect(new Date(dayStart(day)).toISOString()).toBe(start);
    expect(new Date(dayEnd(day)).toISOString()).toBe(end);
  });
});

describe('filters', () => {
  const on = (state: LogFilters, ...actions: Parameters<typeof logReducer>[1][]) => actions.reduce(logReducer, state);

  it('goes back to page 1 in the same step as a new kind, category, day or phrase', () => {
    const page3 = on(NO_FILTERS, { type: 'page', page: 3 });
    expect(on(page3, { type: 'kind', kind: 'chat' })).toMatchObject({ kind: 'chat', page: 1 });
    expect(on(page3, { type: 'category', category: 'economy' })).toMatchObject({ category: 'economy', page: 1 });
    expect(on(page3, { type: 'from', day: '2025-03-05' })).toMatchObject({ from: '2025-03-05', page: 1 });
    expect(on(page3, { type: 'text', text: ' emerald ' })).toMatchObject({ phrase: '', page: 3 });
    expect(on(page3, { type: 'text', text: ' emerald ' }, { type: 'phrase' })).toMatchObject({
      phrase: 'emerald',
      page: 1,
    });
  });

  it('changes nothing for the current page or a phrase that stays the same', () => {
    const state = on(NO_FILTERS, { type: 'text', text: 'abc' }, { type: 'phrase' }, { type: 'page', page: 2 });
    expect(logReducer(state, { type: 'page', page: 2 })).toBe(state);
    const spaced = logReducer(state, { type: 'text', text: ' abc  ' });
    expect(logReducer(spaced, { type: 'phrase' })).toBe(spaced);
  });

  it('clears everything in one step and counts spaces as a filter in use', () => {
    const busy = on(
      NO_FILTERS,
      { type: 'text', text: 'x' },
      { type: 'phrase' },
      { type: 'kind', kind: 'pay' },
      { type: 'to', day: '2025-01-01' },
    );
    expect(logReducer(busy, { type: 'clear' })).toEqual(NO_FILTERS);
    expect(filtersInUse(NO_FILTERS)).toBe(false);
    expect(filtersInUse(logReducer(NO_FILTERS, { type: 'text', text: ' ' }))).toBe(true);
  });

  it('builds the request with only what is set', () => {
    process.env.TZ = 'UTC';
    expect(lookupQuery('Alex', NO_FILTERS)).toEqual({ name: 'Alex', page: 1 });
    const busy: LogFilters = {
      ...NO_FILTERS,
      phrase: 'gold',
      category: 'economy',
      kind: 'pay',
      from: '2025-03-05',
      to: '2025-03-05',
      page: 2,
    };
    expect(lookupQuery('Alex', busy)).toEqual({
      name: 'Alex',
      page: 2,
      categories: ['economy'],
      kind: 'pay',
      q: 'gold',
      from: Date.UTC(2025, 2, 5),
      to: Date.UTC(2025, 2, 5, 23, 59, 59, 999),
    });
  });
});

describe('figures and formats', () => {
  it.each([
    [{ total: 120, pages: 3 }, 3, { total: 120, pages: 3, pageSize: 50, firstShown: 101, lastShown: 120 }],
    [{ total: 0, pages: 0, pageSize: 25 }, 1, { total: 0, pages: 0, pageSize: 25, firstShown: 0, lastShown: 0 }],
    [undefined, 1, { total: 0, pages: 0, pageSize: 50, firstShown: 0, lastShown: 0 }],
  ])('reply %j on page %d', (reply, page, figures) => {
    const full = reply && {
      player: { name: 'A', uuid: 'u', rank: 'player', registeredAt: 0, lastLoginAt: null },
      categories: [],
      events: [],
      ...reply,
    };
    expect(pageFigures(full, page)).toEqual(figures);
  });

  it('writes British dates and grouped counts', () => {
    expect(formatCount(12345)).toBe('12,345');
    expect(formatCount(5000)).toBe('5,000');
    expect(formatDateTime(Date.UTC(2025, 2, 5, 14, 7, 9))).toMatch(/^5 Mar 2025, \d\d:07:09$/);
  });
});
