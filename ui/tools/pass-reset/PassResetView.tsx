export type PassResetViewProps = {};

// The page is being written; until then its heading says what it is for.
export function PassResetView(_props: PassResetViewProps) {
  return (
    <header class="page-head">
      <h1>Player Pass Reset</h1>
      <p class="muted">Let a player who forgot the password register again.</p>
    </header>
  );
}
