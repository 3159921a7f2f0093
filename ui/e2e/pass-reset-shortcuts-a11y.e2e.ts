import { expect, openSignedIn, seriousViolations, test, useTheme } from './fixtures';

// Fades end at once, so that colours are measured as they finally stand.
test.use({ contextOptions: { reducedMotion: 'reduce' } });

for (const theme of ['dark', 'light'] as const) {
  test(`Player Pass Reset, Reset Progress and the shortcuts list have no serious accessibility faults in the ${theme} theme`, async ({
    page,
    sim,
  }) => {
    // Three full checks after a two-step sign-in, a pass and an order.
    test.setTimeout(180_000);
    await useTheme(page, theme);
    await openSignedIn(page, sim, 'DemoCreator', { code: 'ask' });
    const sidebar = page.getByRole('navigation', { name: 'Tools' });

    await sidebar.getByRole('button', { name: 'Player Pass Reset' }).click();
    const field = page.getByLabel('Player nickname');
    await field.fill('DemoPlayer');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Confirm' }).click();
    await expect(page.getByRole('status').filter({ hasText: 'Pass given to DemoPlayer' })).toBeVisible();
    await field.fill('Nobody_here');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Confirm' }).click();
    await expect(page.getByRole('alert').filter({ hasText: 'The pass was not given' })).toBeVisible();
    await field.press('Enter');
    await expect(page.getByRole('button', { name: 'Confirm' })).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);

    await sidebar.getByRole('button', { name: 'Reset Progress' }).click();
    await page.getByLabel('Atomic password').fill(sim.reset.atomicPassword);
    await page
      .getByLabel('Date and time of the reset (Warsaw time)')
      .fill(new Date(Date.now() + 2 * 24 * 3600_000).toISOString().slice(0, 10) + 'T12:00');
    await page.getByLabel('Confirmation phrase').fill(sim.reset.phrase);
    await page
      .getByLabel('One-time code (6 digits)')
      .fill((await sim.control('/control/code', { reset: true })).code as string);
    await page.getByRole('button', { name: 'Place the reset order' }).click();
    await expect(page.getByRole('status').filter({ hasText: 'Order #1 is placed' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Cancel order 1' })).toBeVisible();
    await sim.control('/control/reset-order', { id: 1, status: 'running' });
    await page.getByRole('button', { name: 'Cancel order 1' }).click();
    await expect(page.getByRole('alert').filter({ hasText: 'The order was not placed' })).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);

    await page.keyboard.press('?');
    await expect(page.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);
  });
}
