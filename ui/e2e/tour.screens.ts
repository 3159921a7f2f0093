// The screen tour: every screen and dialog, in both themes at the largest usual and the smallest
// window, saved under build/screens/ for review. It checks only what it needs to get from one
// screen to the next; the e2e tests are where behaviour is asserted.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page, Request } from '@playwright/test';
import {
  type DemoAccount,
  expect,
  expectShell,
  HEARTBEAT_MS,
  openApp,
  type Simulator,
  stepUntil,
  test,
} from './fixtures';

const OUT = process.env.KELVOR_SCREENS_DIR ?? fileURLToPath(new URL('../../build/screens/browser', import.meta.url));

const SIZES = [
  { width: 1280, height: 800 },
  { width: 900, height: 600 },
] as const;

// The brand panel becomes a band at 860 px and below; the host never gets that narrow, a browser can.
const NARROW = { width: 820, height: 600 };

test.use({ whatsNewSeen: false, contextOptions: { reducedMotion: 'reduce' } });

const slug = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');

function camera(page: Page, dir: string) {
  mkdirSync(dir, { recursive: true });
  let n = 0;
  return async (name: string) => {
    // Pictures of the final look: the typeface in place and no request still drawing a spinner.
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await expect(page.locator('.spin:not(.page-area .spin)'))
      .toHaveCount(0, { timeout: 3_000 })
      .catch(() => {});
    // Player heads come through the simulator's route and may still be on their way.
    await page
      .waitForFunction(() => Array.from(document.images).every((image) => image.complete), undefined, {
        timeout: 3_000,
      })
      .catch(() => {});
    n += 1;
    await page.screenshot({ path: join(dir, `${String(n).padStart(2, '0')}-${name}.png`) });
  };
}

async function fill(page: Page, account: DemoAccount, password = account.password) {
  await page.getByLabel('Nickname').fill(account.name);
  await page.getByLabel('Password').fill(password);
}

const logIn = (page: Page) => page.getByRole('button', { name: 'Log in' }).click();

/** A code that is certainly not the current one. */
async function wrongCode(sim: Simulator, name: string) {
  return (await sim.code(name)) === '000000' ? '111111' : '000000';
}

/** Signs in whatever the account needs; the code field shows only when the service asks. */
async function signInAs(page: Page, sim: Simulator, account: DemoAccount) {
  await fill(page, account);
  await logIn(page);
  const code = page.getByLabel('Authentication code');
  const main = page.getByRole('heading', { name: 'Main', exact: true });
  await expect(code.or(main).first()).toBeVisible();
  if (await code.isVisible()) {
    await code.fill(await sim.code(account.name));
    await logIn(page);
  }
  await expectShell(page);
}

/** Main, then every tool the rank has, taken from the sidebar, which draws the catalogue. */
async function tourTools(page: Page, shot: (name: string) => Promise<void>, rank: string) {
  const open = new Set<Request>();
  page.on('request', (request) => open.add(request));
  page.on('requestfinished', (request) => open.delete(request));
  page.on('requestfailed', (request) => open.delete(request));
  await shot(`main-${rank}`);
  const sidebar = page.getByRole('navigation', { name: 'Tools' });
  const titles = (await sidebar.getByRole('button').allInnerTexts()).map((t) => t.trim()).filter((t) => t !== 'Main');
  for (const title of titles) {
    await sidebar.getByRole('button', { name: title, exact: true }).click();
    await expect(page.getByRole('navigation', { name: 'Where you are' }).getByRole('button').last()).toHaveText(title);
    // Lets a page's first load and its first timer tick happen before the picture.
    await page.clock.runFor(1_000);
    // ...and its code and replies arrive, in real time however the clock is moved: quiet twice,
    // a moment apart, since a page's code asks for its data only once it has loaded.
    await expect
      .poll(
        async () => {
          const before = open.size;
          await page.waitForTimeout(300);
          return before + open.size;
        },
        { timeout: 10_000 },
      )
      .toBe(0)
      .catch(() => {});
    await shot(`${rank}-${slug(title)}`);
  }
  await sidebar.getByRole('button', { name: 'Main', exact: true }).click();
}

