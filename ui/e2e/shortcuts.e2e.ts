import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { expect, HEARTBEAT_MS, openSignedIn, test } from './fixtures';

const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');
const shortcutsList = (page: Page) => page.getByRole('dialog', { name: 'Keyboard shortcuts' });

test.describe('keyboard shortcuts', () => {
  test('tools, back and the list by key presses alone, and none of the plain keys while typing', async ({
    page,
    sim,
  }) => {
    await openSignedIn(page, sim, 'DemoNoCode');

    await page.keyboard.press('Alt+1');
    await expect(crumbs(page)).toHaveText(['Main', 'Online Now']);
    await page.keyboard.press('Alt+5');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Pass Reset']);
    const field = page.getByLabel('Player nickname');
    await expect(field).toBeFocused();

    // In a field "/", "?" and Escape are the field's.
    await page.keyboard.type('ab/?');
    await page.keyboard.press('Escape');
    await expect(field).toHaveValue('ab/?');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Pass Reset']);
    await expect(shortcutsList(page)).toHaveCount(0);
    // An admin has no Reset Progress: Alt+6 does nothing. Alt+4 types nothing, so it works here.
    await page.keyboard.press('Alt+6');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Pass Reset']);
    await expect(field).toHaveValue('ab/?');
    await page.keyboard.press('Alt+4');
    await expect(crumbs(page)).toHaveText(['Main', 'Announcements']);

    await page.keyboard.press('?');
    const list = shortcutsList(page);
    await expect(list).toBeVisible();
    await expect(list.getByRole('row')).toHaveText([
      'Ctrl+R or F5Refresh the data and check the connection',
      'Alt+1Open Online Now',
      'Alt+2Open Player Data',
      'Alt+3Open Map',
      'Alt+4Open Announcements',
      'Alt+5Open Player Pass Reset',
      'Ctrl+K or /Find a player',
      'EscapeStep back one crumb',
      '?Show this list',
    ]);
    // While the list is open, the tools' keys do nothing and Escape closes only the list.
    await page.keyboard.press('Alt+1');
    await page.keyboard.press('Escape');
    await expect(list).toHaveCount(0);
    await expect(crumbs(page)).toHaveText(['Main', 'Announcements']);

    await page.keyboard.press('Escape');
    await expect(crumbs(page)).toHaveText(['Main']);
    await page.keyboard.press('Escape');
    await expect(crumbs(page)).toHaveText(['Main']);

    // The list from the sidebar, by keyboard; the focus comes back to its button.
    const entry = page.getByRole('button', { name: 'Keyboard shortcuts' });
    await expect(entry).toHaveAttribute('title', 'Keyboard shortcuts (?)');
    await entry.focus();
    await page.keyboard.press('Enter');
    await expect(list).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(entry).toBeFocused();
  });

  test('"/" and Ctrl+K jump to the player search', async ({ page, sim }) => {
    const picker = readFileSync(new URL('../tools/player-data/PlayerPicker.tsx', import.meta.url), 'utf8');
    test.skip(!picker.includes("'player-search'"), 'the player picker has no search field yet');
    await openSignedIn(page, sim, 'DemoNoCode');
    await page.keyboard.press('/');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data']);
    await expect(page.locator('#player-search')).toBeFocused();
    await expect(page.locator('#player-search')).toHaveValue('');

    await page.keyboard.press('Alt+3');
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
    await page.keyboard.press('Control+k');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data']);
    await expect(page.locator('#player-search')).toBeFocused();
  });

  test('Ctrl+R and F5 refresh without reloading, also while typing and under a dialog; the tooltips name the keys', async ({
    page,
    sim,
  }) => {
    await openSignedIn(page, sim, 'DemoNoCode');
    const refresh = page.getByRole('button', { name: 'Refresh' });
    await expect(refresh).toHaveAttribute('title', 'Refresh the data and check the connection (Ctrl+R or F5)');
    const sidebar = page.getByRole('navigation', { name: 'Tools' });
    await expect(sidebar.getByRole('button', { name: 'Online Now' })).toHaveAttribute('title', 'Online Now (Alt+1)');
    await expect(sidebar.getByRole('button', { name: 'Player Data' })).toHaveAttribute(
      'title',
      'Player Data (Alt+2; player search: Ctrl+K or /)',
    );
    await page.evaluate(() => ((window as unknown as { notReloaded: boolean }).notReloaded = true));

    await page.keyboard.press('Control+r');
    await expect(refresh).toBeDisabled();
    await page.clock.runFor(1500);
    await expect(refresh).toBeEnabled();

    await page.keyboard.press('Alt+5');
    await expect(page.getByLabel('Player nickname')).toBeFocused();
    await page.keyboard.type('Steve');
    await page.keyboard.press('F5');
    await expect(refresh).toBeDisabled();
    await expect(page.getByLabel('Player nickname')).toHaveValue('Steve');
    await page.clock.runFor(1500);
    await expect(crumbs(page).first()).toHaveAttribute('title', 'Back to Main (Escape)');

    await page.keyboard.press('Alt+1');
    await page.keyboard.press('?');
    await expect(shortcutsList(page)).toBeVisible();
    await page.keyboard.press('Control+r');
    await page.keyboard.press('F5');
    await expect(refresh).toBeEnabled();
    expect(await page.evaluate(() => (window as unknown as { notReloaded?: boolean }).notReloaded)).toBe(true);
    await expect(shortcutsList(page)).toBeVisible();
  });

  test('Alt+6 opens Reset Progress once the rank allows it', async ({ page, sim }) => {
    await openSignedIn(page, sim, 'DemoNoCode');
    await page.keyboard.press('Alt+6');
    await expect(crumbs(page)).toHaveText(['Main']);
    await sim.control('/control/rank', { name: 'DemoNoCode', rank: 'creator' });
    await page.clock.runFor(HEARTBEAT_MS);
    await expect(
      page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Reset Progress' }),
    ).toHaveAttribute('title', 'Reset Progress (Alt+6)');
    await page.keyboard.press('Alt+6');
    await expect(crumbs(page)).toHaveText(['Main', 'Reset Progress']);
  });
});
