// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { lazyView } from './lazy-view';
import { PendingHeadContext } from './page-head';

afterEach(cleanup);

const head = { title: 'Map', description: 'A picture of the ground around a place, with the players on it.' };

function show(View: preact.ComponentType<object>) {
  return render(
    <PendingHeadContext.Provider value={head}>
      <View />
    </PendingHeadContext.Provider>,
  );
}

describe('lazyView', () => {
  it('names the page while its code loads, then gives way to the page', async () => {
    let arrive!: (view: preact.ComponentType<object>) => void;
    show(lazyView(() => new Promise((resolve) => (arrive = resolve))));
    expect(screen.getByRole('heading', { name: 'Map' })).toBeTruthy();
    expect(screen.getByText(head.description)).toBeTruthy();

    arrive(() => <p>the map itself</p>);
    await screen.findByText('the map itself');
    expect(screen.queryByRole('heading')).toBeNull();
  });

  it('keeps the name above the error when the code cannot be fetched', async () => {
    show(lazyView(() => Promise.reject(new Error('offline'))));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('Could not open the page'));
    expect(screen.getByRole('heading', { name: 'Map' })).toBeTruthy();
  });
});
