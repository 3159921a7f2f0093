import type { Announcement } from '../../api/records';
import {
  announcementSummary,
  checkAnnouncement,
  defaultForm,
  formHint,
  problemPart,
  jobMessage,
  settleAnnouncementJob,
  statusTag,
  type AnnouncementForm,
} from './announce-logic';

const form = (change: Partial<AnnouncementForm>): AnnouncementForm => ({ ...defaultForm, ...change });
const NONE_ON = 'Switch on at least one part: chat, title or boss bar.';
const BAD_SECONDS = 'The boss bar lasts 5 to 600 whole seconds.';
// U+1F600 is two UTF-16 units.
const emoji = '\u{1F600}';

describe('checkAnnouncement', () => {
  it.each<[string, Partial<AnnouncementForm>, string[]]>([
    ['the fresh form', {}, ['The chat message is empty.']],
    ['every part off, text still typed', { chat: false, chatText: 'hi' }, [NONE_ON]],
    ['chat of blanks only', { chatText: ' \n\t ' }, ['The chat message is empty.']],
    ['chat of 257', { chatText: 'a'.repeat(257) }, ['The chat message is longer than 256 characters.']],
    ['chat of 128 emoji, 256 units', { chatText: emoji.repeat(128) }, []],
    [
      'chat of 128 emoji and one letter',
      { chatText: emoji.repeat(128) + 'a' },
      ['The chat message is longer than 256 characters.'],
    ],
    [
      'title empty, 100-unit subtitle',
      { chat: false, title: true, subtitleText: 's'.repeat(100) },
      ['The title is empty.', 'The subtitle is longer than 96 characters.'],
    ],
    [
      'title of 33 emoji',
      { chat: false, title: true, titleText: emoji.repeat(33) },
      ['The title is longer than 64 characters.'],
    ],
    [
      'boss bar empty with letters for seconds',
      { chat: false, boss: true, bossSeconds: 'ten' },
      ['The boss bar text is empty.', BAD_SECONDS],
    ],
    [
      'boss bar text of 129',
      { chat: false, boss: true, bossText: 'b'.repeat(129) },
      ['The boss bar text is longer than 128 characters.'],
    ],
    [
      'all three wrong, in step order',
      {
        chatText: '',
        title: true,
        titleText: 't'.repeat(65),
        subtitleText: 's'.repeat(97),
        boss: true,
        bossSeconds: '4',
      },
      [
        'The chat message is empty.',
        'The title is longer than 64 characters.',
        'The subtitle is longer than 96 characters.',
        'The boss bar text is empty.',
        BAD_SECONDS,
      ],
    ],
  ])('%s', (_name, change, problems) => {
    const result = checkAnnouncement(form(change));
    expect(result.ok ? [] : result.problems).toEqual(problems);
  });

  it.each([
    ['4', false],
    ['601', false],
    ['7.5', false],
    ['', false],
    ['  ', false],
    ['abc', false],
    ['Infinity', false],
    ['5', true],
    ['600', true],
    [' 60 ', true],
    ['60.0', true],
    ['6e1', true],
    ['0x3C', true],
  ])('a boss bar of %j seconds passes: %s', (bossSeconds, passes) => {
    const result = checkAnnouncement(form({ chat: false, boss: true, bossText: 'Restart', bossSeconds }));
    expect(result.ok).toBe(passes);
    if (result.ok) expect(result.input.boss).toEqual({ text: 'Restart', seconds: Number(bossSeconds.trim()) });
    else expect(result.problems).toEqual([BAD_SECONDS]);
  });

  it('sends only the parts that are on, trimmed, and the subtitle only when there is one', () => {
    const padded = `  ${'a'.repeat(256)}  `;
    expect(
      checkAnnouncement(
        form({
          chatText: padded,
          title: false,
          titleText: 'off',
          subtitleText: 'not sent',
          boss: true,
          bossText: ' Bye ',
          bossSeconds: '30',
        }),
      ),
    ).toEqual({ ok: true, input: { chat: 'a'.repeat(256), boss: { text: 'Bye', seconds: 30 } } });
    expect(checkAnnouncement(form({ chat: false, title: true, titleText: ' Hi ', subtitleText: '   ' }))).toEqual({
      ok: true,
      input: { title: 'Hi' },
    });
    expect(checkAnnouncement(form({ chat: false, title: true, titleText: 'Hi', subtitleText: ' there ' }))).toEqual({
      ok: true,
      input: { title: 'Hi', subtitle: 'there' },
    });
  });

  it.each([
    [{ chatText: ' ' }, 'chat'],
    [{ chatText: 'a'.repeat(257) }, 'chat'],
    [{ chat: false, title: true }, 'title'],
    [{ chat: false, title: true, titleText: 'a'.repeat(65) }, 'title'],
    [{ chat: false, title: true, titleText: 'Hi', subtitleText: 'a'.repeat(97) }, 'title'],
    [{ chat: false, boss: true }, 'boss'],
    [{ chat: false, boss: true, bossText: 'a'.repeat(129) }, 'boss'],
    [{ chat: false, boss: true, bossText: 'Hi', bossSeconds: '4' }, 'boss'],
    [{ chat: false }, undefined],
  ] as const)('tells which part the first problem of %j is about: %s', (change, part) => {
    const check = checkAnnouncement(form(change));
    expect(check.ok).toBe(false);
    expect(problemPart(check.ok ? '' : check.problems[0]!)).toBe(part);
  });

  it('hints the first problem only once one of the texts has something typed', () => {
    const fresh = form({});
    expect(formHint(fresh, checkAnnouncement(fresh))).toBeUndefined();
    const onlySeconds = form({ bossSeconds: '3' });
    expect(formHint(onlySeconds, checkAnnouncement(onlySeconds))).toBeUndefined();
    const offWithText = form({ chat: false, chatText: 'hello' });
    expect(formHint(offWithText, checkAnnouncement(offWithText))).toBe(NONE_ON);
    const blank = form({ chatText: '  ' });
    expect(formHint(blank, checkAnnouncement(blank))).toBe('The chat message is empty.');
  });
});

