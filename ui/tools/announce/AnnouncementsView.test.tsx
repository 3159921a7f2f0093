// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/preact';
import type { Announcement, Job } from '../../api/records';
import { ApiError, NetworkError } from '../../api/errors';
import { fakeApi } from '../../shell/test-support';
import { advance, flush, renderTool } from '../common/testing';
import { AnnouncementsView } from './AnnouncementsView';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-03-05T12:00:00Z'));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const item = (change: Partial<Announcement>): Announcement => ({
  id: 1,
  by: 'Tess',
  at: Date.now(),
  status: 'sent',
  chat: null,
  title: null,
  subtitle: null,
  bossText: null,
  bossSeconds: null,
  sent: null,
  ...change,
});

function service(jobs: Job[] = [{ status: 'pending' }, { status: 'done', result: { sent: 2 } }]) {
  const api = fakeApi();
  let history: Announcement[] = [];
  api.announcements.mockImplementation(async () => ({ items: history }));
  api.announce.mockImplementation(async () => ({ id: 9 }));
  let polled = 0;
  api.job.mockImplementation(async () => jobs[Math.min(polled++, jobs.length - 1)]!);
  return { api, setHistory: (items: Announcement[]) => (history = items) };
}

const sendButton = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Send to all players' });
const chatField = () => screen.getByLabelText<HTMLTextAreaElement>('Message');

