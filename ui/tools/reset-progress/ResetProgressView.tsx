export type ResetProgressViewProps = {};

// The page is being written; until then its heading says what it is for.
export function ResetProgressView(_props: ResetProgressViewProps) {
  return (
    <header class="page-head">
      <h1>Reset Progress</h1>
      <p class="muted">Order a reset of all progress. Needs three confirmations.</p>
    </header>
  );
}
