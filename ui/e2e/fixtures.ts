// The simulated staff service for each test: started on a free port with a data folder of its
// own, stopped and removed afterwards. The page reaches it at the compiled-in service URL.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import { test as base, expect, type Page, type Request } from '@playwright/test';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const build = process.env.KELVOR_BUILD_DIR ?? join(repo, 'build/dev');
const simulatorExe = process.env.KELVOR_SIMULATOR ?? join(build, 'simulator/simulator');

/** The origin the interface was built to call; it is also where the page is opened. */
export const SERVICE_URL: string = (
  JSON.parse(readFileSync(join(build, 'generated/ui-config.json'), 'utf8')) as { serviceUrl: string }
).serviceUrl.replace(/\/+$/, '');

export interface DemoAccount {
  name: string;
  rank: string;
  password: string;
  twoStep: boolean;
}

/** What Reset Progress asks for besides the one-time code. */
export interface ResetSecrets {
  phrase: string;
  atomicPassword: string;
}

export interface Simulator {
  url: string;
  accounts: DemoAccount[];
  reset: ResetSecrets;
  account(name: string): DemoAccount;
  /** Calls the loopback control interface and returns its JSON answer. */
  control(path: string, body?: object): Promise<Record<string, unknown>>;
  /** The current sign-in code of a two-step account. */
  code(name: string): Promise<string>;
}

interface Ready {
  url: string;
  controlUrl: string;
  controlTokenFile: string;
}

async function startSimulator(
  dataDir: string,
  extraArgs: string[],
): Promise<{ process: ChildProcess; ready: Ready; accounts: DemoAccount[]; reset: ResetSecrets }> {
  const child = spawn(
    simulatorExe,
    // The feeds must name the service as the page knows it, not this test's port.
    [
      '--data',
      dataDir,
      '--port',
      '0',
      '--public-url',
      SERVICE_URL,
      '--players',
      '60',
      '--events',
      '3000',
      ...extraArgs,
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  // Its output holds the demo passwords: read it, never pass it on.
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const lines = createInterface({ input: child.stdout });
  let accounts: DemoAccount[] = [];
  let reset: ResetSecrets = { phrase: '', atomicPassword: '' };
  const ready = await new Promise<Ready>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the simulator did not get ready in 30 s')), 30_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the simulator ended with ${code}: ${stderr.trim()}`));
    });
    lines.on('line', (line) => {
      if (line.startsWith('KELVOR_DEMO_JSON ')) {
        const demo = JSON.parse(line.slice('KELVOR_DEMO_JSON '.length)) as {
          accounts: DemoAccount[];
          reset: ResetSecrets;
        };
        accounts = demo.accounts;
        reset = { phrase: demo.reset.phrase, atomicPassword: demo.reset.atomicPassword };
      } else if (line.startsWith('KELVOR_READY ')) {
        clearTimeout(timer);
        resolve(JSON.parse(line.slice('KELVOR_READY '.length)) as Ready);
      }
    });
  });
  lines.on('line', () => {}); // keep draining
  return { process: child, ready, accounts, reset };
}

interface Fixtures {
  sim: Simulator;
  /** Marks "What's new" as seen before the page loads; a test about the dialog turns it off. */
  whatsNewSeen: boolean;
  /** More command-line options for the simulator, as a smaller phrase-search cap. */
  simulatorArgs: string[];
}

