// What the host's end-to-end tests and its bench share, in the setting ./run makes: calls to
// the WebKitWebDriver it started and to the simulator's control interface, a driven host window
// and signing in through it.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const HOST = process.env.KELVOR_HOST_BIN;
const DRIVER = `http://127.0.0.1:${process.env.KELVOR_DRIVER_PORT}`;
const CONTROL = process.env.KELVOR_CONTROL_URL;
// Read at every call: a simulator started again has a new token.
const controlToken = () => readFileSync(process.env.KELVOR_CONTROL_TOKEN_FILE, 'utf8').trim();

// Every process ./run starts, and every one they start (a host started again included), carries
// this run's folder in its environment; another run's, or another user's, does not.
const RUN_MARK = process.env.KELVOR_E2E_TMP ? `KELVOR_E2E_TMP=${process.env.KELVOR_E2E_TMP}` : undefined;

/**
 * The ids of this run's running processes of a program. One that has ended stays listed as a
 * zombie until the driver that started it reaps it, which a busy driver may put off for many
 * seconds: it counts as gone.
 */
export function runningPids(name) {
  const listed = spawnSync('pgrep', ['-x', name], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  return listed.map(Number).filter((pid) => {
    try {
      // The state follows the parenthesised name, which may itself hold spaces.
      if (readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop()[0] === 'Z') return false;
      return !RUN_MARK || readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(RUN_MARK);
    } catch {
      return false;
    }
  });
}
export const hostPids = () => runningPids('kelvor-manager');

/** One WebDriver command, to the driver ./run started unless another is named; answers its value. */
export async function wd(method, path, body, driver = DRIVER) {
  const reply = await fetch(`${driver}${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await reply.json();
  if (!reply.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** One call of the simulator's control interface; answers its JSON. */
export async function control(path, body) {
  const reply = await fetch(`${CONTROL}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${controlToken()}` },
    body: JSON.stringify(body),
  });
  return reply.json();
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until `check` holds (a throw counts as not yet), at most `ms`. */
export async function until(check, what = 'condition', ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

/** A free TCP port on the loopback address. */
export const freePort = () =>
  Number(
    spawnSync('python3', ['-c', 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'])
      .stdout.toString()
      .trim(),
  );

/**
 * The environment of a user of a test's own, under this run's folder: nothing of the other host
 * tests' profile is shared. The display, the session bus and the keyring are this run's.
 */
export function freshUser(name) {
  const root = join(process.env.KELVOR_E2E_TMP, name);
  return {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY ?? '',
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    GNOME_KEYRING_CONTROL: process.env.GNOME_KEYRING_CONTROL ?? '',
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'run'),
  };
}

/**
 * One WebDriver session on a host window: a fresh one that the driver starts (ending the session
 * ends the host), or one on a program already running that a driver of its own attaches to.
 */
export class Session {
  /** `binary` may be the host under another name (a link), so that it is told apart from others. */
  static async start(binary = HOST) {
    const value = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    return new Session(value.sessionId).ready();
  }
  /** Through the driver at `driver` (http://host:port), attached to a program's inspector. */
  static async attach(driver) {
    let value;
    const waiting = new Session('', driver, 30000);
    await waiting.until(async () => {
      value = await wd('POST', '/session', { capabilities: { alwaysMatch: {} } }, driver);
      return true;
    }, 'the driver to attach');
    return new Session(value.sessionId, driver, 30000).ready();
  }
  constructor(id, driver = DRIVER, patience = 15000) {
    this.base = `/session/${id}`;
    this.driver = driver;
    this.patience = patience;
  }
  async ready() {
    await this.until(() => this.run('return document.readyState === "complete" && !!document.querySelector("#root *")'));
    return this;
  }
  wd(method, path, body) {
    return wd(method, path, body, this.driver);
  }
  run(script, ...args) {
    return this.wd('POST', `${this.base}/execute/sync`, { script, args });
  }
  // Runs an async function body; its resolved value (or failure text) comes back.
  call(body, ...args) {
    return this.wd('POST', `${this.base}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
          .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`,
      args,
    });
  }
  until(check, what = 'condition', ms = this.patience) {
    return until(check, what, ms);
  }
  /** The element, once it is there: a tool page's code may still be loading. */
  async find(xpath, what = xpath) {
    await this.until(async () => (await this.wd('POST', `${this.base}/elements`, { using: 'xpath', value: xpath })).length, what);
    return Object.values(await this.wd('POST', `${this.base}/element`, { using: 'xpath', value: xpath }))[0];
  }
  field(label) {
    return this.find(`//input[@id=//label[normalize-space(.)='${label}']/@for] | //label[normalize-space(.)='${label}']//input`, label);
  }
  async type(label, text) {
    await this.wd('POST', `${this.base}/element/${await this.field(label)}/value`, { text });
  }
  async click(xpath) {
    await this.wd('POST', `${this.base}/element/${await this.find(xpath)}/click`, {});
  }
  async heading(text) {
    await this.until(
      () => this.run(`return [...document.querySelectorAll('h1,h2')].some((h) => h.textContent.trim() === arguments[0])`, text),
      `the heading ${text}`,
    );
  }
  // Closing the session closes the window, which ends the host; the driver may report the
  // window gone before it answers.
  async end() {
    await this.wd('DELETE', this.base).catch(() => {});
    await this.until(() => hostPids().length === 0, 'the host to exit');
  }
}

export async function signIn(s, account, { remember = false, expectCode = true } = {}) {
  await s.heading('Log into your staff account');
  await s.type('Nickname', account.name);
  await s.type('Password', account.password);
  if (remember) await s.click(`//label[contains(normalize-space(.), 'Remember this device')]`);
  await s.click(`//button[normalize-space(.)='Log in']`);
  if (expectCode) {
    // A code is good once; the tests sign one account in more often than codes change.
    await control('/control/forget-codes', {});
    const { code } = await control('/control/code', { name: account.name });
    await s.type('Authentication code', code);
    await s.click(`//button[normalize-space(.)='Log in']`);
  }
  await s.heading('Main');
}
