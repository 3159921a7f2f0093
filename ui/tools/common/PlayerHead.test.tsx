// @vitest-environment jsdom
import { cleanup, render, waitFor } from '@testing-library/preact';
import type { HostBridge } from '../../api/host';
import { avatarUrl, PlayerHead } from './PlayerHead';

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7]);

/** A host whose HTTP bridge answers a head's request with `status` and `body`; it records the addresses asked. */
function host(answers: Record<string, { status: number; body: Uint8Array }>) {
  const asked: string[] = [];
  const bridge: HostBridge = {
    invoke(command, _args, options) {
      if (command !== 'http_open') throw new Error(`unexpected ${command}`);
      const { url } = JSON.parse(options?.headers?.['x-kelvor-request'] ?? '{}') as { url: string };
      asked.push(url);
      const answer = answers[url] ?? { status: 404, body: new Uint8Array(0) };
      return Promise.resolve({ status: answer.status, statusText: '', url, headers: [], rid: null, body: answer.body });
    },
  };
  globalThis.__KELVOR_HOST__ = bridge;
  return asked;
}

afterEach(() => {
  cleanup();
  globalThis.__KELVOR_HOST__ = undefined;
});

describe('PlayerHead', () => {
  it('outside the host, is an image from the service', () => {
    const { container } = render(<PlayerHead uuid="u-web" name="rita" />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe(avatarUrl('u-web'));
  });

  it('inside the host, fetches a head once through the bridge and shows it from a data: address', async () => {
    const asked = host({ [avatarUrl('u-host')]: { status: 200, body: PNG } });
    const { container } = render(
      <>
        <PlayerHead uuid="u-host" name="rita" />
        <PlayerHead uuid="u-host" name="rita" size={44} />
      </>,
    );
    // While it comes, a square of the head's size holds its place: no letter, no broken image.
    const first = container.firstElementChild as HTMLElement;
    expect(first.tagName).toBe('SPAN');
    expect(first.textContent).toBe('');
    expect(first.style.width).toBe('28px');
    await waitFor(() => expect(container.querySelectorAll('img')).toHaveLength(2));
    const sources = [...container.querySelectorAll('img')].map((img) => img.getAttribute('src'));
    expect(sources).toEqual(Array(2).fill(`data:image/png;base64,${Buffer.from(PNG).toString('base64')}`));
    expect(asked).toEqual([avatarUrl('u-host')]);

    // Shown again later, it is there at once.
    cleanup();
    const again = render(<PlayerHead uuid="u-host" name="rita" />);
    expect(again.container.querySelector('img')).not.toBeNull();
    expect(asked).toHaveLength(1);
  });

  it('inside the host, shows the letter when the service has no head', async () => {
    host({});
    const { container } = render(<PlayerHead uuid="u-none" name="zed" />);
    await waitFor(() => expect(container.textContent).toBe('Z'));
    expect(container.querySelector('img')).toBeNull();
  });
});
