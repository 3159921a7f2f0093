import type { Page } from '@playwright/test';
import { expect, expectShell, HEARTBEAT_MS, openApp, openSignedIn, signIn, test } from './fixtures';

const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');
const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Tools' });

test.describe('shell', () => {
  test('the trail: a card opens Main / tool, the crumbs and sidebar go back, Refresh holds its spinner', async ({
    page,
    sim,
  }) => {
    await openSignedIn(page, sim, 'DemoNoCode');
    await expect(sidebar(page).getByRole('button')).toHaveText([
      'Main',
      'Online Now',
      'Player Data',
      'Map',
      'Announcements',
      'Player Pass Reset',
    ]);
    // No remembered device: the foot holds the name and the rank only.
    await expect(page.getByText(/Device remembered/)).toHaveCount(0);

    await page
      .getByRole('main')
      .getByRole('button', { name: /Player Data/ })
      .click();
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data']);
    await expect(crumbs(page).last()).toBeDisabled();
    await expect(sidebar(page).getByRole('button', { name: 'Player Data' })).toHaveAttribute('aria-current', 'page');

    await sidebar(page).getByRole('button', { name: 'Map' }).click();
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
    await crumbs(page).first().click();
    await expect(crumbs(page)).toHaveText(['Main']);
    await expectShell(page);

    const refresh = page.getByRole('button', { name: 'Refresh' });
    await refresh.click();
    await expect(refresh).toBeDisabled();
    await page.clock.runFor(1000);
    await expect(refresh).toBeEnabled();
  });

  test('a lost connection brings the dialog and the warning; Refresh closes it when the service is back', async ({
    page,
    sim,
  }) => {
    await openSignedIn(page, sim, 'DemoNoCode');

    await sim.control('/control/fault', { endpoint: 'heartbeat', drop: true });
    await page.clock.runFor(HEARTBEAT_MS);
    const dialog = page.getByRole('alertdialog', { name: 'Connection to the server lost' });
    await expect(dialog).toBeVisible();
    await expect(page.getByRole('contentinfo')).toContainText('Connection to server lost');
    await expect(dialog.getByRole('button', { name: 'Refresh' })).toBeFocused();

    // Still unreachable: the dialog stays.
    await dialog.getByRole('button', { name: 'Refresh' }).click();
    await expect(dialog.getByRole('button', { name: 'Refresh' })).toBeEnabled();
    await expect(dialog).toBeVisible();

    await sim.control('/control/fault', { endpoint: 'heartbeat', clear: true });
    await dialog.getByRole('button', { name: 'Refresh' }).click();
    await expect(dialog).toHaveCount(0);
    await expect(page.getByRole('contentinfo')).toContainText('Connected to server');
  });

  test('a heartbeat that takes a capability away removes the tool but leaves its open page', async ({ page, sim }) => {
    await openSignedIn(page, sim, 'DemoNoCode');
    await sidebar(page).getByRole('button', { name: 'Map' }).click();
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);

    // A moderator keeps Online Now but may not draw maps or announce.
    await sim.control('/control/rank', { name: 'DemoNoCode', rank: 'moderator' });
    await page.clock.runFor(HEARTBEAT_MS);

    await expect(sidebar(page).getByRole('button', { name: 'Announcements' })).toHaveCount(0);
    await expect(sidebar(page).getByRole('button', { name: 'Map' })).toHaveCount(0);
    await expect(sidebar(page).getByRole('button', { name: 'Online Now' })).toBeVisible();
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
    await crumbs(page).first().click();
    await expect(page.getByRole('main').getByRole('button', { name: /Announcements/ })).toHaveCount(0);
    await expect(page.getByRole('main').getByRole('button', { name: /Online Now/ })).toBeVisible();
  });

  test('the theme switch is remembered across reloads', async ({ page }) => {
    await openApp(page);
    const root = page.locator('html');
    await expect(root).toHaveAttribute('data-theme', 'dark');
    await page.getByRole('button', { name: 'Switch to the light theme' }).click();
    await expect(root).toHaveAttribute('data-theme', 'light');
    await expect(root).toHaveCSS('color-scheme', 'light');

    await page.reload();
    await expect(root).toHaveAttribute('data-theme', 'light');
    await page.getByRole('button', { name: 'Switch to the dark theme' }).click();
    await page.reload();
    await expect(root).toHaveAttribute('data-theme', 'dark');
  });
});

test.describe("What's new", () => {
  test.use({ whatsNewSeen: false });

  test('welcomes the first sign-in with 0.3.0 only, goes with Escape and stays away', async ({ page, sim }) => {
    await openApp(page);
    await signIn(page, sim, 'DemoNoCode');
    const dialog = page.getByRole('dialog', { name: 'Welcome to version 0.3.0' });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole('list')).toHaveCount(1);
    await expect(dialog).toContainText('0.3.0');
    await expect(dialog).not.toContainText('0.2.0');

    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await page.getByRole('button', { name: 'Log out' }).click();
    await signIn(page, sim, 'DemoNoCode');
    await expectShell(page);
    await expect(page.getByRole('dialog')).toHaveCount(0);

    await page.reload();
    await signIn(page, sim, 'DemoNoCode');
    await expectShell(page);
    await expect(page.getByRole('dialog')).toHaveCount(0);
  });
  // Notes longer than the window: after an update from the first release every note is listed.
  for (const size of [
    { width: 1280, height: 800 },
    { width: 900, height: 600 },
  ]) {
    test(`long notes at ${size.width} x ${size.height} scroll alone, under a title and Close that stay in view`, async ({
      page,
      sim,
    }) => {
      await page.setViewportSize(size);
      await page.addInitScript(() => localStorage.setItem('kelvor-manager.last-seen-version', '0.1.0'));
      await openApp(page);
      await signIn(page, sim, 'DemoNoCode');
      const dialog = page.getByRole('dialog', { name: 'Updated to version 0.3.0' });
      const notes = dialog.getByRole('region', { name: 'Release notes' });
      await expect(dialog.getByRole('button', { name: 'Close' })).toBeFocused();

      // Measured in the page: title and Close inside the window, the notes scrolled to their top
      // with the newest release on top, and more below than the window holds.
      const measure = () =>
        page.evaluate(() => {
          const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
          const list = document.querySelector<HTMLElement>('[aria-label="Release notes"]')!;
          return {
            title: box('#new-title'),
            close: box('.dialog-actions button'),
            first: list.querySelector('.release strong')!.textContent,
            scrollTop: list.scrollTop,
            overflows: list.scrollHeight > list.clientHeight,
          };
        });
      const inWindow = (r: DOMRect) => r.top >= 0 && r.bottom <= size.height;
      const opened = await measure();
      expect(inWindow(opened.title)).toBe(true);
      expect(inWindow(opened.close)).toBe(true);
      expect(opened).toMatchObject({ first: '0.3.0', scrollTop: 0, overflows: true });
      await expect(notes).toContainText('0.1.1');

      // Scrolling the notes to the oldest moves neither the title nor Close.
      await notes.evaluate((list) => list.scrollTo(0, list.scrollHeight));
      const scrolled = await measure();
      expect(scrolled.scrollTop).toBeGreaterThan(0);
      expect(scrolled.title.top).toBe(opened.title.top);
      expect(scrolled.close.top).toBe(opened.close.top);
    });
  }
});
