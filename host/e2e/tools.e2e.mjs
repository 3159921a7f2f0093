// The staff tools inside the real host: Online Now through the HTTP bridge, the teleport
// command on the system clipboard. Started by ./run, like host.e2e.mjs.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostPids, wd } from './harness.mjs';

const HOST = process.env.KELVOR_HOST_BIN;
const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let base;
const run = (script, ...args) => wd('POST', `${base}/execute/sync`, { script, args });

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

async function element(xpath) {
  const found = await until(async () => (await wd('POST', `${base}/elements`, { using: 'xpath', value: xpath }))[0], xpath);
  return Object.values(found)[0];
}
const click = async (xpath) => wd('POST', `${base}/element/${await element(xpath)}/click`, {});
const type = async (id, text) => wd('POST', `${base}/element/${await element(`//input[@id='${id}']`)}/value`, { text });
const labelFor = (label) =>
  `//input[@id=//label[normalize-space(.)='${label}']/@for] | //label[normalize-space(.)='${label}']//input`;

/** What the X clipboard holds now, as another program reads it. */
function clipboard() {
  const read = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  return read.status === 0 ? read.stdout : undefined;
}

before(async () => {
  const value = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: HOST, args: ['--automation'] } } },
  });
  base = `/session/${value.sessionId}`;
  await until(() => run('return document.readyState === "complete" && !!document.querySelector("#root *")'), 'the page');
  const account = ACCOUNTS.find((a) => !a.twoStep && a.rank !== 'player');
  await wd('POST', `${base}/element/${await element(labelFor('Nickname'))}/value`, { text: account.name });
  await wd('POST', `${base}/element/${await element(labelFor('Password'))}/value`, { text: account.password });
  await click(`//button[normalize-space(.)='Log in']`);
  await until(() => run(`return [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === 'Main')`), 'Main');
  // A fresh profile is welcomed with the release notes; Escape puts them away.
  await until(() => run(`return !!document.querySelector('[role=dialog]')`), 'the notes', 5000).catch(() => {});
  await until(async () => {
    await run(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))`);
    return run(`return !document.querySelector('[role=dialog]')`);
  }, 'no dialog');
});

after(async () => {
  if (base) await wd('DELETE', base).catch(() => {});
  await until(() => hostPids().length === 0, 'the host to exit').catch(() => {});
});

test('Online Now loads through the HTTP bridge with heads and badges', async () => {
  await click(`//nav[@aria-label='Tools']//button[normalize-space(.)='Online Now']`);
  const rows = await until(() => run(`return document.querySelectorAll('.online-table tbody tr:not(.row-gap)').length`), 'the rows');
  assert.ok(rows > 0);
  // Every row has its head picture, fetched through the HTTP bridge (so shown from a data:
  // address, not fetched by the web view itself): none fell back to its letter.
  await until(
    () => run(`const heads = [...document.querySelectorAll('.online-table tbody tr img.player-head')];
      return heads.length === arguments[0] && heads.every((h) => h.complete && h.naturalWidth > 0 && h.src.startsWith('data:image/png;base64,'))`, rows),
    'every head loaded',
  );
  assert.equal(await run(`return document.querySelectorAll('.online-table tbody tr .player-letter').length`), 0);
  assert.ok(await run(`return !!document.querySelector('.online-table tbody tr img.rank-badge')`), 'a rank badge');
  assert.match(await run(`return document.querySelector('.count-line').textContent`), /^\d+ players? online/);
});

test('the copy button writes the teleport command to the system clipboard', async () => {
  const button = `(//button[@aria-label='Copy the teleport command'])[1]`;
  const command = await run(`return document.querySelector('.online-table [aria-label="Copy the teleport command"]').title`);
  assert.match(command, /^\/(execute in minecraft:\w+ run )?tp @s /);
  await click(button);
  await until(() => run(`return document.querySelector('.online-table .copy-tp').textContent === 'Copied'`), 'Copied');
  assert.equal(clipboard(), command);
});

test('the picker and the activity log work inside the host', async () => {
  await click(`//nav[@aria-label='Tools']//button[normalize-space(.)='Player Data']`);
  await until(() => run(`return document.activeElement?.id === 'player-search'`), 'the focused search');
  await until(() => run(`return document.querySelectorAll('[role=option]').length > 0`), 'the list');
  await type('player-search', '\uE007'); // Enter opens the first row
  await until(() => run(`return document.querySelectorAll('.events-table tbody tr').length > 0`), 'the events');
  assert.match(await run(`return document.querySelector('.facts').textContent`), /Registered.*Last login.*Events/);
});

/** Types into the system's save dialog, as the staff member would: a full path, then Enter. */
async function answerSaveDialog(path) {
  const found = await until(() => {
    const search = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Save as$'], { encoding: 'utf8' });
    return search.status === 0 && search.stdout.trim().split('\n')[0];
  }, 'the save dialog');
  spawnSync('xdotool', ['windowactivate', '--sync', found]);
  await sleep(500);
  spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  spawnSync('xdotool', ['type', '--delay', '20', path]);
  spawnSync('xdotool', ['key', 'Return']);
}

test('export writes the events through the save dialog', async () => {
  const total = Number((await run(`return document.querySelectorAll('.facts dd')[2].textContent`)).replace(/,/g, ''));
  assert.ok(total > 0);
  const target = join(mkdtempSync(join(tmpdir(), 'kelvor-export-')), 'events.json');
  await click(`//button[normalize-space(.)='Export JSON']`);
  await answerSaveDialog(target);
  await until(() => existsSync(target), 'the file');
  const events = JSON.parse(readFileSync(target, 'utf8'));
  assert.equal(events.length, total);
  const first = await run(`return document.querySelector('.events-table tbody tr td:nth-child(3)').textContent`);
  assert.equal(events[0].kind, first);
  await until(
    () => run(`return [...document.querySelectorAll('.export-progress')].some((p) => p.textContent.startsWith('Exported'))`),
    'the line that says it is saved',
  );
});
