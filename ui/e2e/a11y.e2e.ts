import { expect, expectShell, HEARTBEAT_MS, openApp, seriousViolations, signIn, test, useTheme } from './fixtures';

// Fades end at once, so that colours are measured as they finally stand.
test.use({ contextOptions: { reducedMotion: 'reduce' } });

for (const theme of ['dark', 'light'] as const) {
  test(`sign-in and shell have no serious accessibility faults in the ${theme} theme`, async ({ page, sim }) => {
    await useTheme(page, theme);
    await openApp(page);
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    // The error box and the code field belong to the screen too.
    await signIn(page, sim, 'DemoAdmin');
    await expect(page.getByLabel('Authentication code')).toBeFocused();
    await page.getByLabel('Authentication code').fill('12');
    await page.getByRole('button', { name: 'Log in' }).click();
    await expect(page.getByRole('alert')).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);

    await page.getByLabel('Authentication code').fill(await sim.code('DemoAdmin'));
    await page.getByRole('button', { name: 'Log in' }).click();
    await expectShell(page);
    await page.getByRole('button', { name: 'Refresh' }).focus();
    expect(await seriousViolations(page)).toEqual([]);

    await page
      .getByRole('main')
      .getByRole('button', { name: /Online Now/ })
      .click();
    expect(await seriousViolations(page)).toEqual([]);
  });

  test.describe(() => {
    test.use({ whatsNewSeen: false });

    test(`the dialogs have no serious accessibility faults in the ${theme} theme`, async ({ page, sim }) => {
      await page.addInitScript((value) => {
        localStorage.setItem('kelvor-manager.theme', value);
        // Every release since the first: notes longer than the window, in their scrolling list.
        localStorage.setItem('kelvor-manager.last-seen-version', '0.1.0');
      }, theme);
      await openApp(page);
      await signIn(page, sim, 'DemoNoCode');
      await expect(page.getByRole('dialog', { name: 'Updated to version 0.3.0' })).toBeVisible();
      expect(await seriousViolations(page)).toEqual([]);
      await page.keyboard.press('Escape');

      await sim.control('/control/fault', { endpoint: 'heartbeat', drop: true });
      await page.clock.runFor(HEARTBEAT_MS);
      await expect(page.getByRole('alertdialog')).toBeVisible();
      expect(await seriousViolations(page)).toEqual([]);
    });
  });
}

test('signing in and moving around work from the keyboard alone', async ({ page, sim }) => {
  await openApp(page);
  await page.keyboard.type('DemoNoCode');
  await page.keyboard.press('Tab');
  await expect(page.getByLabel('Password')).toBeFocused();
  await page.keyboard.type(sim.account('DemoNoCode').password);
  await page.keyboard.press('Tab');
  await expect(page.getByLabel('Remember this device for 14 days')).toBeFocused();
  await page.keyboard.press('Space');
  await expect(page.getByLabel('Remember this device for 14 days')).toBeChecked();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'Main', exact: true })).toBeVisible();

  // The first tool card, then back to Main through the crumbs.
  const card = page.getByRole('main').getByRole('button', { name: /Online Now/ });
  await card.focus();
  await page.keyboard.press('Enter');
  const crumbs = page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');
  await expect(crumbs).toHaveText(['Main', 'Online Now']);
  await crumbs.first().focus();
  await page.keyboard.press('Enter');
  await expect(crumbs).toHaveText(['Main']);

  // Tab order runs from the sidebar through the top bar to the theme button.
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Main' }).focus();
  const reached: string[] = [];
  for (let i = 0; i < 16; i++) {
    await page.keyboard.press('Tab');
    reached.push(
      await page.evaluate(
        () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '',
      ),
    );
  }
  expect(reached).toEqual(
    expect.arrayContaining(['Online Now', 'Forget it now', 'Refresh', 'Log out', 'Switch to the light theme']),
  );
});
