// The Announcements page's pure pieces: the form, its check, and the texts it shows.
import type { Announcement, AnnouncementInput, Job } from '../../api/records';
import { formatCount } from '../../lib/format';
import { isWhole, readNumber } from '../common/number';

export const announceLimits = Object.freeze({
  chat: 256,
  title: 64,
  subtitle: 96,
  boss: 128,
  minSeconds: 5,
  maxSeconds: 600,
});

export const POLL_INTERVAL_MS = 1000;
export const POLL_LIMIT = 20;

export interface AnnouncementForm {
  chat: boolean;
  chatText: string;
  title: boolean;
  titleText: string;
  subtitleText: string;
  boss: boolean;
  bossText: string;
  bossSeconds: string;
}

export const defaultForm: Readonly<AnnouncementForm> = Object.freeze({
  chat: true,
  chatText: '',
  title: false,
  titleText: '',
  subtitleText: '',
  boss: false,
  bossText: '',
  bossSeconds: '60',
});

export type AnnouncementCheck = { ok: true; input: AnnouncementInput } | { ok: false; problems: string[] };

/** Lengths as the service counts them: UTF-16 code units, so most emoji count two. */
export const textLength = (text: string): number => text.length;

const { chat, title, subtitle, boss, minSeconds, maxSeconds } = announceLimits;

/** Every problem of the form, in the order of the checks; or the body to send. */
export function checkAnnouncement(form: AnnouncementForm): AnnouncementCheck {
  const problems: string[] = [];
  const chatText = form.chatText.trim();
  const titleText = form.titleText.trim();
  const subtitleText = form.subtitleText.trim();
  const bossText = form.bossText.trim();
  const seconds = readNumber(form.bossSeconds);

  if (!form.chat && !form.title && !form.boss) problems.push('Switch on at least one part: chat, title or boss bar.');
  if (form.chat) {
    if (chatText === '') problems.push('The chat message is empty.');
    else if (textLength(chatText) > chat) problems.push(`The chat message is longer than ${chat} characters.`);
  }
  if (form.title) {
    if (titleText === '') problems.push('The title is empty.');
    else if (textLength(titleText) > title) problems.push(`The title is longer than ${title} characters.`);
    if (textLength(subtitleText) > subtitle) problems.push(`The subtitle is longer than ${subtitle} characters.`);
  }
  if (form.boss) {
    if (bossText === '') problems.push('The boss bar text is empty.');
    else if (textLength(bossText) > boss) problems.push(`The boss bar text is longer than ${boss} characters.`);
    if (!isWhole(seconds) || seconds < minSeconds || seconds > maxSeconds) {
      problems.push(`The boss bar lasts ${minSeconds} to ${maxSeconds} whole seconds.`);
    }
  }
  if (problems.length > 0) return { ok: false, problems };

  const input: AnnouncementInput = {};
  if (form.chat) input.chat = chatText;
  if (form.title) {
    input.title = titleText;
    if (subtitleText !== '') input.subtitle = subtitleText;
  }
  if (form.boss) input.boss = { text: bossText, seconds };
  return { ok: true, input };
}

/** The first problem, as a hint, once something has been typed into one of the texts. */
export function formHint(form: AnnouncementForm, check: AnnouncementCheck): string | undefined {
  if (check.ok) return undefined;
  const typed = form.chatText !== '' || form.titleText !== '' || form.bossText !== '';
  return typed ? check.problems[0] : undefined;
}

export type AnnouncementPart = 'chat' | 'title' | 'boss';

/** The part a problem is about, so its hint stands by that part's fields; none for the switches. */
export function problemPart(problem: string): AnnouncementPart | undefined {
  if (problem.startsWith('The chat message ')) return 'chat';
  if (problem.startsWith('The title ') || problem.startsWith('The subtitle ')) return 'title';
  if (problem.startsWith('The boss bar ')) return 'boss';
  return undefined;
}

/** The "What" of a history row: the parts that were said, separated by a middle dot. */
export function announcementSummary(item: Announcement): string {
  const pieces: string[] = [];
  if (item.chat) pieces.push(`Chat: ${item.chat}`);
  if (item.title) pieces.push(`Title: ${item.title}${item.subtitle ? ` / ${item.subtitle}` : ''}`);
  if (item.bossText) pieces.push(`Boss bar: ${item.bossText} (${item.bossSeconds ?? ''} s)`);
  return pieces.join('  \u00b7  ');
}

export interface JobState {
  id: number;
  status: 'pending' | 'done' | 'failed';
  count?: number;
}

/** A finished job as the page shows it; undefined while it runs. */
export function settleAnnouncementJob(id: number, job: Job): JobState | undefined {
  if (job.status === 'failed') return { id, status: 'failed' };
  if (job.status !== 'done') return undefined;
  const sent = job.result?.sent;
  return typeof sent === 'number' ? { id, status: 'done', count: sent } : { id, status: 'done' };
}

/** The job's box: its kind, title and text. */
export function jobMessage(job: JobState): { kind: 'info' | 'success' | 'error'; title: string; text: string } {
  switch (job.status) {
    case 'pending':
      return { kind: 'info', title: `Announcement #${job.id} is waiting`, text: 'The server will say it in a moment.' };
    case 'done':
      return {
        kind: 'success',
        title: `Announcement #${job.id} was said`,
        text:
          job.count === undefined
            ? 'The server has said it.'
            : `${formatCount(job.count)} ${job.count === 1 ? 'player' : 'players'} heard it.`,
      };
    case 'failed':
      return {
        kind: 'error',
        title: `Announcement #${job.id} failed`,
        text: 'The server could not say it. Look at the history below.',
      };
  }
}

/** The history row's status tag: the status with an initial capital, then the count when known. */
export function statusTag(item: Pick<Announcement, 'status' | 'sent'>): string {
  const status = item.status.charAt(0).toUpperCase() + item.status.slice(1);
  return item.sent === null || item.sent === undefined ? status : `${status} · ${formatCount(item.sent)}`;
}
