// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/preact';
import { lineIcon } from './line-icon';

afterEach(cleanup);

describe('lineIcon', () => {
  it('points every icon at a drawing the page holds once, as lucide draws it', () => {
    const names = ['map-pin', 'copy', 'check', 'search'] as const;
    render(<p>{names.map((name) => lineIcon(name))}</p>);
    render(<p>{lineIcon('map-pin', 'pin')}</p>);
    expect(document.querySelectorAll('.line-icon-sprite')).toHaveLength(1);
    for (const name of names) {
      const drawing = document.getElementById(`line-icon-${name}`);
      expect(drawing?.getAttribute('viewBox')).toBe('0 0 24 24');
      expect(drawing?.querySelector('path, circle, rect')).not.toBeNull();
    }
    const pin = document.querySelector('.line-icon.pin');
    expect(pin?.getAttribute('aria-hidden')).toBe('true');
    expect(pin?.querySelector('use')?.getAttribute('href')).toBe('#line-icon-map-pin');
  });
});
