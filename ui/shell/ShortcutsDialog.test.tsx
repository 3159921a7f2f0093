// @vitest-environment jsdom
import { render } from 'preact';
import { vi } from 'vitest';
import { ShortcutsDialog } from './ShortcutsDialog';

test('Escape closes the list even when pressed before the page has painted it', () => {
  const onClose = vi.fn();
  const root = document.createElement('div');
  document.body.append(root);
  // Rendered without act(), so no effect has run yet: only what listens from the commit on hears.
  render(<ShortcutsDialog tools={[]} onClose={onClose} />, root);
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  expect(onClose).toHaveBeenCalledTimes(1);
  render(null, root);
  root.remove();
});
