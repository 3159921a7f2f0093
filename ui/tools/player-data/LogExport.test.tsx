// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/preact';
import type { Event, LookupPage, LookupQuery } from '../../api/records';
import { NetworkError } from '../../api/errors';
import type { TextFile } from '../../api/save-file';
import { fakeApi } from '../../shell/test-support';
import { deferred, flush, renderTool } from '../common/testing';
import { NO_FILTERS, type LogFilters } from './log';
import { LogExport } from './LogExport';

const event = (id: number): Event => ({
  id,
  at: Date.UTC(2025, 2, 5),
  category: 'chat',
  kind: 'chat',
  data: { n: id },
});

const reply = (page: number): LookupPage => ({
  player: { name: 'Alex', uuid: 'u', rank: 'player', registeredAt: 0, lastLoginAt: null },
  categories: ['chat'],
  events: page === 1 ? [event(3), event(2)] : [event(1)],
  total: 3,
  pages: 2,
  pageSize: 2,
});

async function setUp(answer: (query: LookupQuery) => Promise<LookupPage>, filters: LogFilters = NO_FILTERS, total = 3) {
  const api = fakeApi();
  api.lookup.mockImplementation((_token: string, query: LookupQuery) => answer(query));
  const save = vi.fn(async (_file: TextFile) => 'saved' as const);
  await renderTool(<LogExport name="Alex" filters={filters} total={total} save={save} />, api);
  return { api, save };
}

afterEach(cleanup);

describe('LogExport', () => {
  it('fetches every page with the filters in force and saves them as JSON', async () => {
    const filters: LogFilters = { ...NO_FILTERS, text: 'gold ore', phrase: 'gold', kind: 'chat', page: 2 };
    const { api, save } = await setUp(async (query) => reply(query.page), filters);
    fireEvent.click(screen.getByRole('button', { name: 'Export JSON' }));
    await flush();
    expect(api.lookup.mock.calls.map((call) => call[1])).toEqual([
      { name: 'Alex', page: 1, kind: 'chat', q: 'gold' },
      { name: 'Alex', page: 2, kind: 'chat', q: 'gold' },
    ]);
    const file = save.mock.calls[0]![0];
    expect(file.name).toMatch(/^Alex-events-\d{8}-\d{4}\.json$/);
    expect(file.type).toBe('application/json');
    expect(JSON.parse(file.text)).toEqual([event(3), event(2), event(1)]);
    expect(screen.getByText('Exported 3 events.')).toBeTruthy();
  });

  it('shows its progress with a Cancel that ends it without saving', async () => {
    const second = deferred<LookupPage>();
    const { save } = await setUp((query) => (query.page === 1 ? Promise.resolve(reply(1)) : second.promise));
    fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    await flush();
    expect(screen.getByText('Fetching events: 2 of 3')).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Export CSV' }).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    second.resolve(reply(2));
    await flush();
    expect(save).not.toHaveBeenCalled();
    expect(screen.getByText('Export cancelled.')).toBeTruthy();
  });

  it('says so when a page cannot be fetched', async () => {
    const { save } = await setUp(() => Promise.reject(new NetworkError('down')));
    fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Could not export the eventsCannot reach the server.');
    expect(save).not.toHaveBeenCalled();
  });

  it('says the limit, and that a bigger selection is cut to it', async () => {
    await setUp(async () => reply(1), NO_FILTERS, 12_345);
    expect(screen.getByText('Only the newest 10,000 of these events are exported')).toBeTruthy();
    cleanup();
    await setUp(async () => reply(1), NO_FILTERS, 0);
    expect(screen.getByText('At most 10,000 events')).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Export CSV' }).disabled).toBe(true);
  });
});
