import type { Page } from '@playwright/test';
import { expect, openSignedIn, SERVICE_URL, signIn, test } from './fixtures';

const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');

async function openOnlineNow(page: Page, sim: Parameters<typeof signIn>[1]) {
  await openSignedIn(page, sim, 'DemoNoCode');
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Online Now' }).click();
  await expect(page.getByRole('heading', { name: 'Online Now' })).toBeVisible();
}

test.describe('Online Now', () => {
  test('lists the players with heads and badges; the age moves; Data and Map open their pages', async ({
    page,
    sim,
  }) => {
    await openOnlineNow(page, sim);
    const rows = page.getByRole('main').locator('tbody tr');
    await expect(rows.first()).toBeVisible();
    const count = await rows.count();
    expect(count).toBeGreaterThan(0);
    await expect(page.locator('.count-line')).toHaveText(
      new RegExp(`^${count} players? online · updated (just now|\\d+ min ago)$`),
    );

    // Heads come from the service and badges from the pack.
    const head = rows.first().locator('img.player-head');
    await expect(head).toHaveAttribute('src', /\/avatar\/[0-9a-f-]+$/);
    await expect
      .poll(() => head.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth))
      .toBeGreaterThan(0);
    await expect(rows.first().locator('img.rank-badge')).toBeVisible();
    const position = (await rows.first().locator('td').nth(2).textContent()) ?? '';
    expect(position).toMatch(/^-?\d+ -?\d+ -?\d+$/);

    await page.clock.fastForward(61_000);
    await expect(page.locator('.count-line')).toContainText('· updated 1 min ago');

    const name = (await rows.first().locator('strong').first().textContent()) ?? '';
    await rows.first().getByRole('button', { name: 'Data' }).click();
    await expect(crumbs(page)).toHaveText(['Main', 'Player Data', name]);

    await crumbs(page).nth(0).click();
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Online Now' }).click();
    await rows.first().getByRole('button', { name: 'Map' }).click();
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
  });

  test('copies the teleport command to the clipboard', async ({ page, sim, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: SERVICE_URL });
    await openOnlineNow(page, sim);
    const button = page
      .getByRole('main')
      .locator('tbody tr')
      .first()
      .getByRole('button', { name: 'Copy the teleport command' });
    const command = await button.getAttribute('title');
    expect(command).toMatch(/^\/execute in minecraft:\w+ run tp @s -?\d+ -?\d+ -?\d+$|^\/tp @s /);
    await button.click();
    await expect(button).toHaveText('Copied');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(command);
    await page.clock.runFor(1500);
    await expect(button).toHaveText('/tp');
  });

  test('a server that stopped reporting shows the warning instead of the count', async ({ page, sim }) => {
    await openOnlineNow(page, sim);
    await expect(page.locator('.count-line')).toBeVisible();
    await sim.control('/control/stale', { stale: true });
    await page.clock.runFor(10_000);
    await expect(page.getByRole('alert')).toContainText('The server has not reported lately');
    await expect(page.locator('.count-line')).toHaveCount(0);
    await expect(page.getByText('Nobody is online.')).toHaveCount(0);

    // A failing load hides the warning and shows its own box.
    await sim.control('/control/fault', { endpoint: 'online', status: 503, code: 'UNAVAILABLE' });
    await page.clock.runFor(10_000);
    await expect(page.getByRole('alert')).toHaveCount(1);
    await expect(page.getByRole('alert')).toContainText('Could not load the players');
  });
});
