import type { Page } from '@playwright/test';
import { expect, openSignedIn, test } from './fixtures';

// The end time is shown in the computer's zone; one off whole hours shows that it is.
const ZONE = 'Asia/Kolkata';
test.use({ timezoneId: ZONE });

const field = (page: Page) => page.getByLabel('Player nickname');
const give = (page: Page) => page.getByRole('button', { name: 'Give a pass' });

async function openPassReset(page: Page) {
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Player Pass Reset' }).click();
  await expect(page.getByRole('heading', { name: 'Player Pass Reset' })).toBeVisible();
  await expect(field(page)).toBeFocused();
}

const hourMinute = (ms: number) =>
  new Intl.DateTimeFormat('en-GB', { timeZone: ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(ms);

test.describe('Player Pass Reset', () => {
  test('a pass for a real player: the name as the service writes it, the end time, an emptied field', async ({
    page,
    sim,
  }) => {
    await openSignedIn(page, sim, 'DemoNoCode');
    await openPassReset(page);

    for (const bad of ['ab', 'bad-name']) {
      await field(page).fill(bad);
      await expect(give(page)).toBeDisabled();
      await field(page).press('Enter');
      await expect(page.getByRole('alert')).toHaveCount(0);
    }

    await field(page).fill('  demoplayer ');
    await field(page).press('Enter');
    const question = page.getByRole('alert').filter({ hasText: 'Give demoplayer a pass?' });
    await expect(question).toContainText(
      'Their current password will stop working at once and they can register again for 30 minutes.',
    );
    // Any edit closes the confirmation; a new submit is needed.
    await field(page).press('End');
    await field(page).press('Backspace');
    await expect(question).toHaveCount(0);
    await field(page).fill('  demoplayer ');
    await give(page).click();

    const before = Date.now() + 30 * 60_000;
    await page.getByRole('button', { name: 'Confirm' }).click();
    const done = page.getByRole('status').filter({ hasText: 'Pass given to DemoPlayer' });
    await expect(done).toBeVisible();
    const after = Date.now() + 30 * 60_000;
    const text = await done.textContent();
    const until = text?.match(/until (\d\d:\d\d)\./)?.[1];
    expect([hourMinute(before), hourMinute(after)]).toContain(until);
    expect(text).toBe(
      `Pass given to DemoPlayerThey can join now and type /register until ${until}. Tell them to choose a new password.`,
    );
    await expect(field(page)).toHaveValue('');
    await expect(field(page)).toBeFocused();

    // The success stays while a new nickname is typed, until the next submit.
    await field(page).fill('Someone');
    await expect(done).toBeVisible();
    await field(page).press('Enter');
    await expect(done).toHaveCount(0);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(field(page)).toBeFocused();
  });

  for (const [what, nickname, message] of [
    ['a member of the staff', 'DemoModerator', 'Only the Creator can do this for a member of the staff.'],
    ['an unknown nickname', 'Nobody_here_42', 'There is no player with that nickname.'],
  ] as const) {
    test(`refused for ${what}: the message, and the nickname kept`, async ({ page, sim }) => {
      await openSignedIn(page, sim, 'DemoNoCode');
      await openPassReset(page);
      await field(page).fill(nickname);
      await field(page).press('Enter');
      await page.getByRole('button', { name: 'Confirm' }).click();
      await expect(page.getByRole('alert')).toHaveText(`The pass was not given${message}`);
      await expect(page.getByRole('button', { name: 'Confirm' })).toHaveCount(0);
      await expect(field(page)).toHaveValue(nickname);
      await expect(give(page)).toBeEnabled();
    });
  }
});