export const test = base.extend<Fixtures>({
  whatsNewSeen: [true, { option: true }],
  simulatorArgs: [[], { option: true }],

  sim: async ({ simulatorArgs }, use) => {
    const dataDir = mkdtempSync(join(tmpdir(), 'kelvor-e2e-'));
    const { process: child, ready, accounts, reset } = await startSimulator(dataDir, simulatorArgs);
    const token = readFileSync(ready.controlTokenFile, 'utf8').trim();
    const control = async (path: string, body: object = {}) => {
      const reply = await fetch(`${ready.controlUrl}${path}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
      });
      const answer = (await reply.json()) as Record<string, unknown>;
      if (!reply.ok) throw new Error(`control ${path} answered ${reply.status} ${JSON.stringify(answer)}`);
      return answer;
    };
    const sim: Simulator = {
      url: ready.url.replace(/\/+$/, ''),
      accounts,
      reset,
      account(name) {
        const found = accounts.find((a) => a.name === name);
        if (!found) throw new Error(`no demo account ${name}`);
        return found;
      },
      control,
      async code(name) {
        // A code is good once; a test may sign one account in more often than codes change.
        await control('/control/forget-codes');
        const { code } = await control('/control/code', { name });
        if (typeof code !== 'string') throw new Error(`${name} has no sign-in code`);
        return code;
      },
    };
    try {
      await use(sim);
    } finally {
      // A polite stop first; it can wait seconds for idle keep-alive connections, and the data
      // folder goes anyway, so it does not get long.
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 300))]);
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await ended;
      }
      rmSync(dataDir, { recursive: true, force: true });
    }
  },

  page: async ({ page, sim, whatsNewSeen }, use) => {
    // Everything under the service URL is carried to this test's simulator, so the page and
    // the service share one origin, as with the simulator on its usual port.
    await page.context().route(
      (url) => url.origin === SERVICE_URL,
      async (route) => {
        const url = sim.url + route.request().url().slice(SERVICE_URL.length);
        try {
          const response = await route.fetch({ url, maxRedirects: 0 });
          await route.fulfill({ response });
        } catch {
          await route.abort('connectionfailed').catch(() => {});
        }
      },
    );
    if (whatsNewSeen) {
      await page.addInitScript(() => {
        if (localStorage.getItem('kelvor-manager.last-seen-version') === null) {
          localStorage.setItem('kelvor-manager.last-seen-version', '0.3.0');
        }
      });
    }
    // Heartbeats and spinners run on this clock; tests move it on instead of waiting.
    await page.clock.install();
    await use(page);
  },
});

export { expect };

export const HEARTBEAT_MS = 20_000;

export async function openApp(page: Page): Promise<void> {
  await page.goto(`${SERVICE_URL}/`);
  await expect(page.getByRole('heading', { name: 'Log into your staff account' })).toBeVisible();
}

export interface SignIn {
  /** A code to type, or 'ask' for the simulator's current one. */
  code?: string;
  remember?: boolean;
}

/** Fills the form; with `code: 'ask'` it expects the code field and fills the current code. */
export async function signIn(page: Page, sim: Simulator, name: string, options: SignIn = {}): Promise<void> {
  await page.getByLabel('Nickname').fill(name);
  await page.getByLabel('Password').fill(sim.account(name).password);
  if (options.remember) await page.getByLabel('Remember this device for 14 days').check();
  await page.getByRole('button', { name: 'Log in' }).click();
  if (options.code !== undefined) {
    const field = page.getByLabel('Authentication code');
    await expect(field).toBeFocused();
    await field.fill(options.code === 'ask' ? await sim.code(name) : options.code);
    await page.getByRole('button', { name: 'Log in' }).click();
  }
}

export async function expectShell(page: Page): Promise<void> {
  await expect(page.getByRole('heading', { name: 'Main', exact: true })).toBeVisible();
}

/** Opens the app and signs in, ending on the Main page. */
export async function openSignedIn(page: Page, sim: Simulator, name: string, options: SignIn = {}): Promise<void> {
  await openApp(page);
  await signIn(page, sim, name, options);
  await expectShell(page);
}

/** Starts the page in the given theme. */
export async function useTheme(page: Page, theme: 'dark' | 'light'): Promise<void> {
  await page.addInitScript((value) => localStorage.setItem('kelvor-manager.theme', value), theme);
}

/** The axe findings that block someone: serious and critical, one line each. */
export async function seriousViolations(page: Page): Promise<string[]> {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
}

/** Moves the fake clock on in small steps until `done`, for at most 15 s of real time. */
export async function stepUntil(page: Page, done: () => Promise<boolean> | boolean): Promise<void> {
  const deadline = Date.now() + 15_000;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error('stepped the clock for 15 s without getting there');
    await page.clock.runFor(100);
  }
}

/**
 * Counts the service calls the page has sent and not yet had answered. A test that moves the
 * fake clock on by many seconds waits for this to reach 0 first: otherwise a call still on its
 * way in real time (a heartbeat, say) meets its 15 s time-out in fake time.
 */
export function callsInFlight(page: Page): () => number {
  // Only the calls sent since this began: one already on its way is not counted either way.
  const open = new Set<Request>();
  const done = (request: Request) => open.delete(request);
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.startsWith('/api/')) open.add(request);
  });
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return () => open.size;
}

/**
 * Stops the page's clock where it is: from here on only the test moves it. An installed clock
 * otherwise also runs on in real time, which a slow machine adds to every step a test takes.
 */
export async function pauseClock(page: Page): Promise<void> {
  // A little ahead of the page's time, which keeps running until the pause lands.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

/**
 * Moves the fake clock on by `ms` a second at a time, letting every service call in flight be
 * answered before each step, so that no call meets its time-out only because the clock ran
 * ahead of the network.
 */
export async function runClockCalmly(page: Page, inFlight: () => number, ms: number): Promise<void> {
  for (let left = ms; left > 0; left -= 1000) {
    await expect.poll(inFlight).toBe(0);
    await page.clock.runFor(Math.min(1000, left));
  }
}
