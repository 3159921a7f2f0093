import type { Page } from '@playwright/test';
import { expect, expectShell, HEARTBEAT_MS, openApp, signIn, test } from './fixtures';

const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');
const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Tools' });

test.describe('shell', () => {
  test('the trail: a card opens Main / tool, the crumbs and sidebar go back, Refresh holds its spinner', async ({
    page,
    sim,
  }) => {
    await openApp(page);
    await signIn(page, sim, 'DemoNoCode');
    await expectShell(page);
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

    await page.getByRole('main').getByRole('button', { name: /Player Data/ }).click();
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
    await openApp(page);
    await signIn(page, sim, 'DemoNoCode');
    await expectShell(page);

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

  test('a heartbeat that takes a capability away removes the tool but leaves its open page', async ({
    page,
    sim,
  }) => {
    await openApp(page);
    await signIn(page, sim, 'DemoNoCode');
    await expectShell(page);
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
});