describe('AnnouncementsView', () => {
  it('sends a chat line: confirmation, the form emptied at once, waiting, then said with the count', async () => {
    const { api, setHistory } = service();
    await renderTool(<AnnouncementsView />, api);
    expect(screen.getByText('Nothing has been announced lately.')).toBeTruthy();
    expect(sendButton().disabled).toBe(true);
    expect(screen.queryByText('The chat message is empty.')).toBeNull();

    fireEvent.input(chatField(), { target: { value: '  Restart in 5  ' } });
    expect(screen.getByText('16/256')).toBeTruthy();
    fireEvent.click(sendButton());
    const confirm = screen.getByRole('alert');
    expect(confirm.textContent).toContain('Say this to every player online?');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Send' }));
    await flush();
    expect(api.announce).toHaveBeenCalledWith('session-token', { chat: 'Restart in 5' });
    expect(screen.getByRole('status').textContent).toContain('Announcement #9 is waiting');
    expect(chatField().value).toBe('');
    // Typed anew while the last one is followed, it cannot be sent yet.
    fireEvent.input(chatField(), { target: { value: 'Next' } });
    expect(sendButton().disabled).toBe(true);

    setHistory([item({ id: 9, chat: 'Restart in 5', sent: 2 })]);
    await advance(1000);
    expect(screen.getByRole('status').textContent).toContain('is waiting');
    await advance(1000);
    expect(screen.getByRole('status').textContent).toBe('Announcement #9 was said2 players heard it.');
    expect(api.job).toHaveBeenCalledTimes(2);
    await flush();
    expect(api.announcements).toHaveBeenCalledTimes(2);
    const row = screen.getByRole('row', { name: /Restart in 5/ });
    expect(
      within(row)
        .getAllByRole('cell')
        .map((cell) => cell.textContent),
    ).toEqual(['9', 'Tess', 'just now', 'Chat: Restart in 5', 'Sent · 2']);
    expect(sendButton().disabled).toBe(false);
    // The page clock moves the ages on.
    await advance(120_000);
    expect(within(row).getByText('2 min ago')).toBeTruthy();
  });

  it("keeps the form when the service refuses it, and shows the service's words", async () => {
    const { api } = service();
    api.announce.mockImplementation(() => Promise.reject(new ApiError(400, 'BAD_ANNOUNCEMENT')));
    await renderTool(<AnnouncementsView />, api);
    fireEvent.input(chatField(), { target: { value: 'Hello' } });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await flush();
    // The confirmation stays open for another try.
    const error = screen.getAllByRole('alert').find((box) => box.textContent?.includes('was not sent'))!;
    expect(error.textContent).toMatch(/^The announcement was not sent./);
    expect(error.textContent).not.toContain('Something went wrong');
    expect(chatField().value).toBe('Hello');
    expect(api.job).not.toHaveBeenCalled();
  });

  it('a failed poll leaves the job waiting under the error and the history as it was', async () => {
    const { api } = service();
    api.job.mockImplementation(() => Promise.reject(new NetworkError('down')));
    await renderTool(<AnnouncementsView />, api);
    fireEvent.input(chatField(), { target: { value: 'Hello' } });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await advance(1000);
    expect(screen.getByRole('alert').textContent).toContain('Cannot reach the server.');
    expect(screen.getByRole('status').textContent).toContain('Announcement #9 is waiting');
    expect(api.announcements).toHaveBeenCalledTimes(1);
  });

  it('stays waiting after the 20th poll and then reloads the history', async () => {
    const { api } = service([{ status: 'pending' }]);
    await renderTool(<AnnouncementsView />, api);
    fireEvent.input(chatField(), { target: { value: 'Hello' } });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await advance(30_000);
    expect(api.job).toHaveBeenCalledTimes(20);
    expect(api.announcements).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('status').textContent).toContain('is waiting');
  });

  it('Cancel while sending closes the confirmation and the outcome still shows', async () => {
    const { api } = service([{ status: 'failed' }]);
    let accept: (reply: { id: number }) => void = () => {};
    api.announce.mockImplementation(() => new Promise((resolve) => (accept = resolve)));
    await renderTool(<AnnouncementsView />, api);
    fireEvent.input(chatField(), { target: { value: 'Hello' } });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await flush();
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Send' }).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(sendButton().disabled).toBe(true);
    accept({ id: 3 });
    await advance(1000);
    expect(screen.getByRole('alert').textContent).toContain('Announcement #3 failed');
  });

  it('any change of the form closes the confirmation; the counter is emphasised past the limit', async () => {
    const { api } = service();
    await renderTool(<AnnouncementsView />, api);
    fireEvent.input(chatField(), { target: { value: 'Hi' } });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByLabelText(/Boss bar/));
    expect(screen.queryByText('Say this to every player online?')).toBeNull();
    expect(screen.getByText('The boss bar text is empty.')).toBeTruthy();
    // Off again: the text stays for later.
    fireEvent.input(screen.getByLabelText('Text'), { target: { value: 'Bye' } });
    fireEvent.click(screen.getByLabelText(/Boss bar/));
    fireEvent.click(screen.getByLabelText(/Boss bar/));
    expect(screen.getByLabelText<HTMLInputElement>('Text').value).toBe('Bye');

    fireEvent.input(chatField(), { target: { value: ` ${'a'.repeat(256)} ` } });
    const counter = screen.getByText('258/256');
    expect(counter.className).toContain('over');
    expect(sendButton().disabled).toBe(false);
  });

  it("tells a part's problem once, beside that part, and says why the send button is disabled", async () => {
    const { api } = service();
    await renderTool(<AnnouncementsView />, api);
    const reason = () => {
      const ids = sendButton().getAttribute('aria-describedby')?.split(' ') ?? [];
      return ids.map((id) => document.getElementById(id)?.textContent).join(' ');
    };
    // Nothing typed yet: no hint on screen, but the button still says why.
    expect(reason()).not.toBe('');
    expect(sendButton().title).toBe(reason());

    fireEvent.input(chatField(), { target: { value: 'Hello' } });
    fireEvent.click(screen.getByLabelText(/Title on the screen/));
    const hints = screen.getAllByText('The title is empty.');
    expect(hints).toHaveLength(1);
    expect(hints[0]!.closest('fieldset')).toBe(screen.getByRole('group', { name: 'Title on the screen' }));
    expect(reason()).toBe('The title is empty.');

    fireEvent.click(screen.getByLabelText(/Title on the screen/));
    fireEvent.click(screen.getByLabelText(/Chat message/));
    // The switches' problem concerns no one part: it stands under all three.
    const none = screen.getByText('Switch on at least one part: chat, title or boss bar.');
    expect(none.closest('fieldset')).toBeNull();
    expect(reason()).toBe(none.textContent);
  });

  it('the preview draws no empty part: after a send it waits for a text, not a bare prefix', async () => {
    const { api } = service();
    await renderTool(<AnnouncementsView />, api);
    const preview = screen.getByRole('figure', { name: 'Preview in the game' });
    expect(preview.querySelector('[data-part]')).toBeNull();
    expect(preview.textContent).not.toContain('[System]');
    fireEvent.input(chatField(), { target: { value: 'Hi' } });
    fireEvent.click(sendButton());
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Send' }));
    await flush();
    expect(chatField().value).toBe('');
    expect(preview.querySelector('[data-part]')).toBeNull();
    expect(preview.textContent).not.toContain('[System]');
  });

  it('the preview shows the parts that are on, trimmed, as plain text', async () => {
    const { api } = service();
    await renderTool(<AnnouncementsView />, api);
    const preview = screen.getByRole('figure', { name: 'Preview in the game' });
    fireEvent.input(chatField(), { target: { value: '  <b>Hi</b> &c red  ' } });
    expect(preview.querySelector('[data-part="chat"]')!.textContent).toBe('[System] <b>Hi</b> &c red');
    expect(preview.querySelector('b')).toBeNull();
    expect(preview.querySelector('[data-part="title"]')).toBeNull();

    fireEvent.click(screen.getByLabelText(/Title on the screen/));
    fireEvent.input(screen.getByLabelText('Title'), { target: { value: ' Welcome ' } });
    fireEvent.input(screen.getByLabelText('Subtitle (optional)'), { target: { value: 'to spawn' } });
    expect(preview.querySelector('[data-part="title"]')!.textContent).toBe('Welcometo spawn');
    fireEvent.click(screen.getByLabelText(/Chat message/));
    expect(preview.querySelector('[data-part="chat"]')).toBeNull();
  });
});
