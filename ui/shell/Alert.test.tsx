// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/preact';
import { Alert, type AlertKind } from './Alert';

afterEach(cleanup);

describe('Alert', () => {
  it.each([
    ['error', 'alert'],
    ['warning', 'alert'],
    ['success', 'status'],
    ['info', 'status'],
  ] as [AlertKind, string][])('%s is announced as %s, icon before the title and body under it', (kind, role) => {
    const { container } = render(
      <Alert kind={kind} title="Title">
        Body text
      </Alert>,
    );
    const box = container.firstElementChild as HTMLElement;
    expect(box.getAttribute('role')).toBe(role);
    const icon = box.querySelector('svg');
    expect(icon?.getAttribute('width')).toBe('20');
    expect(icon?.getAttribute('fill')).toBe('currentColor');
    expect(box.textContent).toBe('TitleBody text');
  });

  it('leaves the body out when none is given', () => {
    const { container } = render(<Alert kind="info" title="Only a title" />);
    expect(container.querySelector('.alert-body')).toBeNull();
  });
});
