// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { CopyTeleportButton } from './CopyTeleportButton';
import { advance, flush } from './testing';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const button = () => screen.getByRole('button', { name: 'Copy the teleport command' });

describe('CopyTeleportButton', () => {
  it('copies the command and says "Copied" for 1500 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const write = vi.fn(async () => {});
    render(<CopyTeleportButton command="/tp @s 1 2 3" write={write} />);
    expect(button().title).toBe('/tp @s 1 2 3');
    expect(button().textContent).toBe('/tp');
    fireEvent.click(button());
    await flush();
    expect(write).toHaveBeenCalledWith('/tp @s 1 2 3');
    expect(button().textContent).toBe('Copied');
    await advance(1499);
    expect(button().textContent).toBe('Copied');
    await advance(1);
    expect(button().textContent).toBe('/tp');
  });

  it('ignores a refused clipboard', async () => {
    const write = vi.fn(() => Promise.reject(new DOMException('denied', 'NotAllowedError')));
    render(<CopyTeleportButton command="/tp @s 1 2 3" write={write} />);
    fireEvent.click(button());
    await flush();
    expect(write).toHaveBeenCalledTimes(1);
    expect(button().textContent).toBe('/tp');
    expect(document.querySelectorAll('[role="alert"], [role="status"]')).toHaveLength(0);
  });
});
