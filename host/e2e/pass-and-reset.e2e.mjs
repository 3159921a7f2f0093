// Player Pass Reset and Reset Progress inside the real host: a pass and a reset order through
// the HTTP bridge, the Refresh keys without a reload, and Warsaw times as WebKitGTK writes them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { control, Session, wd } from './harness.mjs';

const ACCOUNTS = JSON.parse(process.env.KELVOR_DEMO_ACCOUNTS);
const RESET = JSON.parse(process.env.KELVOR_DEMO_RESET);
const ui = new URL('../../ui/', import.meta.url);
const creator = ACCOUNTS.find((a) => a.name === 'DemoCreator');
let session;

before(async () => {
  session = await Session.start();
  // An earlier file may have remembered this device for the Creator: the code is asked or not.
  await session.heading('Log into your staff account');
  await session.type('Nickname', creator.name);
  await session.type('Password', creator.password);
  await session.click(button('Log in'));
  await session.until(
    () => session.run(`return !!document.querySelector('.shell') || [...document.querySelectorAll('label')].some((l) => l.textContent.trim() === 'Authentication code')`),
    'the code field or the shell',
  );
  if (!(await session.run(`return !!document.querySelector('.shell')`))) {
    await control('/control/forget-codes', {});  // a code is good once; earlier tests used some
    const { code } = await control('/control/code', { name: creator.name });
    await session.type('Authentication code', code);
    await session.click(button('Log in'));
  }
  await session.heading('Main');
  // "What's new" greets a fresh profile; it is not what these tests are about.
  if (await session.run(`return !!document.querySelector('[aria-modal="true"]')`)) await session.click(button('Close'));
  await session.until(async () => !(await session.run(`return !!document.querySelector('[aria-modal="true"]')`)), 'the dialog to close');
});
after(async () => {
  await session?.end().catch(() => {});
});

const text = () => session.run('return document.querySelector("main").innerText');
const untilText = (wanted) => session.until(async () => (await text()).includes(wanted), `"${wanted}"`);
const button = (name) => `//button[normalize-space(.)='${name}' or @aria-label='${name}']`;

/** Presses keys together through the window's real input, as a person would. */
async function press(...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  await wd('POST', `${session.base}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
  await wd('DELETE', `${session.base}/actions`);
}
const CONTROL = '\uE009';
const F5 = '\uE035';

test('warsawTime writes in WebKitGTK what it writes in Node and Chromium', async () => {
  const ts = createRequire(ui)('typescript');
  const source = readFileSync(new URL('tools/reset-progress/reset-order.ts', ui), 'utf8');
  const script = ts
    .transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } })
    .outputText.replace(/^export /gm, '');
  const cases = JSON.parse(readFileSync(new URL('tools/reset-progress/warsaw-cases.json', ui), 'utf8'));
  const texts = await session.run(`${script}\nreturn arguments[0].map(warsawTime);`, cases.map((c) => Date.parse(c.utc)));
  assert.deepEqual(texts, cases.map((c) => c.text));
});

test('a pass is given inside the host', async () => {
  await session.click(button('Player Pass Reset'));
  await session.heading('Player Pass Reset');
  await session.type('Player nickname', 'demoplayer');
  await session.click(button('Give a pass'));
  await untilText('Give demoplayer a pass?');
  await session.click(button('Confirm'));
  await untilText('Pass given to DemoPlayer');
  assert.match(await text(), /type \/register until \d\d:\d\d\. Tell them/);
});

test('a reset order is placed inside the host, and Ctrl+R and F5 refresh its list without a reload', async () => {
  await session.click(button('Reset Progress'));
  await session.heading('Reset Progress');
  const when = new Date(Date.now() + 2 * 24 * 3600_000).toISOString().slice(0, 10);
  await session.type('Atomic password', RESET.atomicPassword);
  await session.type('Date and time of the reset (Warsaw time)', `${when}T12:00`);
  await session.type('Confirmation phrase', RESET.phrase);
  const { code } = await control('/control/code', { reset: true });
  await session.type('One-time code (6 digits)', code);
  await session.click(button('Place the reset order'));
  await untilText('Order #1 is placed');
  await untilText('Pending');

  // A reload would start the page anew and sign out; this mark would go with it.
  await session.run('window.__notReloaded = true');
  await control('/control/reset-order', { id: 1, status: 'running' });
  await press(CONTROL, 'r');
  await untilText('Running');
  await control('/control/reset-order', { id: 1, status: 'done' });
  // The session lets one refresh through per 1500 ms: F5 is pressed until one gets through.
  await session.until(async () => {
    await press(F5);
    return (await text()).includes('No open orders.');
  }, 'F5 to refresh the list');
  assert.equal(await session.run('return window.__notReloaded === true'), true, 'the page was not reloaded');
  assert.ok((await text()).includes('Order #1 is placed'), 'the page kept its state');
});
