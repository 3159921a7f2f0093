import { Download } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { saveTextFile, type TextFile } from '../../api/save-file';
import { useMounted } from '../../lib/use-mounted';
import { useSession } from '../../session/SessionProvider';
import { Alert } from '../../shell/Alert';
import { failureMessage } from '../common/failure';
import { collectEvents, EXPORT_LIMIT, eventsCsv, eventsJson, exportFileName, type ExportFormat } from './export';
import { formatCount } from '../../lib/format';
import { lookupQuery, type LogFilters } from './log';

export interface LogExportProps {
  name: string;
  /** The filters in force; the export asks for what the table shows, on every page. */
  filters: LogFilters;
  /** How many events the filters select, as the last reply said. */
  total: number;
  /** Replaced in tests. */
  save?: (file: TextFile) => Promise<'saved' | 'cancelled'>;
}

type Phase =
  | { kind: 'idle' }
  | { kind: 'running'; fetched: number; expected: number }
  | { kind: 'saved'; count: number; cut: boolean }
  | { kind: 'cancelled' }
  | { kind: 'failed'; message: string };

const TYPES: Record<ExportFormat, string> = { csv: 'text/csv', json: 'application/json' };

/** Saves the events that the filters select, all pages, as CSV or JSON. */
export function LogExport({ name, filters, total, save = saveTextFile }: LogExportProps) {
  const { run } = useSession();
  const mounted = useMounted();
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const stop = useRef(false);
  // A result line belongs to the filters it was made for.
  const filterKey = JSON.stringify(lookupQuery(name, filters, 1));
  useEffect(() => setPhase((old) => (old.kind === 'running' ? old : { kind: 'idle' })), [filterKey]);

  const start = async (format: ExportFormat) => {
    stop.current = false;
    const asked = { ...filters };
    setPhase({ kind: 'running', fetched: 0, expected: Math.min(total, EXPORT_LIMIT) });
    const cancelled = () => stop.current || !mounted.current;
    try {
      const collected = await collectEvents({
        fetchPage: (page) => run((api, token) => api.lookup(token, lookupQuery(name, asked, page))),
        onProgress: (fetched, expected) => {
          if (!cancelled()) setPhase({ kind: 'running', fetched, expected });
        },
        cancelled,
      });
      if (!collected) {
        if (mounted.current) setPhase({ kind: 'cancelled' });
        return;
      }
      const text = format === 'csv' ? eventsCsv(collected.events) : eventsJson(collected.events);
      const outcome = await save({ name: exportFileName(name, format, Date.now()), type: TYPES[format], text });
      if (!mounted.current) return;
      setPhase(
        outcome === 'saved'
          ? { kind: 'saved', count: collected.events.length, cut: collected.cut }
          : { kind: 'cancelled' },
      );
    } catch (failure) {
      if (mounted.current) setPhase({ kind: 'failed', message: failureMessage(failure) });
    }
  };

  const running = phase.kind === 'running';
  return (
    <div class="export">
      <div class="export-actions">
        <span class="muted export-limit">
          {total > EXPORT_LIMIT
            ? `Only the newest ${formatCount(EXPORT_LIMIT)} of these events are exported`
            : `At most ${formatCount(EXPORT_LIMIT)} events`}
        </span>
        <button type="button" class="small" disabled={running || total === 0} onClick={() => void start('csv')}>
          <Download size={14} aria-hidden="true" />
          Export CSV
        </button>
        <button type="button" class="small" disabled={running || total === 0} onClick={() => void start('json')}>
          <Download size={14} aria-hidden="true" />
          Export JSON
        </button>
      </div>
      {running && (
        <p class="export-progress" role="status">
          <span>
            Fetching events: {formatCount(phase.fetched)} of {formatCount(phase.expected)}
          </span>
          <progress max={Math.max(phase.expected, 1)} value={phase.fetched} aria-label="Export progress" />
          <button type="button" class="small" onClick={() => (stop.current = true)}>
            Cancel
          </button>
        </p>
      )}
      {phase.kind === 'saved' && (
        <p class="export-progress muted" role="status">
          Exported {formatCount(phase.count)} {phase.count === 1 ? 'event' : 'events'}
          {phase.cut ? `, the newest ${formatCount(EXPORT_LIMIT)} only.` : '.'}
        </p>
      )}
      {phase.kind === 'cancelled' && (
        <p class="export-progress muted" role="status">
          Export cancelled.
        </p>
      )}
      {phase.kind === 'failed' && (
        <Alert kind="error" title="Could not export the events">
          {phase.message}
        </Alert>
      )}
    </div>
  );
}
