import { expect, expectShell, HEARTBEAT_MS, openApp, openSignedIn, signIn, test } from './fixtures';

test.describe('sign-in', () => {
  test('password, then the code field focused without an error, then the code', async ({ page, sim }) => {
    await openApp(page);
    await expect(page.getByLabel('Nickname')).toBeFocused();
    await signIn(page, sim, 'DemoAdmin');

    const code = page.getByLabel('Authentication code');
    await expect(code).toBeFocused();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await code.fill(await sim.code('DemoAdmin'));
    await page.getByRole('button', { name: 'Log in' }).click();

    await expectShell(page);
    await expect(page.getByRole('contentinfo')).toContainText('Connected to server');
    await expect(page.getByRole('navigation', { name: 'Tools' })).toContainText('Online Now');
  });

  test('a wrong code keeps the code field and says so', async ({ page, sim }) => {
    await openApp(page);
    const right = await sim.code('DemoAdmin');
    await signIn(page, sim, 'DemoAdmin', { code: right === '000000' ? '111111' : '000000' });
    await expect(page.getByRole('alert')).toContainText('Could not sign in');
    await expect(page.getByRole('alert')).toContainText('That code is not right.');
    await expect(page.getByLabel('Authentication code')).toBeVisible();
  });

  test('a wrong password says so and keeps what was typed', async ({ page }) => {
    await openApp(page);
    await page.getByLabel('Nickname').fill('DemoAdmin');
    await page.getByLabel('Password').fill('not the password');
    await page.getByRole('button', { name: 'Log in' }).click();
    await expect(page.getByRole('alert')).toContainText('Wrong nickname or password.');
    await expect(page.getByLabel('Password')).toHaveValue('not the password');
  });

  test('a nickname of spaces keeps Log in disabled', async ({ page }) => {
    await openApp(page);
    await page.getByLabel('Nickname').fill('     ');
    await page.getByLabel('Password').fill('anything');
    await expect(page.getByRole('button', { name: 'Log in' })).toBeDisabled();
    await page.getByLabel('Password').press('Enter');
    await expect(page.getByRole('alert')).toHaveCount(0);
  });

  test('a remembered device spares the code until "Forget it now"', async ({ page, sim }) => {
    await openSignedIn(page, sim, 'DemoAdmin', { code: 'ask', remember: true });
    await expect(page.getByText(/^Device remembered, forgotten in 1[34] days\./)).toBeVisible();
    await page.getByRole('button', { name: 'Log out' }).click();

    const login = page.waitForRequest((r) => r.url().endsWith('/api/staff/login'));
    await signIn(page, sim, 'DemoAdmin');
    // Checked as yes/no, so that a failure never prints a token or a code.
    const sent = (await login).postDataJSON() as Record<string, unknown>;
    expect(typeof sent.deviceToken === 'string' && sent.deviceToken.length > 0).toBe(true);
    expect('code' in sent).toBe(false);
    await expectShell(page);

    await page.getByRole('button', { name: 'Forget it now' }).click();
    await expect(page.getByRole('button', { name: 'Log in' })).toBeVisible();
    // The record goes once the service has been told, a moment after the screen changes.
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem('kelvor-manager.device.demoadmin') === null))
      .toBe(true);

    const again = page.waitForRequest((r) => r.url().endsWith('/api/staff/login'));
    await signIn(page, sim, 'DemoAdmin');
    expect('deviceToken' in ((await again).postDataJSON() as Record<string, unknown>)).toBe(false);
    await expect(page.getByLabel('Authentication code')).toBeFocused();
  });

  test('the service ending the session brings back sign-in with the notice, through failed attempts', async ({
    page,
    sim,
  }) => {
    await openSignedIn(page, sim, 'DemoNoCode');

    await sim.control('/control/end-sessions', { name: 'DemoNoCode' });
    await page.clock.runFor(HEARTBEAT_MS);

    const notice = page.getByRole('status').filter({ hasText: 'Signed out' });
    await expect(notice).toContainText('Your session has ended. Sign in again.');
    await page.getByLabel('Nickname').fill('DemoNoCode');
    await page.getByLabel('Password').fill('wrong');
    await page.getByRole('button', { name: 'Log in' }).click();
    await expect(page.getByRole('alert')).toContainText('Wrong nickname or password.');
    await expect(notice).toContainText('Your session has ended. Sign in again.');

    await signIn(page, sim, 'DemoNoCode');
    await expectShell(page);
  });

  test('the tallest form shows its error and Log in in the smallest window', async ({ page, sim }) => {
    await page.setViewportSize({ width: 900, height: 600 });
    await openSignedIn(page, sim, 'DemoAdmin', { code: 'ask' });
    await sim.control('/control/end-sessions', { name: 'DemoAdmin' });
    await page.clock.runFor(HEARTBEAT_MS);

    // Notice, code field and error box all at once.
    await expect(page.getByRole('status').filter({ hasText: 'Signed out' })).toBeVisible();
    const right = await sim.code('DemoAdmin');
    await signIn(page, sim, 'DemoAdmin', { code: right === '000000' ? '111111' : '000000' });
    await expect(page.getByRole('alert')).toContainText('That code is not right.');

    // Measured in the page, nothing scrolled by the test: the error box and the button sit
    // between the window's top and the status bar.
    const boxes = await page.evaluate(() => {
      const box = (element: Element | null) => element!.getBoundingClientRect();
      return {
        error: box(document.querySelector('[role="alert"]')),
        button: box([...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Log in') ?? null),
        statusBar: box(document.querySelector('.status-bar')),
      };
    });
    for (const part of [boxes.error, boxes.button]) {
      expect(part.top).toBeGreaterThanOrEqual(0);
      expect(part.bottom).toBeLessThanOrEqual(boxes.statusBar.top);
    }
    // ...and the button keeps clear room above the status bar rather than touching it.
    expect(boxes.statusBar.top - boxes.button.bottom).toBeGreaterThanOrEqual(12);
  });

  // The form hangs from a fixed point: what appears below the heading never moves it.
  for (const size of [
    { width: 1280, height: 800 },
    { width: 900, height: 600 },
  ]) {
    test(`the heading stays put at ${size.width} x ${size.height} as the code field and an error appear`, async ({
      page,
      sim,
    }) => {
      await page.setViewportSize(size);
      await openApp(page);
      const heading = page.getByRole('heading', { name: 'Log into your staff account' });
      const top = () => heading.evaluate((h) => h.getBoundingClientRect().top);
      const start = await top();

      await signIn(page, sim, 'DemoAdmin');
      await expect(page.getByLabel('Authentication code')).toBeFocused();
      expect(await top()).toBe(start);

      const right = await sim.code('DemoAdmin');
      await page.getByLabel('Authentication code').fill(right === '000000' ? '111111' : '000000');
      await page.getByRole('button', { name: 'Log in' }).click();
      await expect(page.getByRole('alert')).toBeVisible();
      expect(await top()).toBe(start);
    });
  }
});
