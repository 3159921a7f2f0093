import { readFileSync } from 'node:fs';
import { compareVersions, parseChangelog, parseVersion, releasesToShow } from './changelog';

const compiled = parseChangelog(readFileSync(new URL('./changelog.txt', import.meta.url), 'utf8'));

describe('parseChangelog', () => {
  it('reads the compiled changelog: five releases, newest first, notes in order', () => {
    expect(compiled.map((r) => [r.version, r.date, r.notes.length])).toEqual([
      ['0.3.0', '2026-11-14', 4],
      ['0.2.0', '2026-11-14', 5],
      ['0.1.2', '2026-11-14', 5],
      ['0.1.1', '2026-11-14', 2],
      ['0.1.0', '2026-11-14', 2],
    ]);
    expect(compiled[2]?.notes[1]).toBe(
      'A thin status bar along the bottom shows the version and "Connected to server".',
    );
    expect(compiled[4]?.notes).toEqual([
      'First version: staff sign-in, Player Data, Player Pass Reset and Reset Progress.',
      'Updates arrive by themselves; the app tells you what changed.',
    ]);
  });

  it('takes CR LF and lone LF alike and ignores title, prose and notes before the first heading', () => {
    const text = '# Changelog\r\n- stray note\r\nProse - with a hyphen.\n\n## 1.2.3 - 2026-01-02\r\n- one\n- two\r\n';
    expect(parseChangelog(text)).toEqual([{ version: '1.2.3', date: '2026-01-02', notes: ['one', 'two'] }]);
  });

  it.each([
    ['##\t1.0.0-2026-01-02  ', true],
    ['##   10.20.30 -   2026-12-31', true],
    ['## 1.0 - 2026-01-02', false],
    ['##1.0.0 - 2026-01-02', false],
    ['## 1.0.0 - 2026-1-02', false],
    ['## 1.0.0 2026-01-02', false],
    ['### 1.0.0 - 2026-01-02', false],
    [' ## 1.0.0 - 2026-01-02', false],
  ])('heading %j starts a release: %s', (line, starts) => {
    expect(parseChangelog(line).length).toBe(starts ? 1 : 0);
  });

  it.each([
    ['- trailing spaces   ', ['trailing spaces']],
    ['-\tA tab-led note', ['A tab-led note']],
    ['-   three spaces', ['three spaces']],
    ['-', []],
    ['- ', []],
    ['-  ', [' ']],
    ['- \t', ['\t']],
    ['-no space', []],
    ['- ends in a lone CR\r', ['ends in a lone CR']],
    ['- split\u2028by a line separator', ['split\u2028by a line separator']],
  ])('note line %j gives %j', (line, notes) => {
    expect(parseChangelog(`## 1.0.0 - 2026-01-02\n${line}`)[0]?.notes).toEqual(notes);
  });
});

describe('versions', () => {
  it('parses three runs of digits and rejects anything else with the text in JSON', () => {
    expect(parseVersion('0.10.3')).toEqual([0, 10, 3]);
    for (const bad of ['1.2', '1.2.3.4', 'v1.2.3', '1.2.x', ' 1.2.3', '']) {
      expect(() => parseVersion(bad)).toThrow(`not a version: ${JSON.stringify(bad)}`);
    }
  });

  it.each([
    ['0.10.0', '0.9.0', 1],
    ['0.3.0', '0.3.0', 0],
    ['1.0.0', '0.99.99', 1],
    ['0.2.9', '0.3.0', -1],
    ['0.3.1', '0.3.10', -1],
    ['00.3.0', '0.3.0', 0],
  ])('compareVersions(%s, %s) has the sign %i', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('releasesToShow', () => {
  const shown = (lastSeen: string | undefined) => releasesToShow(compiled, lastSeen, '0.3.0').map((r) => r.version);

  it.each([
    [undefined, ['0.3.0']],
    ['0.1.2', ['0.3.0', '0.2.0']],
    ['0.0.9', ['0.3.0', '0.2.0', '0.1.2', '0.1.1', '0.1.0']],
    ['0.3.0', []],
    ['0.4.0', []],
  ])('last seen %s shows %j', (lastSeen, versions) => {
    expect(shown(lastSeen)).toEqual(versions);
  });

  it('on a first start matches the current version as text', () => {
    expect(releasesToShow(compiled, undefined, '0.3')).toEqual([]);
  });

  it('fails on a last seen version that is not one', () => {
    expect(() => shown('latest')).toThrow('not a version: "latest"');
  });
});
