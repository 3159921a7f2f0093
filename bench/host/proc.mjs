// The process tree a window started and its memory, read from /proc; shared by the host benches.
import { readFileSync, readdirSync } from 'node:fs';

/** The processes `pid` started directly. */
export function children(pid) {
  const out = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

/** `pid` and every process below it. */
export function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      all.push(...children(all[i]));
    } catch {}
  }
  return all;
}

export const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

/**
 * Proportional set size of a process and everything it started, in KiB, also by process name;
 * and their private dirty memory (what the processes wrote and hold alone: heaps, not the share
 * of libraries that moves as other programs on the machine map them and go).
 */
export function pss(root) {
  let total = 0;
  let dirty = 0;
  const parts = [];
  const byName = {};
  const dirtyByName = {};
  for (const pid of tree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
      const own = Number(/^Private_Dirty:\s+(\d+) kB/m.exec(rollup)[1]);
      const name = comm(pid);
      total += kib;
      dirty += own;
      parts.push(`${name} ${kib}`);
      byName[name] = (byName[name] ?? 0) + kib;
      dirtyByName[name] = (dirtyByName[name] ?? 0) + own;
    } catch {}
  }
  return { total, parts, byName, dirty, dirtyByName };
}

/** One figure of smaps (`Pss`, `Private_Dirty`...) of a process by kind of mapping, in KiB. */
export function byKind(pid, field = 'Pss') {
  const kinds = {};
  let kind = 'other';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      kind = !name
        ? 'anonymous'
        : name === '[heap]'
          ? 'malloc heap'
          : name.startsWith('[anon:')
            ? name
            : /memfd:|\/dev\/shm|SYSV/.test(name)
              ? 'shared memory'
              : /\.so(\.|$)/.test(name)
                ? 'libraries'
                : /\.(ttf|otf|ttc|pfb|woff2?)$/i.test(name)
                  ? 'font files'
                  : name.startsWith('[')
                    ? name
                    : 'other files';
      continue;
    }
    const figure = line.startsWith(`${field}:`) && /(\d+) kB/.exec(line);
    if (figure) kinds[kind] = (kinds[kind] ?? 0) + Number(figure[1]);
  }
  return kinds;
}

/**
 * Each mapping of a process with one figure of smaps (`Private_Dirty`...) in KiB: its address
 * range, size, permissions and name, so that two readings can be matched mapping by mapping.
 */
export function mappings(pid, field = 'Private_Dirty') {
  const out = [];
  let current;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const size = Number((BigInt(`0x${head[2]}`) - BigInt(`0x${head[1]}`)) / 1024n);
      current = { range: `${head[1]}-${head[2]}`, size, perms: head[3], name: head[4] || 'anonymous', value: 0 };
      out.push(current);
      continue;
    }
    const figure = current && line.startsWith(`${field}:`) && /(\d+) kB/.exec(line);
    if (figure) current.value = Number(figure[1]);
  }
  return out;
}
