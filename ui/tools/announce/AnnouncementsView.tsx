import './announce.css';
import { LoaderCircle } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import type { StaffApi } from '../../api/client';
import type { AnnouncementsReply } from '../../api/records';
import { useMounted } from '../../lib/use-mounted';
import { useSession } from '../../session/SessionProvider';
import { Alert } from '../../shell/Alert';
import { timeAgo } from '../../shell/time-ago';
import { failureMessage } from '../common/failure';
import { pollJob } from '../common/poll-job';
import { useClock } from '../common/use-clock';
import { useServiceCall } from '../common/use-service-call';
import {
  announceLimits,
  announcementSummary,
  checkAnnouncement,
  defaultForm,
  formHint,
  jobMessage,
  POLL_INTERVAL_MS,
  POLL_LIMIT,
  problemPart,
  settleAnnouncementJob,
  statusTag,
  textLength,
  type AnnouncementForm,
  type AnnouncementPart,
  type JobState,
} from './announce-logic';
import { AnnouncementPreview } from './AnnouncementPreview';

const loadHistory = (api: StaffApi, token: string) => api.announcements(token);

/** Say something to every player online, follow it until it is said, and see what was said lately. */
export function AnnouncementsView() {
  const { run } = useSession();
  const mounted = useMounted();
  const now = useClock(1000);
  const [form, setForm] = useState<AnnouncementForm>(defaultForm);
  const [confirming, setConfirming] = useState(false);
  const [sending, setSending] = useState(false);
  const sendingNow = useRef(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [job, setJob] = useState<JobState | undefined>(undefined);
  // A failed load keeps the last list and shows nothing.
  const history = useServiceCall<AnnouncementsReply>(loadHistory);
  const items = Array.isArray(history.reply?.items) ? history.reply.items : [];

  const check = useMemo(() => checkAnnouncement(form), [form]);
  const hint = formHint(form, check);
  // A problem of one part is told beside that part's fields, the switches' one under all three.
  const hintPart = hint === undefined ? undefined : problemPart(hint);
  const hintFor = (part: AnnouncementPart) => (hintPart === part ? hint : undefined);
  // Why "Send to all players" is disabled: the hint on screen when there is one, else a line of
  // its own, read out as the button's description and shown as its tooltip.
  const hintId = hint === undefined ? undefined : hintPart ? `announce-${hintPart}-hint` : 'announce-form-hint';
  const sendReason = sending
    ? 'The last announcement is still being sent.'
    : check.ok
      ? undefined
      : (hint ?? 'Type what to say first.');
  const sendDescribedBy = sendReason === undefined ? undefined : sending || !hintId ? 'announce-send-reason' : hintId;

  const change = <K extends keyof AnnouncementForm>(key: K, value: AnnouncementForm[K]) => {
    setForm((old) => ({ ...old, [key]: value }));
    setConfirming(false);
  };

  const send = async () => {
    if (!check.ok || sendingNow.current) return;
    const input = check.input;
    sendingNow.current = true;
    setSending(true);
    setError(undefined);
    setJob(undefined);
    try {
      const { id } = await run((api, token) => api.announce(token, input));
      if (mounted.current) {
        setJob({ id, status: 'pending' });
        setConfirming(false);
        setForm(defaultForm);
      }
      // Leaving the page does not stop the polls; only what they find is dropped.
      const outcome = await pollJob({
        poll: () => run((api, token) => api.job(token, id)),
        settle: (reply) => settleAnnouncementJob(id, reply),
        limit: POLL_LIMIT,
        intervalMs: POLL_INTERVAL_MS,
      });
      if (outcome.kind === 'settled' && mounted.current) setJob(outcome.value);
      if (mounted.current) history.reload();
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure));
    } finally {
      sendingNow.current = false;
      if (mounted.current) setSending(false);
    }
  };

  const shownJob = job && jobMessage(job);

  return (
    <section class="announce-view">
      <header class="page-head">
        <h1>Announcements</h1>
        <p class="muted">
          Say something to every player who is online. The server says it within a couple of seconds; it is plain text,
          shown as typed.
        </p>
      </header>

      <div class="announce-compose">
        <div class="announce-editor">
          <div class="announce-parts">
            <Part
              id="chat"
              caption="Chat message"
              explanation="A line in the chat with the System prefix."
              on={form.chat}
              hint={hintFor('chat')}
              onSwitch={(on) => change('chat', on)}
            >
              <TextField
                id="announce-chat"
                label="Message"
                value={form.chatText}
                limit={announceLimits.chat}
                multiline
                placeholder="The server restarts in 5 minutes."
                onInput={(text) => change('chatText', text)}
              />
            </Part>
            <Part
              id="title"
              caption="Title on the screen"
              explanation="A big title with an optional subtitle, shown for a few seconds."
              on={form.title}
              hint={hintFor('title')}
              onSwitch={(on) => change('title', on)}
            >
              <div class="announce-row">
                <TextField
                  id="announce-title"
                  label="Title"
                  value={form.titleText}
                  limit={announceLimits.title}
                  onInput={(text) => change('titleText', text)}
                />
                <TextField
                  id="announce-subtitle"
                  label="Subtitle (optional)"
                  value={form.subtitleText}
                  limit={announceLimits.subtitle}
                  onInput={(text) => change('subtitleText', text)}
                />
              </div>
            </Part>
            <Part
              id="boss"
              caption="Boss bar"
              explanation="A bar at the top of the screen that counts down and then goes away."
              on={form.boss}
              hint={hintFor('boss')}
              onSwitch={(on) => change('boss', on)}
            >
              <div class="announce-row">
                <TextField
                  id="announce-boss"
                  label="Text"
                  value={form.bossText}
                  limit={announceLimits.boss}
                  onInput={(text) => change('bossText', text)}
                />
                <div class="field announce-field announce-seconds">
                  <label for="announce-seconds">
                    {`Lasts (seconds, ${announceLimits.minSeconds} to ${announceLimits.maxSeconds})`}
                  </label>
                  <input
                    id="announce-seconds"
                    type="text"
                    class="mono"
                    inputMode="numeric"
                    value={form.bossSeconds}
                    onInput={(e) => change('bossSeconds', e.currentTarget.value)}
                  />
                </div>
              </div>
            </Part>
          </div>

          {hint && hintPart === undefined && (
            <p id="announce-form-hint" class="muted announce-hint">
              {hint}
            </p>
          )}

          <div class="announce-send">
            {confirming && check.ok ? (
              <Alert kind="warning" title="Say this to every player online?">
                <p>It cannot be taken back once it is said.</p>
                <div class="announce-confirm-actions">
                  <button type="button" class="primary" disabled={sending} onClick={() => void send()}>
                    {sending && <LoaderCircle class="spin" size={16} aria-hidden="true" />}
                    <span>Send</span>
                  </button>
                  <button type="button" onClick={() => setConfirming(false)}>
                    Cancel
                  </button>
                </div>
              </Alert>
            ) : (
              <>
                <button
                  type="button"
                  class="primary"
                  disabled={!check.ok || sending}
                  title={sendReason}
                  aria-describedby={sendDescribedBy}
                  onClick={() => setConfirming(true)}
                >
                  Send to all players
                </button>
                {sendDescribedBy === 'announce-send-reason' && (
                  <span id="announce-send-reason" class="visually-hidden">
                    {sendReason}
                  </span>
                )}
              </>
            )}
          </div>

          {error && (
            <Alert kind="error" title="The announcement was not sent">
              {error}
            </Alert>
          )}

          {shownJob && (
            <Alert kind={shownJob.kind} title={shownJob.title}>
              {shownJob.text}
            </Alert>
          )}
        </div>
        <AnnouncementPreview form={form} />
      </div>

      <section class="announce-history" aria-labelledby="announce-history-heading">
        <h2 id="announce-history-heading" class="section-title">
          Sent lately
        </h2>
        {items.length === 0 ? (
          <p class="empty">Nothing has been announced lately.</p>
        ) : (
          <div class="table-wrap">
            <table class="data-table announce-table">
              <thead>
                <tr>
                  <th scope="col">#</th>
                  <th scope="col">By</th>
                  <th scope="col">When</th>
                  <th scope="col">What</th>
                  <th scope="col">Status</th>
                </tr>
              </thead>
              <tbody>
                {items.map((item) => (
                  <tr key={item.id}>
                    <td class="mono">{item.id}</td>
                    <td>{item.by}</td>
                    <td class="announce-when">{timeAgo(now, item.at)}</td>
                    <td class="announce-what">{announcementSummary(item)}</td>
                    <td>
                      <span class="tag">{statusTag(item)}</span>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>
    </section>
  );
}

interface PartProps {
  id: string;
  caption: string;
  explanation: string;
  on: boolean;
  /** The form's first problem when it is about this part. */
  hint?: string | undefined;
  onSwitch(on: boolean): void;
  /** The part's fields: hidden while it is off, their texts kept. */
  children: ComponentChildren;
}

function Part({ id, caption, explanation, on, hint, onSwitch, children }: PartProps) {
  const hintId = `announce-${id}-hint`;
  return (
    <fieldset class="announce-part" aria-describedby={hint ? hintId : undefined}>
      <legend class="announce-legend">{caption}</legend>
      <label class="announce-switch">
        <input
          type="checkbox"
          checked={on}
          aria-labelledby={`announce-${id}-caption`}
          aria-describedby={`announce-${id}-explained`}
          onChange={(e) => onSwitch(e.currentTarget.checked)}
        />
        <span>
          <strong id={`announce-${id}-caption`}>{caption}</strong>
          <span id={`announce-${id}-explained`} class="muted announce-explained">
            {explanation}
          </span>
        </span>
      </label>
      {on && (
        <div class="announce-fields">
          {children}
          {hint && (
            <p id={hintId} class="muted announce-hint">
              {hint}
            </p>
          )}
        </div>
      )}
    </fieldset>
  );
}

interface TextFieldProps {
  id: string;
  label: string;
  value: string;
  limit: number;
  multiline?: boolean;
  placeholder?: string;
  onInput(text: string): void;
}

/** A text with its counter: the length as typed against the limit, emphasised past it. */
function TextField({ id, label, value, limit, multiline, placeholder, onInput }: TextFieldProps) {
  const length = textLength(value);
  const counter = `${id}-count`;
  const common = {
    id,
    value,
    placeholder,
    'aria-describedby': counter,
    onInput: (e: Event) => onInput((e.currentTarget as HTMLInputElement | HTMLTextAreaElement).value),
  };
  return (
    <div class="field announce-field">
      <div class="announce-field-head">
        <label for={id}>{label}</label>{' '}
        <span id={counter} class={length > limit ? 'announce-counter over' : 'announce-counter'}>
          {`${length}/${limit}`}
        </span>
      </div>
      {multiline ? <textarea rows={3} {...common} /> : <input type="text" {...common} />}
    </div>
  );
}
