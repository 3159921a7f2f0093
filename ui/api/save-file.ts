// Saving a text file that the interface made. Outside the host the browser downloads it;
// inside the host the host asks where to save it, so the page never names a path.
import { invoke, isInHost } from './host';

export interface TextFile {
  /** A bare file name offered to the staff member; never a path. */
  name: string;
  /** The media type, as text/csv. */
  type: string;
  text: string;
}

/** `saved`: written (or, in a browser, handed to its downloads); `cancelled`: the staff member said no. */
export type SaveOutcome = 'saved' | 'cancelled';

/** The host command that asks for a place with the system's save dialog and writes the file. */
export const SAVE_COMMAND = 'file_save';

/** Saves a text file; fails when it could not be written. */
export async function saveTextFile(file: TextFile): Promise<SaveOutcome> {
  if (isInHost()) {
    const answer = await invoke(SAVE_COMMAND, { name: file.name, type: file.type, text: file.text });
    return typeof answer === 'object' && answer !== null && (answer as { saved?: unknown }).saved === true
      ? 'saved'
      : 'cancelled';
  }
  const url = URL.createObjectURL(new Blob([file.text], { type: `${file.type};charset=utf-8` }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = file.name;
    link.style.display = 'none';
    document.body.append(link);
    link.click();
    link.remove();
  } finally {
    // Long enough for the download to have read it.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
  return 'saved';
}
