import type { Page } from '@playwright/test';
import { expect, openSignedIn, signIn, test } from './fixtures';

const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');

async function openPicker(page: Page, sim: Parameters<typeof signIn>[1]) {
  await openSignedIn(page, sim, 'DemoNoCode');
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Player Data' }).click();
  await expect(page.getByRole('heading', { name: 'Seen last' })).toBeVisible();
  await expect(page.getByRole('option').first()).toBeVisible();
}

test.describe('player picker', () => {
  test('searches while typing, moves with the keys and opens the active player', async ({ page, sim }) => {
    await openPicker(page, sim);
    const field = page.getByLabel('Find a player');
    await expect(field).toBeFocused();
    const seenLast = await page.getByRole('option').locator('.player-name').allTextContents();
    expect(seenLast.length).toBeGreaterThan(1);

    // A part of a listed nickname finds it among others.
    const wanted = seenLast[1]!;
    const part = wanted.slice(0, 3);
    await field.pressSequentially(part);
    await expect(page.getByRole('heading', { level: 2 })).toHaveText('Searching…');
    await page.clock.runFor(250);
    await expect(page.getByRole('heading', { level: 2 })).toHaveText(/^\d+ found$/);
    const found = await page.getByRole('option').locator('.player-name').allTextContents();
    expect(found).toContain(wanted);
    for (const name of found) expect(name.toLowerCase()).toContain(part.toLowerCase());

    await page.keyboard.press('ArrowDown');
    await expect(page.getByRole('option').nth(Math.min(1, found.length - 1))).toHaveAttribute('aria-selected', 'true');
    const active = await page.getByRole('option', { selected: true }).locator('.player-name').textContent();
    await page.keyboard.press('Enter');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data', active!]);
  });

  test('Enter on a typed nickname nobody has opens it; a broken one opens nothing', async ({ page, sim }) => {
    await openPicker(page, sim);
    const field = page.getByLabel('Find a player');
    await field.fill('no-such');
    await page.clock.runFor(250);
    await expect(page.getByText('No player matches.')).toBeVisible();
    await field.press('Enter');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data']);

    await field.fill('Nobody_Here');
    await page.clock.runFor(250);
    await expect(
      page.getByText('No player called Nobody_Here here. Press Enter to try that exact nickname.'),
    ).toBeVisible();
    await field.press('Enter');
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data', 'Nobody_Here']);
    // The log says the account is not there, under the letter and the nickname.
    await expect(page.getByRole('heading', { name: 'Nobody_Here' })).toBeVisible();
    await expect(page.getByRole('alert')).toContainText('Could not load the player data');
  });
});
