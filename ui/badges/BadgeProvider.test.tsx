// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import { act, cleanup, render, screen } from '@testing-library/preact';
import { BadgeProvider } from './BadgeProvider';
import { RankBadge } from './RankBadge';
import { BADGE_CACHE_KEY, runPackCheck, type PackSource } from './pack';

const BASE = 'https://127.0.0.1:8443';
const PACK_URL = `${BASE}/packs/kelvor.zip`;
const pack = new Uint8Array(readFileSync(fileURLToPath(`${import.meta.url}/../fixtures/python-pack.zip`))); // cmanager, kelvor
const packSha1 = createHash('sha1').update(pack).digest('hex');
const OLD = `{"sha1":"${'0'.repeat(40)}","images":{"admin":"data:image/png;base64,AA==","cmanager":"data:image/png;base64,AQ=="}}`;

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** A pack source whose feed answers when the test says so. */
function heldSource() {
  const feedReply = deferred<unknown>();
  const source = {
    feedUrl: `${BASE}/kelvorpackage/latest.json`,
    feed: vi.fn(() => feedReply.promise),
    zip: vi.fn(async () => pack),
  } satisfies PackSource;
  return { source, answer: () => act(async () => feedReply.resolve({ url: PACK_URL, sha1: packSha1 })) };
}

/** The real pack check, with a way to wait for its end. */
function watchedCheck() {
  let running: Promise<void> | undefined;
  const check: typeof runPackCheck = (source, hooks) => (running = runPackCheck(source, hooks));
  return { check, finished: () => act(async () => running) };
}

function Badges() {
  return (
    <>
      {['admin', 'cmanager', 'kelvor'].map((rank) => (
        <span key={rank} data-testid={rank}>
          <RankBadge rank={rank} />
        </span>
      ))}
    </>
  );
}
const shows = (rank: string) => {
  const img = screen.getByTestId(rank).querySelector('img');
  return img ? img.getAttribute('src') : `text ${screen.getByTestId(rank).textContent}`;
};

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('BadgeProvider', () => {
  it('shows the cached badges at once, then the new pack as a whole', async () => {
    localStorage.setItem(BADGE_CACHE_KEY, OLD);
    const { source, answer } = heldSource();
    const { check, finished } = watchedCheck();
    render(
      <BadgeProvider source={source} check={check}>
        <Badges />
      </BadgeProvider>,
    );
    expect([shows('admin'), shows('cmanager'), shows('kelvor')]).toEqual([
      'data:image/png;base64,AA==',
      'data:image/png;base64,AQ==',
      'text Kelvor',
    ]);

    await answer();
    await finished();
    expect(shows('kelvor')).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    // admin is not in the new pack: it loses its picture.
    expect(shows('admin')).toBe('text Admin');
    expect(shows('cmanager')).not.toBe('data:image/png;base64,AQ==');
    expect((JSON.parse(localStorage.getItem(BADGE_CACHE_KEY) ?? '{}') as { sha1?: string }).sha1).toBe(packSha1);
  });

  it('checks once per start, even when mounted again', async () => {
    const { source, answer } = heldSource();
    const first = render(<BadgeProvider source={source} />);
    first.rerender(<BadgeProvider source={source} />);
    first.unmount();
    render(<BadgeProvider source={source} />);
    await answer();
    expect(source.feed).toHaveBeenCalledTimes(1);
  });

  it('leaves table and cache alone when taken down before the check ends', async () => {
    localStorage.setItem(BADGE_CACHE_KEY, OLD);
    const { source, answer } = heldSource();
    const { check, finished } = watchedCheck();
    const view = render(<BadgeProvider source={source} check={check} />);
    view.unmount();
    await answer();
    await finished();
    expect(source.zip).toHaveBeenCalled();
    expect(localStorage.getItem(BADGE_CACHE_KEY)).toBe(OLD);
  });

  it('keeps the cached badges, silently, when the service cannot be reached', async () => {
    localStorage.setItem(BADGE_CACHE_KEY, OLD);
    const source: PackSource = {
      feedUrl: `${BASE}/kelvorpackage/latest.json`,
      feed: () => Promise.reject(new TypeError('Failed to fetch')),
      zip: () => Promise.reject(new Error('not asked')),
    };
    const { check, finished } = watchedCheck();
    render(
      <BadgeProvider source={source} check={check}>
        <Badges />
      </BadgeProvider>,
    );
    await finished();
    expect(shows('admin')).toBe('data:image/png;base64,AA==');
    expect(shows('kelvor')).toBe('text Kelvor');
  });
});
