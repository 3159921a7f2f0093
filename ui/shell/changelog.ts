export interface Release {
  version: string;
  date: string;
  notes: string[];
}

const HEADING = /^##\s+(\d+\.\d+\.\d+)\s*-\s*(\d{4}-\d{2}-\d{2})\s*$/;
// `s`: a lone CR or a line separator inside a line is note text, not the end of the line.
const NOTE = /^-\s+(.+)$/s;
const VERSION = /^(\d+)\.(\d+)\.(\d+)$/;

/** Releases in the order of the text; lines of any other form are ignored. */
export function parseChangelog(text: string): Release[] {
  const releases: Release[] = [];
  for (const line of text.split(/\r?\n/)) {
    const heading = HEADING.exec(line);
    if (heading) {
      releases.push({ version: heading[1] as string, date: heading[2] as string, notes: [] });
      continue;
    }
    const note = NOTE.exec(line);
    const latest = releases[releases.length - 1];
    if (note && latest) {
      // The greedy \s+ leaves at least one character; a note of white space keeps that one.
      const trimmed = (note[1] as string).trimEnd();
      latest.notes.push(trimmed === '' ? (note[1] as string) : trimmed);
    }
  }
  return releases;
}

export function parseVersion(text: string): [number, number, number] {
  const match = VERSION.exec(text);
  if (!match) throw new Error(`not a version: ${JSON.stringify(text)}`);
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}

/** Below, at or above zero as `a` is lower than, equal to or higher than `b`. */
export function compareVersions(a: string, b: string): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < 3; i++) {
    const difference = (x[i] as number) - (y[i] as number);
    if (difference !== 0) return difference;
  }
  return 0;
}

/**
 * A first start shows the current release alone; later, everything newer than the version
 * last seen and not newer than this one.
 */
export function releasesToShow(releases: Release[], lastSeen: string | undefined, current: string): Release[] {
  if (lastSeen === undefined) return releases.filter((release) => release.version === current);
  return releases.filter(
    (release) => compareVersions(release.version, lastSeen) > 0 && compareVersions(release.version, current) <= 0,
  );
}
