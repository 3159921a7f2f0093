// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from '@testing-library/preact';
import type { Job, MapPicture, MapRequest } from '../../api/records';
import { ApiError, NetworkError } from '../../api/errors';
import { fakeApi } from '../../shell/test-support';
import type { MapPlace } from '../../shell/navigation';
import { advance, flush, renderTool } from '../common/testing';
import { MapView } from './MapView';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const picture = (request: MapRequest, players: MapPicture['players'] = []): MapPicture => ({
  png: 'iVBORw0KGgo=',
  world: request.world,
  x0: request.x - request.radius,
  z0: request.z - request.radius,
  size: 2 * request.radius,
  renderedAt: 0,
  players,
});

/** A service whose map jobs finish at the given poll (never, without one). */
function mapService(
  finishAt: number | undefined,
  result = (request: MapRequest): Job => ({ status: 'done', result: { ...picture(request) } }),
) {
  const api = fakeApi();
  const requests: MapRequest[] = [];
  let polls = 0;
  api.map.mockImplementation(async (_token: string, request: MapRequest) => {
    requests.push(request);
    polls = 0;
    return { id: requests.length };
  });
  api.job.mockImplementation(async () => {
    polls++;
    return finishAt !== undefined && polls >= finishAt ? result(requests[requests.length - 1]!) : { status: 'pending' };
  });
  return { api, requests };
}

const field = (name: string) => screen.getByLabelText<HTMLInputElement>(name);

