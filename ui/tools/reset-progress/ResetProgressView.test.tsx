// @vitest-environment jsdom
import { cleanup, fireEvent, screen } from '@testing-library/preact';
import { ApiError } from '../../api/errors';
import type { ResetOrder } from '../../api/records';
import { fakeApi } from '../../shell/test-support';
import { deferred, flush, renderTool } from '../common/testing';
import { ResetProgressView } from './ResetProgressView';

afterEach(cleanup);

const order = (id: number, status: string): ResetOrder => ({ id, status, runAt: Date.UTC(2026, 10, 20, 17) });

describe('ResetProgressView', () => {
  it('sends one cancel for a double click, shows no error, and loads the orders again', async () => {
    const api = fakeApi();
    let orders = [order(7, 'pending'), order(6, 'done')];
    api.resetStatus.mockImplementation(async () => ({ orders }));
    const reply = deferred<undefined>();
    // A second cancel of the same order is refused, as the service does.
    api.resetCancel.mockImplementationOnce(() => reply.promise);
    api.resetCancel.mockRejectedValue(new ApiError(409, 'NOT_CANCELLABLE'));
    await renderTool(<ResetProgressView />, api);
    expect(screen.getAllByRole('button', { name: /^Cancel order/ }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Cancel order 7',
    ]);

    const cancel = screen.getByRole('button', { name: 'Cancel order 7' });
    fireEvent.click(cancel);
    fireEvent.click(cancel);
    await flush();
    expect(api.resetCancel.mock.calls).toEqual([[expect.any(String), 7]]);

    orders = [order(7, 'cancelled')];
    reply.resolve(undefined);
    await flush();
    await flush();
    expect(screen.queryByText('The order was not placed')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel order 7' })).toBeNull();
    expect(screen.getByText('Cancelled')).toBeTruthy();
  });

  it("shows a refused cancel under the order's error title, and lets the order be cancelled again", async () => {
    const api = fakeApi();
    api.resetStatus.mockResolvedValue({ orders: [order(3, 'pending')] });
    api.resetCancel.mockRejectedValueOnce(new ApiError(409, 'NOT_CANCELLABLE'));
    await renderTool(<ResetProgressView />, api);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel order 3' }));
    await flush();
    expect(screen.getByText('The order was not placed').closest('[role=alert]')?.textContent).toMatch(/cancel/i);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel order 3' }));
    await flush();
    expect(api.resetCancel).toHaveBeenCalledTimes(2);
  });
});
