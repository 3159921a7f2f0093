// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/preact';
import { BadgeProvider } from './BadgeProvider';
import { RankBadge } from './RankBadge';
import { BADGE_CACHE_KEY, pngImage } from './pack';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('RankBadge', () => {
  const PICTURE = pngImage(Uint8Array.of(1, 2, 3));
  function draw(rank: string, images: Record<string, string>, scale?: number) {
    localStorage.setItem(BADGE_CACHE_KEY, JSON.stringify({ sha1: 'x', images }));
    const { container } = render(
      <BadgeProvider>
        <RankBadge rank={rank} scale={scale} />
      </BadgeProvider>,
    );
    return container;
  }

  it.each([
    ['cmanager', 'Com. Manager'],
    ['builder', 'builder'],
    ['Admin', 'Admin'],
    ['MODERATOR', 'MODERATOR'],
    ['constructor', 'constructor'],
  ])('writes %s without a picture as %s in bold', (rank, label) => {
    const container = draw(rank, { admin: PICTURE, moderator: PICTURE });
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('strong')?.textContent).toBe(label);
  });

  it.each([
    ['cmanager', 'Com. Manager', undefined, '18px'],
    ['builder', 'builder', 1.5, '13.5px'],
  ])('draws %s with its picture, named %s, at scale %s', (rank, label, scale, height) => {
    const img = draw(rank, { [rank]: PICTURE }, scale).querySelector('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(PICTURE);
    expect(img.alt).toBe(label);
    expect(img.title).toBe(label);
    expect(img.style.height).toBe(height);
    expect(img.style.imageRendering).toBe('pixelated');
  });
});