describe('MapView', () => {
  it('opened at a Nether place draws at once with y, shows the markers, and takes a click into X and Z', async () => {
    const ann = { name: 'Ann', x: 40.5, y: 70.4, z: -12.6 };
    const { api, requests } = mapService(2, (request) => ({ status: 'done', result: { ...picture(request, [ann]) } }));
    const place: MapPlace = { world: 'world_nether', x: 40, z: -13, y: 70, radius: 64 };
    await renderTool(<MapView initial={place} />, api);
    expect(requests).toEqual([{ world: 'world_nether', x: 40, z: -13, radius: 64, y: 70 }]);
    expect(screen.getByText('Drawing… this takes a few seconds.')).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Draw' }).disabled).toBe(true);

    await advance(2000);
    expect(screen.queryByText(/Drawing…/)).toBeNull();
    expect(screen.getByRole('img', { name: 'Map of world_nether' })).toBeTruthy();
    expect(screen.getByText(/128 × 128 blocks · 1 player on it$/)).toBeTruthy();
    const marker = screen.getByText('Ann').closest('li')!;
    expect(marker.title).toBe('Ann  41 70 -13');
    // x0 is -24 at scale 6: (40.5 + 24) × 6 pixels in.
    expect(marker.style.left).toBe('387px');

    // jsdom lays nothing out: the area's corner is at 0, 0, so client positions are offsets.
    const area = screen.getByRole('application');
    const spoken = () => document.querySelector('[aria-live]')?.textContent;
    fireEvent.mouseMove(area, { clientX: 300, clientY: 13 });
    expect(screen.getByText('x 26  z -75', { normalizer: (text) => text })).toBeTruthy();
    // The mouse's block is shown, not spoken on every move.
    expect(spoken()).toBe('');
    fireEvent.click(area, { clientX: 300, clientY: 13 });
    expect(field('X').value).toBe('26');
    expect(field('Z').value).toBe('-75');
    expect(field('Height').value).toBe('70');
    fireEvent.mouseLeave(area);
    expect(screen.queryByText('x 26  z -75', { normalizer: (text) => text })).toBeNull();
    // A click does not draw.
    expect(requests).toHaveLength(1);

    // From the keyboard: the arrows start at the middle block, Enter takes the block.
    const map = screen.getByRole('application');
    fireEvent.keyDown(map, { key: 'ArrowRight' });
    fireEvent.keyDown(map, { key: 'ArrowUp', shiftKey: true });
    expect(document.querySelector('.map-readout')?.textContent).toBe('x 41  z -21');
    expect(spoken()).toBe('x 41  z -21');
    fireEvent.keyDown(map, { key: 'Enter' });
    expect(field('X').value).toBe('41');
    expect(field('Z').value).toBe('-21');
    fireEvent.blur(map);
    expect(screen.queryAllByText('x 41  z -21', { normalizer: (text) => text })).toEqual([]);
    expect(requests).toHaveLength(1);
  });

  it('keeps the Height text while another world hides it, and refuses X and Z that are not whole', async () => {
    const { api, requests } = mapService(1);
    await renderTool(<MapView initial={undefined} />, api);
    expect(requests).toEqual([]);
    fireEvent.change(screen.getByLabelText('World'), { target: { value: 'world_nether' } });
    fireEvent.input(field('Height'), { target: { value: '33' } });
    fireEvent.change(screen.getByLabelText('World'), { target: { value: 'world' } });
    expect(screen.queryByLabelText('Height')).toBeNull();
    fireEvent.change(screen.getByLabelText('World'), { target: { value: 'world_nether' } });
    expect(field('Height').value).toBe('33');

    fireEvent.input(field('X'), { target: { value: '12abc' } });
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('x and z must be whole numbers.');
    expect(requests).toEqual([]);

    fireEvent.input(field('X'), { target: { value: ' -40 ' } });
    fireEvent.submit(field('X').form!);
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(requests).toEqual([{ world: 'world_nether', x: -40, z: 0, radius: 64, y: 33 }]);
  });

  it('answers Enter in a field while a draw is under way: X and Z that are not whole are refused, nothing more is asked', async () => {
    const { api, requests } = mapService(undefined);
    await renderTool(<MapView initial={undefined} />, api);
    expect(screen.getByText('Nothing is drawn yet.')).toBeTruthy();
    fireEvent.keyDown(field('X'), { key: 'Enter' });
    await flush();
    expect(requests).toHaveLength(1);
    const draw = screen.getByRole<HTMLButtonElement>('button', { name: 'Draw' });
    expect(draw.disabled).toBe(true);
    expect(draw.title).not.toBe('');

    fireEvent.input(field('Z'), { target: { value: '2.5' } });
    fireEvent.keyDown(field('Z'), { key: 'Enter' });
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('x and z must be whole numbers.');
    fireEvent.input(field('Z'), { target: { value: '3' } });
    fireEvent.keyDown(field('Z'), { key: 'Enter' });
    await flush();
    expect(requests).toHaveLength(1);
  });

  it('Live draws every 15 s, and a field change starts the wait anew', async () => {
    const { api, requests } = mapService(1);
    await renderTool(<MapView initial={undefined} />, api);
    fireEvent.click(screen.getByLabelText('Live'));
    await advance(15_000);
    expect(requests).toHaveLength(1);
    await advance(10_000);
    fireEvent.input(field('Z'), { target: { value: '5' } });
    await advance(14_000);
    expect(requests).toHaveLength(1);
    await advance(1_000);
    expect(requests).toEqual([expect.anything(), { world: 'world', x: 0, z: 5, radius: 64 }]);
    fireEvent.click(screen.getByLabelText('Live'));
    await advance(60_000);
    expect(requests).toHaveLength(2);
  });

  it('gives up after the 60th poll, keeping the last picture under the error', async () => {
    const { api, requests } = mapService(1);
    await renderTool(<MapView initial={undefined} />, api);
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    await advance(1000);
    expect(screen.getByRole('img')).toBeTruthy();

    api.job.mockImplementation(async () => ({ status: 'done', result: { sent: 2 } }));
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    // A submit while drawing is dropped.
    await advance(500);
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    await advance(59_000);
    expect(api.job).toHaveBeenCalledTimes(1 + 59);
    expect(screen.queryByRole('alert')).toBeNull();
    await advance(1000);
    expect(api.job).toHaveBeenCalledTimes(1 + 60);
    expect(screen.getByRole('alert').textContent).toContain(
      'The server did not answer in time. It may be switched off, or Corvane is not running.',
    );
    expect(screen.getByRole('img')).toBeTruthy();
    expect(requests).toHaveLength(2);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Draw' }).disabled).toBe(false);
  });

  it.each([
    [
      'a failed job with its text',
      { status: 'failed', error: 'There is no world named x on the server.' },
      'There is no world named x on the server.',
    ],
    ['a failed job without one', { status: 'failed' }, 'The server could not draw the map.'],
  ])('shows %s', async (_name, job, message) => {
    const { api } = mapService(undefined);
    api.job.mockImplementation(async () => job);
    await renderTool(<MapView initial={{ world: 'creative', x: 1, z: 2, y: 64, radius: 32 }} />, api);
    expect(screen.getByLabelText<HTMLSelectElement>('World').selectedOptions[0]!.textContent).toBe('creative');
    await advance(1000);
    expect(screen.getByRole('alert').textContent).toContain(message);
  });

  it("shows a call's failure in the service's words, and Refresh draws a place again", async () => {
    const { api, requests } = mapService(1);
    api.map.mockImplementationOnce(() => Promise.reject(new ApiError(403, 'FORBIDDEN')));
    const { session } = await renderTool(<MapView initial={{ world: 'world', x: 0, z: 0, y: 64, radius: 64 }} />, api);
    expect(screen.getByRole('alert').textContent).toMatch(/^The map was not drawn.+/);
    expect(screen.getByRole('alert').textContent).not.toContain('Something went wrong');

    fireEvent.input(field('X'), { target: { value: '7' } });
    await act(async () => session().refreshAll());
    await advance(1000);
    expect(requests).toEqual([{ world: 'world', x: 7, z: 0, radius: 64 }]);
    expect(screen.queryByRole('alert')).toBeNull();

    api.job.mockImplementation(() => Promise.reject(new NetworkError('down')));
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    await advance(1000);
    expect(screen.getByRole('alert').textContent).toContain('Cannot reach the server.');
  });

  it('drops a poll loop when the view closes', async () => {
    const { api } = mapService(undefined);
    const { view } = await renderTool(<MapView initial={{ world: 'world', x: 0, z: 0, y: 64, radius: 64 }} />, api);
    await advance(3000);
    expect(api.job).toHaveBeenCalledTimes(3);
    view.unmount();
    await advance(10_000);
    expect(api.job).toHaveBeenCalledTimes(3);
  });
});
