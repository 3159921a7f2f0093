import { expect, openSignedIn, seriousViolations, test, useTheme } from './fixtures';

// Fades end at once, so that colours are measured as they finally stand.
test.use({ contextOptions: { reducedMotion: 'reduce' } });

for (const theme of ['dark', 'light'] as const) {
  test(`Online Now, the picker and the activity log have no serious accessibility faults in the ${theme} theme`, async ({
    page,
    sim,
  }) => {
    // Six full-page checks of long tables: slow on a busy machine.
    test.setTimeout(240_000);
    await useTheme(page, theme);
    await openSignedIn(page, sim, 'DemoNoCode');
    const tools = page.getByRole('navigation', { name: 'Tools' });

    await tools.getByRole('button', { name: 'Online Now' }).click();
    await expect(page.locator('.online-table tbody tr').first()).toBeVisible();
    await page.locator('.copy-tp').first().click();
    await expect(page.locator('.copy-tp').first()).toHaveText(/Copied|\/tp/);
    expect(await seriousViolations(page)).toEqual([]);

    await tools.getByRole('button', { name: 'Player Data' }).click();
    await expect(page.getByRole('option').first()).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);
    await page.getByLabel('Find a player').fill('Zz_nobody');
    await page.clock.runFor(250);
    await expect(page.getByText(/No player called/)).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);

    // The log with a phrase (marks, summary), a pager, and a failed load's box.
    await page.getByLabel('Find a player').fill('DemoNoCode');
    await page.clock.runFor(250);
    await expect(page.getByRole('option').first()).toBeVisible();
    await page.getByLabel('Find a player').press('Enter');
    await expect(page.locator('.events-table tbody tr').first()).toBeVisible();
    await page.getByLabel('Search the logs').fill('world');
    await page.clock.runFor(300);
    await expect(page.locator('.events-table mark').first()).toBeVisible();
    await page.getByRole('tab', { name: 'All' }).focus();
    expect(await seriousViolations(page)).toEqual([]);
    await sim.control('/control/fault', { endpoint: 'lookup', status: 503, code: 'UNAVAILABLE', times: 1 });
    await page.getByRole('tab', { name: 'Blocks' }).click();
    await expect(page.getByRole('alert')).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);
  });
}
