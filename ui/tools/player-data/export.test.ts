import type { Event, LookupPage } from '../../api/records';
import { collectEvents, csvField, eventsCsv, eventsJson, exportFileName, isoWithOffset } from './export';

const zone = process.env.TZ;
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

const event = (id: number, data: Record<string, unknown> = {}): Event => ({
  id,
  at: Date.UTC(2025, 2, 5, 14, 7, 9, 5),
  category: 'chat',
  kind: 'chat',
  data,
});

describe('csvField', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+1+1', "'+1+1"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tcmd', "'\tcmd"],
    ['-12.5', '-12.5'],
    ['-1e+21', '-1e+21'],
    ['', ''],
  ])('%j is written %j', (value, field) => {
    expect(csvField(value)).toBe(field);
  });
});

describe('eventsCsv', () => {
  it('writes a header and one row per event with the location in its own columns', () => {
    process.env.TZ = 'Europe/Warsaw';
    const csv = eventsCsv([
      {
        ...event(1, { message: 'x, "quoted"', location: { world: 'world_nether', x: -12.5, y: 64, z: 3 } }),
        kind: '=cmd|x',
      },
      event(2, { amount: 5 }),
    ]);
    expect(csv).toBe(
      '\uFEFFtime,category,kind,details,world,x,y,z\r\n' +
        '2025-03-05T15:07:09.005+01:00,chat,\'=cmd|x,"message: x, ""quoted""   location: world_nether -12.5 64 3",world_nether,-12.5,64,3\r\n' +
        '2025-03-05T15:07:09.005+01:00,chat,chat,amount: 5,,,,\r\n',
    );
  });

  it('keeps the events as sent in JSON', () => {
    const events = [event(1, { nested: { a: [1, 2] } })];
    expect(JSON.parse(eventsJson(events))).toEqual(events);
  });
});

describe('isoWithOffset', () => {
  it.each([
    ['UTC', Date.UTC(2025, 0, 1), '2025-01-01T00:00:00.000+00:00'],
    ['Europe/Warsaw', Date.UTC(2025, 6, 1, 22, 30), '2025-07-02T00:30:00.000+02:00'],
    ['America/St_Johns', Date.UTC(2025, 0, 1, 12), '2025-01-01T08:30:00.000-03:30'],
    ['Asia/Kolkata', Date.UTC(2025, 0, 1, 12), '2025-01-01T17:30:00.000+05:30'],
  ])('in %s', (tz, ms, text) => {
    process.env.TZ = tz;
    expect(isoWithOffset(ms)).toBe(text);
    expect(Date.parse(text)).toBe(ms);
  });
});

describe('collectEvents', () => {
  function service(total: number, pageSize = 3) {
    const ids = Array.from({ length: total }, (_, index) => total - index);
    const pages = Math.ceil(total / pageSize);
    const fetchPage = vi.fn(async (page: number): Promise<LookupPage> => ({
      player: { name: 'A', uuid: 'u', rank: 'player', registeredAt: 0, lastLoginAt: null },
      categories: [],
      events: ids.slice((page - 1) * pageSize, page * pageSize).map((id) => event(id)),
      total,
      pages,
      pageSize,
    }));
    return { fetchPage, ids };
  }

  it('fetches every page once and reports progress', async () => {
    const { fetchPage, ids } = service(8);
    const progress: [number, number][] = [];
    const collected = await collectEvents({ fetchPage, onProgress: (done, of) => progress.push([done, of]) });
    expect(collected?.events.map((e) => e.id)).toEqual(ids);
    expect(collected?.cut).toBe(false);
    expect(fetchPage.mock.calls.map(([page]) => page)).toEqual([1, 2, 3]);
    expect(progress).toEqual([
      [3, 8],
      [6, 8],
      [8, 8],
    ]);
  });

  it('stops at the limit without fetching further pages', async () => {
    const { fetchPage } = service(20);
    const collected = await collectEvents({ fetchPage, limit: 7 });
    expect(collected?.events).toHaveLength(7);
    expect(collected?.cut).toBe(true);
    expect(fetchPage).toHaveBeenCalledTimes(3);
  });

  it('keeps an event that a page shift brings twice only once', async () => {
    const { fetchPage } = service(6);
    const shifted = vi.fn(async (page: number) => {
      const reply = await fetchPage(page);
      // A new event arrived before page 2: its first event is page 1's last again.
      return page === 2 ? { ...reply, events: [event(4), ...reply.events.slice(0, 2)] } : reply;
    });
    const collected = await collectEvents({ fetchPage: shifted });
    expect(collected?.events.map((e) => e.id)).toEqual([6, 5, 4, 3, 2]);
  });

  it('ends without a result once cancelled', async () => {
    const { fetchPage } = service(9);
    let stop = false;
    const collected = await collectEvents({
      fetchPage: async (page) => {
        if (page === 2) stop = true;
        return fetchPage(page);
      },
      cancelled: () => stop,
    });
    expect(collected).toBeUndefined();
    expect(fetchPage).toHaveBeenCalledTimes(2);
  });
});

describe('exportFileName', () => {
  it('names the player and the local time, and nothing that could be a path', () => {
    process.env.TZ = 'UTC';
    expect(exportFileName('Alex_1', 'csv', Date.UTC(2025, 2, 5, 14, 7))).toBe('Alex_1-events-20250305-1407.csv');
    expect(exportFileName('../x', 'json', Date.UTC(2025, 2, 5, 14, 7))).toBe('___x-events-20250305-1407.json');
  });
});
