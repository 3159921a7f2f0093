export type AnnouncementsViewProps = {};

// The page is being written; until then its heading says what it is for.
export function AnnouncementsView(_props: AnnouncementsViewProps) {
  return (
    <header class="page-head">
      <h1>Announcements</h1>
      <p class="muted">Say something to every player: chat, a title or a boss bar.</p>
    </header>
  );
}
