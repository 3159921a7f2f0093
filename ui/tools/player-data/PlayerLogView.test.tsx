// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import type { Event, LookupPage, LookupQuery } from '../../api/records';
import { ApiError } from '../../api/errors';
import { fakeApi } from '../../shell/test-support';
import { advance, deferred, flush, renderTool } from '../common/testing';
import { PlayerLogView } from './PlayerLogView';

const NOW = Date.UTC(2025, 2, 5, 12, 0, 0);

const event = (id: number, data: Record<string, unknown> = { message: `hello ${id}` }, kind = 'chat'): Event => ({
  id,
  at: NOW - id * 60_000,
  category: kind === 'chat' ? 'chat' : 'economy',
  kind,
  data,
});

function page(change: Partial<LookupPage> = {}): LookupPage {
  return {
    player: { name: 'Alex', uuid: 'uuid-alex', rank: 'player', registeredAt: NOW - 86_400_000, lastLoginAt: null },
    categories: ['chat', 'economy'],
    kinds: ['chat', 'pay'],
    events: [event(1), event(2)],
    total: 2,
    pages: 1,
    pageSize: 50,
    ...change,
  };
}

type Answer = (query: LookupQuery) => Promise<LookupPage>;

async function setUp(answer: Answer = async () => page()) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: NOW });
  const api = fakeApi();
  api.lookup.mockImplementation((_token: string, query: LookupQuery) => answer(query));
  const onMap = vi.fn();
  const tool = await renderTool(<PlayerLogView choice={{ name: 'alex', uuid: 'uuid-choice' }} onMap={onMap} />, api);
  const asked = () => api.lookup.mock.calls.map((call) => call[1]);
  return { ...tool, onMap, asked };
}

const search = () => screen.getByLabelText<HTMLInputElement>('Search the logs');
const typeSearch = (text: string) => fireEvent.input(search(), { target: { value: text } });
const rows = () => screen.queryAllByRole('row').slice(1);
const fact = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

