import type { Page } from '@playwright/test';
import { expect, openSignedIn, type Simulator, stepUntil, test } from './fixtures';

async function openAnnouncements(page: Page, sim: Simulator) {
  await openSignedIn(page, sim, 'DemoNoCode');
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Announcements' }).click();
  await expect(page.getByRole('heading', { name: 'Announcements', exact: true })).toBeVisible();
}

/** Moves the page's clock in small steps until `done` holds (polls wait a second after each reply). */
const sendToAll = (page: Page) => page.getByRole('button', { name: 'Send to all players' });
const status = (page: Page) => page.getByRole('status').filter({ hasText: /^Announcement #/ });

test.describe('announcements', () => {
  test('a chat line, a title and a boss bar: waiting, then said with the count, then in the history', async ({
    page,
    sim,
  }) => {
    await openAnnouncements(page, sim);
    // The fresh page: chat on and empty, no hint, nothing to send.
    await expect(page.getByLabel('Chat message', { exact: true })).toBeChecked();
    await expect(page.getByLabel('Message', { exact: true })).toHaveValue('');
    await expect(sendToAll(page)).toBeDisabled();
    await expect(page.locator('.announce-hint')).toHaveCount(0);
    await expect(page.getByText('Nothing has been announced lately.')).toBeVisible();

    const preview = page.getByRole('figure', { name: 'Preview in the game' });
    await page.getByLabel('Message', { exact: true }).fill('  Restart <b>soon</b>  ');
    await expect(preview.locator('[data-part="chat"]')).toHaveText('[System] Restart <b>soon</b>');
    await page.getByLabel('Title on the screen', { exact: true }).check();
    await expect(page.getByText('The title is empty.')).toBeVisible();
    await page.getByLabel('Title', { exact: true }).fill('Restart');
    await page.getByLabel('Subtitle (optional)').fill('in five minutes');
    await expect(preview.locator('[data-part="title"]')).toContainText('Restart');
    await expect(preview.locator('[data-part="title"]')).toContainText('in five minutes');
    await page.getByLabel('Boss bar', { exact: true }).check();
    await page.getByLabel('Text', { exact: true }).fill('Restart');
    await page.getByLabel('Lasts (seconds, 5 to 600)').fill('300');
    await expect(preview.locator('[data-part="boss"]')).toHaveText('Restart');

    await sendToAll(page).click();
    const confirm = page.getByRole('alert').filter({ hasText: 'Say this to every player online?' });
    await expect(confirm).toContainText('It cannot be taken back once it is said.');
    const sent = page.waitForRequest((r) => r.url().endsWith('/api/staff/announce'));
    await confirm.getByRole('button', { name: 'Send' }).click();
    expect((await sent).postDataJSON()).toEqual({
      chat: 'Restart <b>soon</b>',
      title: 'Restart',
      subtitle: 'in five minutes',
      boss: { text: 'Restart', seconds: 300 },
    });
    await expect(status(page)).toContainText(/Announcement #\d+ is waiting/);
    await expect(status(page)).toContainText('The server will say it in a moment.');
    // Emptied as soon as the service took it; the preview waits for a new text.
    await expect(page.getByLabel('Message', { exact: true })).toHaveValue('');
    await expect(preview.locator('[data-part]')).toHaveCount(0);
    await expect(preview).not.toContainText('[System]');
    await expect(page.getByLabel('Title on the screen', { exact: true })).not.toBeChecked();

    // The simulator says it two seconds after the order.
    await stepUntil(page, async () => (await status(page).textContent())?.includes('was said') ?? false);
    await expect(status(page)).toContainText(/\d+ players? heard it\.|The server has said it\./);
    const row = page.getByRole('row').filter({ hasText: 'Restart <b>soon</b>' });
    await expect(row.getByRole('cell')).toHaveText([
      /^\d+$/,
      'DemoNoCode',
      'just now',
      'Chat: Restart <b>soon</b>  ·  Title: Restart / in five minutes  ·  Boss bar: Restart (300 s)',
      /^Sent · \d+$/,
    ]);
    // As drawn, too: the two spaces around each dot do not collapse.
    expect(
      await row
        .getByRole('cell')
        .nth(3)
        .evaluate((cell) => (cell as HTMLElement).innerText),
    ).toBe('Chat: Restart <b>soon</b>  ·  Title: Restart / in five minutes  ·  Boss bar: Restart (300 s)');
  });

  test('a refusal and a dropped poll are shown in the error box', async ({ page, sim }) => {
    await openAnnouncements(page, sim);
    await sim.control('/control/fault', { endpoint: 'announce', status: 400, code: 'BAD_ANNOUNCEMENT', times: 1 });
    await page.getByLabel('Message', { exact: true }).fill('Hello');
    await sendToAll(page).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const error = page.getByRole('alert').filter({ hasText: 'The announcement was not sent' });
    await expect(error).toBeVisible();
    await expect(error).toContainText(
      'That announcement is not valid. Check the lengths and that something is to be said.',
    );
    await expect(page.getByLabel('Message', { exact: true })).toHaveValue('Hello');

    await sim.control('/control/fault', { endpoint: 'job', drop: true });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await expect(error).toHaveCount(0);
    await expect(status(page)).toContainText('is waiting');
    await stepUntil(page, () => error.isVisible());
    await expect(error).toContainText('Cannot reach the server.');
    await expect(status(page)).toContainText('is waiting');
    await expect(sendToAll(page)).toBeDisabled();
  });
});
