import type { Page } from '@playwright/test';
import { expect, openSignedIn, seriousViolations, stepUntil, test, useTheme } from './fixtures';

// Fades end at once, so that colours are measured as they finally stand; jobs are done at the
// first poll, and enough players are online that the map shows some.
test.use({ contextOptions: { reducedMotion: 'reduce' }, simulatorArgs: ['--job-delay-ms', '0', '--players', '3000'] });

const tools = (page: Page) => page.getByRole('navigation', { name: 'Tools' });

for (const theme of ['dark', 'light'] as const) {
  test(`Map and Announcements have no serious accessibility faults in the ${theme} theme`, async ({ page, sim }) => {
    // Three full axe runs on a shared machine.
    test.setTimeout(120_000);
    await useTheme(page, theme);
    await openSignedIn(page, sim, 'DemoNoCode');

    await tools(page).getByRole('button', { name: 'Map' }).click();
    await page.getByLabel('World').selectOption({ label: 'Nether' });
    await page.getByLabel('X', { exact: true }).fill('nine');
    await page.getByRole('button', { name: 'Draw' }).click();
    await expect(page.getByRole('alert')).toBeVisible();
    await page.getByLabel('X', { exact: true }).fill('0');
    await page.getByLabel('World').selectOption({ label: 'Overworld' });
    await page.getByRole('button', { name: 'Draw' }).click();
    await stepUntil(page, () => page.getByRole('img', { name: 'Map of world' }).isVisible());
    await expect(page.locator('.map-marker-name').first()).toBeVisible();
    const area = (await page.getByRole('img', { name: 'Map of world' }).boundingBox())!;
    await page.mouse.move(area.x + 50, area.y + 50);
    await expect(page.locator('.map-readout')).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);

    await tools(page).getByRole('button', { name: 'Announcements' }).click();
    await page.getByLabel('Message', { exact: true }).fill('x'.repeat(260));
    await page.getByLabel('Title on the screen', { exact: true }).check();
    await page.getByLabel('Boss bar', { exact: true }).check();
    await page.getByLabel('Text', { exact: true }).fill('Restart');
    await expect(page.getByText('The chat message is longer than 256 characters.')).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);

    await page.getByLabel('Message', { exact: true }).fill('Restart soon');
    await page.getByLabel('Title', { exact: true }).fill('Restart');
    await page.getByRole('button', { name: 'Send to all players' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await stepUntil(page, () => page.getByText(/was said/).isVisible());
    await expect(page.getByRole('row')).toHaveCount(2);
    expect(await seriousViolations(page)).toEqual([]);
  });
}
