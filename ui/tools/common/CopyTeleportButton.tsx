import { useEffect, useState } from 'preact/hooks';
import { writeClipboard } from '../../api/clipboard';
import { useMounted } from '../../lib/use-mounted';
import { lineIcon } from './line-icon';

export const COPIED_MS = 1500;

export interface CopyTeleportButtonProps {
  command: string;
  /** Replaced in tests. */
  write?: (text: string) => Promise<void>;
}

/** Copies a teleport command; says "Copied" for a moment when the clipboard took it. */
export function CopyTeleportButton({ command, write = writeClipboard }: CopyTeleportButtonProps) {
  const mounted = useMounted();
  // Counts successful copies, so that a second copy within the 1500 ms starts the time anew.
  const [copied, setCopied] = useState(0);

  useEffect(() => {
    if (!copied) return undefined;
    const id = setTimeout(() => setCopied(0), COPIED_MS);
    return () => clearTimeout(id);
  }, [copied]);

  const copy = async () => {
    try {
      await write(command);
    } catch {
      return; // a refused clipboard is ignored
    }
    if (mounted.current) setCopied((n) => n + 1);
  };

  return (
    <button
      type="button"
      class="quiet small copy-tp"
      title={command}
      aria-label="Copy the teleport command"
      onClick={() => void copy()}
    >
      {lineIcon(copied ? 'check' : 'copy')}
      <span>{copied ? 'Copied' : '/tp'}</span>
    </button>
  );
}
