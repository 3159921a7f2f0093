import { ChevronDown, Sparkles } from 'lucide-preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { APP_VERSION } from '../config';
import { parseChangelog, releasesToShow, type Release } from './changelog';
import CHANGELOG from './changelog.txt?raw';
import { formatDay } from '../lib/format';
import { readItem, writeItem } from '../lib/storage';
import { useModalFocus } from '../lib/use-modal-focus';

export const LAST_SEEN_KEY = 'kelvor-manager.last-seen-version';

const RELEASES = parseChangelog(CHANGELOG);

function toShow(lastSeen: string | undefined): Release[] {
  try {
    return releasesToShow(RELEASES, lastSeen, APP_VERSION);
  } catch {
    // A stored version no build of ours writes cannot be compared: show nothing.
    return [];
  }
}

/** Once per sign-in, the notes of the releases since the version last seen. */
export function WhatsNewDialog() {
  const [lastSeen] = useState(() => readItem(LAST_SEEN_KEY));
  const releases = useMemo(() => toShow(lastSeen), [lastSeen]);
  const [closed, setClosed] = useState(false);

  const close = useCallback(() => {
    writeItem(LAST_SEEN_KEY, APP_VERSION);
    setClosed(true);
  }, []);

  // Escape records the version even when there is nothing on screen.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  const open = !closed && lastSeen !== APP_VERSION && releases.length > 0;
  // Whether notes are hidden below the scrolling edge: then a fade and a word say so, and a line
  // cut by the edge reads as continued rather than broken.
  const notes = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState(false);
  const measure = useCallback(() => {
    const list = notes.current;
    setMore(list !== null && list.scrollHeight - list.scrollTop - list.clientHeight > 1);
  }, []);
  useEffect(() => {
    if (!open) return;
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [open, measure]);
  const box = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useModalFocus(box, open, closeButton);
  if (!open) return null;

  return (
    <div class="overlay" role="dialog" aria-modal="true" aria-labelledby="new-title">
      <div class="dialog" ref={box}>
        <h2 id="new-title" class="dialog-title">
          <Sparkles size={18} aria-hidden="true" />
          <span>
            {lastSeen === undefined ? 'Welcome to' : 'Updated to'} version {APP_VERSION}
          </span>
        </h2>
        {/* Only the notes scroll, newest release first; focusable so the keyboard can scroll it. */}
        <div class="dialog-scroll-frame">
          <div
            ref={notes}
            class="dialog-scroll"
            tabIndex={0}
            role="region"
            aria-label="Release notes"
            onScroll={measure}
          >
            {releases.map((release) => (
              <section class="release" key={release.version}>
                <p>
                  <strong>{release.version}</strong> <span class="muted">· {formatDay(release.date)}</span>
                </p>
                <ul>
                  {release.notes.map((note, index) => (
                    <li key={index}>{note}</li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
          {more && (
            <div class="scroll-cue" aria-hidden="true">
              <span>
                More below <ChevronDown size={14} />
              </span>
            </div>
          )}
        </div>
        <div class="dialog-actions">
          <button type="button" class="primary" ref={closeButton} onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