/**
 * The states a reviewer needs beyond a page's first look: a log with its events and a filter, a
 * drawn map, a filled announcement beside its preview and its confirmation, a pass's
 * confirmation, and the shortcuts list. Each is taken only when the rank has the tool.
 */
async function tourDetails(page: Page, shot: (name: string) => Promise<void>) {
  const sidebar = page.getByRole('navigation', { name: 'Tools' });
  const open = async (title: string) => {
    const button = sidebar.getByRole('button', { name: title, exact: true });
    if ((await button.count()) === 0) return false;
    await button.click();
    await expect(page.getByRole('navigation', { name: 'Where you are' }).getByRole('button').last()).toHaveText(title);
    return true;
  };
  const loaded = () => expect(page.getByText('Loading…')).toHaveCount(0);

  if (await open('Player Data')) {
    await page.clock.runFor(1_000);
    await page.getByRole('option').first().click();
    await expect(page.getByRole('navigation', { name: 'Where you are' }).getByRole('button')).toHaveCount(3);
    // The load starts once the page is drawn, so "Loading…" may not be there yet: wait for the events.
    await expect(page.getByRole('table')).toBeVisible();
    await loaded();
    await shot('log');
    await page.getByLabel('Search the logs').fill('World');
    await page.clock.runFor(1_000);
    await loaded();
    await shot('log-filtered');
  }

  if (await open('Map')) {
    await page.getByRole('button', { name: 'Draw' }).click();
    await stepUntil(page, () => page.getByRole('img', { name: /^Map of / }).isVisible());
    await shot('map-drawn');
  }

  if (await open('Announcements')) {
    await page.getByLabel('Message', { exact: true }).fill('The server restarts in 5 minutes. Finish what you build.');
    await page.getByLabel('Title on the screen', { exact: true }).check();
    await shot('announce-title-empty');
    await page.getByLabel('Title', { exact: true }).fill('Restart');
    await page.getByLabel('Subtitle (optional)').fill('in five minutes');
    await page.getByLabel('Boss bar', { exact: true }).check();
    await page.getByLabel('Text', { exact: true }).fill('Restart in 5 minutes');
    await shot('announce-filled');
    // In a narrow window the preview stands under the form.
    await page.getByRole('figure', { name: 'Preview in the game' }).scrollIntoViewIfNeeded();
    await shot('announce-preview');
    await page.getByRole('button', { name: 'Send to all players' }).click();
    await shot('announce-confirm');
    // Sent: the job's outcome, the emptied form and preview, and the history table.
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const said = page.getByRole('status').filter({ hasText: 'was said' });
    await stepUntil(page, () => said.isVisible());
    await page.clock.runFor(1_000);
    await shot('announce-sent');
    await page.getByRole('heading', { name: 'Sent lately' }).scrollIntoViewIfNeeded();
    await shot('announce-history');
  }

  if (await open('Player Pass Reset')) {
    await page.getByLabel('Player nickname').fill('Steve_1');
    await page.getByRole('button', { name: 'Give a pass' }).click();
    await shot('pass-reset-confirm');
    await page.getByRole('button', { name: 'Cancel' }).click();
  }

  if (await open('Reset Progress')) {
    // The date left empty, so its example shows.
    await page.getByLabel('Atomic password').fill('not the password');
    await page.getByLabel('Confirmation phrase').fill('RESET ALL PROGRESS');
    await shot('reset-progress-filled');
  }

  await sidebar.getByRole('button', { name: 'Main', exact: true }).click();
  await page.keyboard.press('?');
  await expect(page.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeVisible();
  await shot('shortcuts');
  await page.keyboard.press('Escape');
}

for (const theme of ['dark', 'light'] as const) {
  for (const size of SIZES) {
    test(`${theme} ${size.width}x${size.height}`, async ({ page, sim }) => {
      await page.addInitScript((value) => {
        if (localStorage.getItem('kelvor-manager.theme') === null) localStorage.setItem('kelvor-manager.theme', value);
      }, theme);
      await page.setViewportSize(size);
      const shot = camera(page, join(OUT, `${theme}-${size.width}x${size.height}`));
      const staff = sim.accounts.filter((a) => a.rank !== 'player' && a.name !== 'DemoNoCode');
      const notStaff = sim.accounts.find((a) => a.rank === 'player');
      const twoStep = staff.find((a) => a.twoStep);
      if (!twoStep) throw new Error('the simulator has no two-step demo account');

      // Sign-in: empty, refused, asking for the code, a wrong code.
      await openApp(page);
      await shot('sign-in');
      await page.setViewportSize(NARROW);
      await shot('sign-in-narrow');
      await page.setViewportSize(size);
      if (notStaff) {
        await fill(page, notStaff);
        await logIn(page);
        await expect(page.getByRole('alert')).toBeVisible();
        await shot('sign-in-not-staff');
        await page.reload();
      }
      await fill(page, twoStep);
      await logIn(page);
      await expect(page.getByLabel('Authentication code')).toBeFocused();
      await shot('sign-in-code');
      await page.getByLabel('Authentication code').fill(await wrongCode(sim, twoStep.name));
      await logIn(page);
      await expect(page.getByRole('alert')).toBeVisible();
      await shot('sign-in-code-error');

      // First sign-in on this installation: the welcome, then the shell with a remembered device.
      await page.getByLabel('Authentication code').fill(await sim.code(twoStep.name));
      await page.getByLabel('Remember this device for 14 days').check();
      await logIn(page);
      const welcome = page.getByRole('dialog');
      await expect(welcome).toBeVisible();
      await shot('whats-new-welcome');
      await welcome.getByRole('button', { name: 'Close' }).click();
      await tourTools(page, shot, twoStep.rank);
      await tourDetails(page, shot);

      // The connection lost: the dialog and the status bar's warning.
      await sim.control('/control/fault', { endpoint: 'heartbeat', drop: true });
      await page.clock.runFor(HEARTBEAT_MS);
      await expect(page.getByRole('alertdialog')).toBeVisible();
      await shot('connection-lost');
      await sim.control('/control/fault', { endpoint: 'heartbeat', clear: true });
      await page.getByRole('alertdialog').getByRole('button', { name: 'Sign in again' }).click();
      await expect(page.getByLabel('Nickname')).toBeVisible();

      // Every other rank; the first of them after an update from the oldest release.
      await page.evaluate(() => localStorage.setItem('kelvor-manager.last-seen-version', '0.1.0'));
      let first = true;
      for (const account of staff.filter((a) => a !== twoStep)) {
        await page.reload();
        await signInAs(page, sim, account);
        if (first) {
          await expect(page.getByRole('dialog')).toBeVisible();
          await shot('whats-new-updated');
          await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
          first = false;
        }
        await tourTools(page, shot, account.rank);
        await page.getByRole('button', { name: 'Log out' }).click();
        await expect(page.getByLabel('Nickname')).toBeVisible();
      }

      // The service ends a session: the notice; then its tallest form, notice, code and error.
      const other = staff.find((a) => a.twoStep && a !== twoStep) ?? twoStep;
      await page.reload();
      await signInAs(page, sim, other);
      await sim.control('/control/end-sessions', { name: other.name });
      await page.clock.runFor(HEARTBEAT_MS);
      await expect(page.getByRole('status').filter({ hasText: 'Signed out' })).toBeVisible();
      await shot('sign-in-signed-out');
      await sim.control('/control/clear-rate-limits');
      await fill(page, other, 'not the password');
      await logIn(page);
      await expect(page.getByRole('alert')).toBeVisible();
      await shot('sign-in-signed-out-error');
      if (other.twoStep && other !== twoStep) {
        await fill(page, other);
        await logIn(page);
        await expect(page.getByLabel('Authentication code')).toBeFocused();
        await page.getByLabel('Authentication code').fill(await wrongCode(sim, other.name));
        await logIn(page);
        await expect(page.getByRole('alert')).toContainText('That code');
        await shot('sign-in-tallest');
      }
    });
  }
}
