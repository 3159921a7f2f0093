// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { LAST_SEEN_KEY, WhatsNewDialog } from './WhatsNewDialog';

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

const dialog = () => screen.queryByRole('dialog');
const sections = () =>
  within(screen.getByRole('dialog'))
    .getAllByRole('list')
    .map((list) => [list.previousElementSibling?.textContent, within(list).getAllByRole('listitem').length]);

describe('WhatsNewDialog', () => {
  it('welcomes a first sign-in with the current notes only, and Escape puts it away for good', () => {
    render(<WhatsNewDialog />);
    const box = screen.getByRole('dialog', { name: 'Welcome to version 0.3.0' });
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(sections()).toEqual([['0.3.0 · 14 Nov 2026', 4]]);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.3.0');

    cleanup();
    render(<WhatsNewDialog />);
    expect(dialog()).toBeNull();
  });

  it('lists every release since the one last seen, newest first, and Close records the version', () => {
    localStorage.setItem(LAST_SEEN_KEY, '0.1.2');
    render(<WhatsNewDialog />);
    expect(screen.getByRole('dialog', { name: 'Updated to version 0.3.0' })).toBeTruthy();
    expect(sections()).toEqual([
      ['0.3.0 · 14 Nov 2026', 4],
      ['0.2.0 · 14 Nov 2026', 5],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.3.0');
  });

  it.each(['0.3.0', '0.4.0', 'not-a-version'])('shows nothing when %s was seen last', (lastSeen) => {
    localStorage.setItem(LAST_SEEN_KEY, lastSeen);
    render(<WhatsNewDialog />);
    expect(dialog()).toBeNull();
  });

  it('records the version on Escape even when nothing is shown', () => {
    localStorage.setItem(LAST_SEEN_KEY, '0.4.0');
    render(<WhatsNewDialog />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.3.0');
  });

  it('counts unreadable storage as a first start, and closes even when nothing can be written', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    render(<WhatsNewDialog />);
    expect(screen.getByRole('dialog', { name: 'Welcome to version 0.3.0' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(dialog()).toBeNull();
  });

  it('says more notes lie below while the list is not scrolled to its end', () => {
    localStorage.setItem(LAST_SEEN_KEY, '0.1.0');
    // jsdom lays nothing out: the notes are given a height of 500 in a window of 200.
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(500);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(200);
    render(<WhatsNewDialog />);
    const notes = screen.getByRole('region', { name: 'Release notes' });
    expect(screen.getByText('More below')).toBeTruthy();
    notes.scrollTop = 150;
    fireEvent.scroll(notes);
    expect(screen.getByText('More below')).toBeTruthy();
    notes.scrollTop = 300;
    fireEvent.scroll(notes);
    expect(screen.queryByText('More below')).toBeNull();
  });
});