const zone = process.env.TZ;
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe('PlayerLogView', () => {
  it('opens with one load of page 1 and shows the head, facts, tabs and events', async () => {
    const { asked } = await setUp();
    expect(asked()).toEqual([{ name: 'alex', page: 1 }]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Alex Player');
    expect(fact('Last login')).toBe('Never');
    expect(fact('Events')).toBe('2');
    expect(
      within(screen.getByRole('tablist', { name: 'Category' }))
        .getAllByRole('tab')
        .map((t) => t.textContent),
    ).toEqual(['All', 'Chat', 'Economy']);
    expect(screen.getByRole('tab', { name: 'All' }).getAttribute('aria-selected')).toBe('true');
    expect(rows().map((row) => row.querySelectorAll('td')[3]?.textContent)).toEqual([
      'message: hello 1',
      'message: hello 2',
    ]);
    expect([...screen.getByLabelText<HTMLSelectElement>('Event').options].map((o) => o.text)).toEqual([
      'All events',
      'chat',
      'pay',
    ]);
    expect(screen.queryByRole('navigation', { name: 'Pages' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear filters' })).toBeNull();
  });

  it('turns the search text into the phrase 300 ms after the last key, with one load for page 1', async () => {
    const { asked } = await setUp(async (query) =>
      query.q
        ? page({ events: [event(7, { item: 'Emerald_block' }, 'shop_buy')], total: 1 })
        : page({ pages: 3, total: 120 }),
    );
    fireEvent.click(screen.getByRole('button', { name: '3' }));
    await flush();
    typeSearch('emer');
    await advance(200);
    typeSearch('emerald');
    await advance(299);
    expect(asked().map((q) => q.q)).toEqual([undefined, undefined]);
    await advance(1);
    expect(asked().slice(2)).toEqual([{ name: 'alex', page: 1, q: 'emerald' }]);
    expect(fact('Found')).toBe('1');
    expect(document.querySelector('.summary')?.textContent).toBe('1 event found for “emerald”');
    expect([...document.querySelectorAll('.events-table mark')].map((m) => m.textContent)).toEqual(['Emerald']);
  });

  it('shows Clear filters for a lone space at once and loads nothing for it', async () => {
    const { asked } = await setUp(async () => page({ events: [], total: 0, pages: 0 }));
    expect(screen.getByText('No events for this player yet.')).toBeTruthy();
    typeSearch(' ');
    expect(screen.getByRole('button', { name: 'Clear filters' })).toBeTruthy();
    expect(screen.getByText('Nothing matches these filters.')).toBeTruthy();
    await advance(1000);
    expect(asked()).toHaveLength(1);
    expect(fact('Events')).toBe('0');
  });

  it('makes a single load for page 1 when a kind, a day or a tab is chosen on page 3', async () => {
    process.env.TZ = 'UTC';
    const { asked } = await setUp(async () => page({ total: 500, pages: 10 }));
    const choose = async (act: () => void) => {
      fireEvent.click(screen.getByRole('button', { name: '3' }));
      await flush();
      const before = asked().length;
      act();
      await flush();
      return asked().slice(before);
    };
    expect(await choose(() => fireEvent.change(screen.getByLabelText('Event'), { target: { value: 'pay' } }))).toEqual([
      { name: 'alex', page: 1, kind: 'pay' },
    ]);
    expect(
      await choose(() => fireEvent.change(screen.getByLabelText('From'), { target: { value: '2025-03-05' } })),
    ).toEqual([{ name: 'alex', page: 1, kind: 'pay', from: Date.UTC(2025, 2, 5) }]);
    expect(screen.getByLabelText<HTMLInputElement>('To').min).toBe('2025-03-05');
    // The days as the interface writes them, whatever the system writes in date fields.
    const faces = () => [...document.querySelectorAll('.day-face')].map((face) => face.textContent);
    expect(faces()).toEqual(['5 Mar 2025', 'Any day']);
    expect(await choose(() => fireEvent.click(screen.getByRole('tab', { name: 'Economy' })))).toEqual([
      { name: 'alex', page: 1, kind: 'pay', from: Date.UTC(2025, 2, 5), categories: ['economy'] },
    ]);
    // Clear filters: one load without any filter.
    const before = asked().length;
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    await flush();
    expect(asked().slice(before)).toEqual([{ name: 'alex', page: 1 }]);
    expect(faces()).toEqual(['Any day', 'Any day']);
  });

  it('pages through with the pager; the current page loads nothing', async () => {
    const { asked } = await setUp(async (query) =>
      page({ total: 120, pages: 3, pageSize: undefined, events: [event(query.page)] }),
    );
    const pager = () => screen.getByRole('navigation', { name: 'Pages' });
    expect(pager().querySelector('.muted')?.textContent).toBe('1–50 of 120');
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Previous page' }).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '1' }));
    await flush();
    expect(asked()).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: '3' }));
    await flush();
    expect(pager().querySelector('.muted')?.textContent).toBe('101–120 of 120');
    expect(screen.getByRole('button', { name: '3' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Next page' }).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Previous page' }));
    await flush();
    expect(asked().map((q) => q.page)).toEqual([1, 3, 2]);
  });

  it('keeps the old events under the error box, says Loading… and clears the box when the next load starts', async () => {
    let answer: Answer = async () => page();
    await setUp((query) => answer(query));
    answer = () => Promise.reject(new ApiError(403, 'KIND_FORBIDDEN'));
    fireEvent.change(screen.getByLabelText('Event'), { target: { value: 'pay' } });
    await flush();
    expect(screen.getByRole('alert').textContent).toMatch(/^Could not load the player data/);
    expect(rows()).toHaveLength(2);
    expect(screen.queryByText('Nothing matches these filters.')).toBeNull();
    const next = deferred<LookupPage>();
    answer = () => next.promise;
    fireEvent.change(screen.getByLabelText('Event'), { target: { value: 'chat' } });
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(rows()).toHaveLength(2);
    next.resolve(page({ events: [event(9)], total: 1 }));
    await flush();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(rows()).toHaveLength(1);
  });

  it('shows only the reply to the newest request', async () => {
    const slow = deferred<LookupPage>();
    await setUp(async (query) =>
      query.kind === 'chat' ? slow.promise : page({ events: [event(query.kind ? 5 : 1)] }),
    );
    fireEvent.change(screen.getByLabelText('Event'), { target: { value: 'chat' } });
    await flush();
    fireEvent.change(screen.getByLabelText('Event'), { target: { value: 'pay' } });
    await flush();
    slow.resolve(page({ events: [event(3), event(4)] }));
    await flush();
    expect(rows().map((row) => row.querySelectorAll('td')[3]?.textContent)).toEqual(['message: hello 5']);
  });

  it('sums up a capped phrase search with grouped counts', async () => {
    await setUp(async (query) => (query.q ? page({ total: 1234, pages: 25, capped: true, scanned: 5000 }) : page()));
    typeSearch('gold');
    await advance(300);
    expect(document.querySelector('.summary')?.textContent).toBe(
      '1,234 events found for “gold” · looked through the newest 5,000 events only',
    );
  });

  it('offers the teleport command and the map only for a whole location', async () => {
    const { onMap } = await setUp(async () =>
      page({
        events: [
          event(1, { location: { world: 'world_nether', x: 12.5, y: 64.5, z: -3.5 } }),
          event(2, { location: { x: 1, y: 2, z: 3 } }),
          event(3, { location: { world: 'world', x: 1, y: 2 } }),
        ],
        total: 3,
      }),
    );
    const [nether, noWorld, noZ] = rows() as [HTMLElement, HTMLElement, HTMLElement];
    expect(within(nether).getByRole('button', { name: 'Copy the teleport command' }).title).toBe(
      '/execute in minecraft:the_nether run tp @s 12.5 64.5 -3.5',
    );
    fireEvent.click(within(nether).getByRole('button', { name: 'Open the map here' }));
    expect(onMap).toHaveBeenCalledWith({ world: 'world_nether', x: 13, z: -3, y: 65, radius: 64 });
    expect(within(noWorld).getByRole('button', { name: 'Copy the teleport command' }).title).toBe('/tp @s 1 2 3');
    expect(within(noWorld).queryByRole('button', { name: 'Open the map here' })).toBeNull();
    expect(noWorld.querySelector('.details')?.textContent).toContain('location: ? 1 2 3');
    expect(within(noZ).queryAllByRole('button')).toHaveLength(0);
    expect(noZ.querySelector('.pin')).toBeNull();
  });

  it('keeps a location whole while the phrase is marked across it, and lets ids break after their colon', async () => {
    await setUp(async () =>
      page({
        events: [
          event(1, { item: 'minecraft:cobbled_deepslate', location: { world: 'world_nether', x: 12.5, y: 64, z: -3 } }),
        ],
        total: 1,
      }),
    );
    typeSearch('nether 12');
    await advance(300);
    const text = rows()[0]?.querySelector('.details-text') as HTMLElement;
    expect(text.textContent).toBe('item: minecraft:cobbled_deepslate   location: world_nether 12.5 64 -3');
    expect([...text.querySelectorAll('.place-part')].map((part) => part.textContent)).toEqual([
      'location: world_nether',
      '12.5 64 -3',
    ]);
    // One match, cut where the location's parts meet, so its marks read as the phrase.
    expect([...text.querySelectorAll('mark')].map((m) => m.textContent).join('')).toBe('nether 12');
    expect(text.querySelectorAll('wbr')).toHaveLength(1);
    expect(text.querySelector('wbr')?.previousSibling?.textContent).toBe('item: minecraft:');
  });

  it('shows the letter, the nickname, the error and the filters for a nickname without an account', async () => {
    await setUp(() => Promise.reject(new ApiError(404, 'NO_ACCOUNT')));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('alex');
    expect(screen.getByRole('alert').textContent).toMatch(/^Could not load the player data/);
    expect(screen.getByLabelText('Search the logs')).toBeTruthy();
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(screen.queryByText('Registered')).toBeNull();
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.queryByText(/No events|Nothing matches/)).toBeNull();
  });

  it('loads again on Refresh and shows the new page: newer events on top, a known event as sent again', async () => {
    const replies = [
      page({ events: [event(1, { message: 'hello 1', ip: '10.0.0.1' }), event(2)] }),
      page({ events: [event(0), event(1, { message: 'hello 1' }), event(2)] }),
    ];
    let answered = 0;
    const { asked, session } = await setUp(async () => replies[Math.min(answered++, 1)]!);
    expect(rows()[0]?.querySelectorAll('td')[3]?.textContent).toBe('message: hello 1   ip: 10.0.0.1');
    await act(() => session().refreshAll());
    await flush();
    expect(asked()).toHaveLength(2);
    expect(rows().map((row) => row.querySelectorAll('td')[3]?.textContent)).toEqual([
      'message: hello 0',
      'message: hello 1',
      'message: hello 2',
    ]);
  });
});