const record = (change: Partial<Announcement>): Announcement => ({
  id: 7,
  by: 'Tess',
  at: 0,
  status: 'sent',
  chat: null,
  title: null,
  subtitle: null,
  bossText: null,
  bossSeconds: null,
  sent: null,
  ...change,
});

describe('announcementSummary', () => {
  it.each<[Partial<Announcement>, string]>([
    [
      { chat: 'Restart soon', bossText: 'Restart', bossSeconds: 300 },
      'Chat: Restart soon  \u00b7  Boss bar: Restart (300 s)',
    ],
    [{ title: 'Welcome', subtitle: 'to spawn' }, 'Title: Welcome / to spawn'],
    [{ title: 'Welcome', subtitle: '' }, 'Title: Welcome'],
    [{ chat: '', title: 'Hi', bossText: 'Go', bossSeconds: 5 }, 'Title: Hi  \u00b7  Boss bar: Go (5 s)'],
    [{}, ''],
  ])('%j', (change, summary) => {
    expect(announcementSummary(record(change))).toBe(summary);
  });

  it.each<[Partial<Announcement>, string]>([
    [{ status: 'sent', sent: null }, 'Sent'],
    [{ status: 'sent', sent: 0 }, 'Sent · 0'],
    [{ status: 'pending', sent: 12345 }, 'Pending · 12,345'],
  ])('status tag of %j', (change, tag) => {
    expect(statusTag(record(change))).toBe(tag);
  });
});

describe('the job', () => {
  it.each([
    [{ status: 'pending' }, undefined],
    [{ status: 'queued', result: { sent: 3 } }, undefined],
    [
      { status: 'done', result: { sent: 1 } },
      { id: 4, status: 'done', count: 1 },
    ],
    [
      { status: 'done', result: { sent: '3' } },
      { id: 4, status: 'done' },
    ],
    [{ status: 'done' }, { id: 4, status: 'done' }],
    [
      { status: 'failed', result: { sent: 3 } },
      { id: 4, status: 'failed' },
    ],
  ])('%j settles as %j', (job, state) => {
    expect(settleAnnouncementJob(4, job)).toEqual(state);
  });

  it.each([
    [
      { id: 4, status: 'pending' as const },
      'info',
      'Announcement #4 is waiting',
      'The server will say it in a moment.',
    ],
    [{ id: 4, status: 'done' as const, count: 1 }, 'success', 'Announcement #4 was said', '1 player heard it.'],
    [{ id: 4, status: 'done' as const, count: 0 }, 'success', 'Announcement #4 was said', '0 players heard it.'],
    [{ id: 4, status: 'done' as const, count: 2 }, 'success', 'Announcement #4 was said', '2 players heard it.'],
    [{ id: 4, status: 'done' as const }, 'success', 'Announcement #4 was said', 'The server has said it.'],
    [
      { id: 4, status: 'failed' as const },
      'error',
      'Announcement #4 failed',
      'The server could not say it. Look at the history below.',
    ],
  ])('%j is shown as %s', (job, kind, title, text) => {
    expect(jobMessage(job)).toEqual({ kind, title, text });
  });
});
