import type { Page, Request } from '@playwright/test';
import { callsInFlight, expect, openSignedIn, pauseClock, runClockCalmly, signIn, stepUntil, test } from './fixtures';

// Jobs are done at their first poll unless a test says otherwise; with this many players some
// always stand near spawn (the crowd online changes every ten minutes).
test.use({ simulatorArgs: ['--job-delay-ms', '0', '--players', '3000'] });

const isMapOrder = (request: Request) => request.url().endsWith('/api/staff/map') && request.method() === 'POST';

async function openMap(page: Page, sim: Parameters<typeof signIn>[1]) {
  await openSignedIn(page, sim, 'DemoNoCode');
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Map' }).click();
  await expect(page.getByRole('heading', { name: 'Map', exact: true })).toBeVisible();
}

/** Presses Draw and returns the body of the `map` call it made. */
async function draw(page: Page): Promise<Record<string, unknown>> {
  const ordered = page.waitForRequest(isMapOrder);
  await page.getByRole('button', { name: 'Draw' }).click();
  return (await ordered).postDataJSON() as Record<string, unknown>;
}

const picture = (page: Page) => page.getByRole('img', { name: /^Map of / });

/**
 * Moves the page's clock in small steps until `done` holds. A poll is asked a second after the
 * last reply, so a big step could pass while a reply is still on its way.
 */
const pictureShown = (page: Page) => () => picture(page).isVisible();

test.describe('map', () => {
  test('the Overworld at 0, 0: the picture, and markers of the players near spawn', async ({ page, sim }) => {
    await openMap(page, sim);
    await expect(page.getByLabel('World')).toHaveValue('world');
    await expect(page.getByLabel('Height')).toHaveCount(0);
    expect(await draw(page)).toEqual({ world: 'world', x: 0, z: 0, radius: 64 });
    await expect(page.getByText('Drawing… this takes a few seconds.')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Draw' })).toBeDisabled();
    // Enter still reaches the whole-number check while the Draw button is disabled.
    await page.getByLabel('Z', { exact: true }).fill('1.5');
    await page.getByLabel('Z', { exact: true }).press('Enter');
    await expect(page.getByRole('alert')).toContainText('x and z must be whole numbers.');
    await page.getByLabel('Z', { exact: true }).fill('0');

    await stepUntil(page, pictureShown(page));
    await expect(picture(page)).toHaveAccessibleName('Map of world');
    await expect(page.getByRole('button', { name: 'Draw' })).toBeEnabled();
    // A real PNG from the service, 128 pixels a side, shown six times larger without smoothing.
    const shown = await picture(page).evaluate((img: HTMLImageElement) => ({
      natural: [img.naturalWidth, img.naturalHeight],
      width: img.getBoundingClientRect().width,
      rendering: getComputedStyle(img).imageRendering,
    }));
    expect(shown).toEqual({ natural: [128, 128], width: 768, rendering: 'pixelated' });

    // Who is online in the Overworld, asked in a session of its own.
    const login = await page.request.post(`${sim.url}/api/staff/login`, {
      data: { name: 'DemoNoCode', password: sim.account('DemoNoCode').password },
    });
    const { token } = (await login.json()) as { token: string };
    const online = (await (
      await page.request.post(`${sim.url}/api/staff/online`, {
        data: {},
        headers: { authorization: `Bearer ${token}` },
      })
    ).json()) as { players: { name: string; world: string }[] };
    const inOverworld = online.players.filter((p) => p.world === 'world').map((p) => p.name);

    const markers = page.getByRole('list', { name: 'Players on the map' }).getByRole('listitem');
    const count = await markers.count();
    expect(count).toBeGreaterThan(0);
    expect(inOverworld).toEqual(expect.arrayContaining(await markers.allTextContents()));
    await expect(page.getByText(/^Drawn \d\d:\d\d:\d\d · 128 × 128 blocks · \d+ players? on it$/)).toContainText(
      `· ${count} ${count === 1 ? 'player' : 'players'} on it`,
    );
    for (const marker of await markers.all()) {
      const name = (await marker.textContent()) ?? '';
      const title = (await marker.getAttribute('title')) ?? '';
      expect(title).toMatch(new RegExp(`^${name}  -?\\d+ -?\\d+ -?\\d+$`));
      // The tooltip's rounded place is on the drawn square, -64 to 64.
      const [x, , z] = title.split('  ')[1]!.split(' ').map(Number);
      expect(Math.abs(x!)).toBeLessThanOrEqual(64);
      expect(Math.abs(z!)).toBeLessThanOrEqual(64);
      // Every marker stands on the picture.
      const box = (await marker.boundingBox())!;
      const area = (await picture(page).boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(area.x);
      expect(box.x).toBeLessThanOrEqual(area.x + area.width);
    }
  });

  test('the Nether sends the Height; pointing reads out a block and a click takes it', async ({ page, sim }) => {
    await openMap(page, sim);
    await page.getByLabel('World').selectOption({ label: 'Nether' });
    await expect(page.getByLabel('Height')).toHaveValue('64');
    await page.getByLabel('Height').fill('40');
    await page.getByLabel('Half width').selectOption({ label: '32 blocks' });
    await page.getByLabel('X', { exact: true }).fill('0x10');
    expect(await draw(page)).toEqual({ world: 'world_nether', x: 16, z: 0, radius: 32, y: 40 });
    await stepUntil(page, pictureShown(page));
    await expect(picture(page)).toHaveAccessibleName('Map of world_nether');
    await expect(page.getByText(/64 × 64 blocks/)).toBeVisible();

    // 64 blocks at scale 12, x0 = 16 - 32 = -16, z0 = -32: 300 px in is 25 blocks in.
    const area = (await picture(page).boundingBox())!;
    await page.mouse.move(area.x + 300, area.y + 30);
    await expect(page.locator('.map-readout')).toHaveText('x 9  z -30', { useInnerText: true });
    await page.mouse.click(area.x + 300, area.y + 30);
    await expect(page.getByLabel('X', { exact: true })).toHaveValue('9');
    await expect(page.getByLabel('Z', { exact: true })).toHaveValue('-30');
    await expect(page.getByLabel('Height')).toHaveValue('40');
    await page.mouse.move(area.x - 20, area.y - 20);
    await expect(page.locator('.map-readout')).toHaveCount(0);

    // Not a whole number: refused before anything is asked.
    await page.getByLabel('Z', { exact: true }).fill('12abc');
    await page.getByLabel('Z', { exact: true }).press('Enter');
    await expect(page.getByRole('alert')).toContainText('x and z must be whole numbers.');
    await expect(picture(page)).toBeVisible();
  });

  test('Live draws again every 15 s, counted from the last change of a field', async ({ page, sim }) => {
    await openMap(page, sim);
    // Counted to the second: real time must not run on beside the steps below.
    await pauseClock(page);
    const inFlight = callsInFlight(page);
    const orders: Record<string, unknown>[] = [];
    page.on('request', (request) => {
      if (isMapOrder(request)) orders.push(request.postDataJSON() as Record<string, unknown>);
    });
    // The page starts its timer once it has drawn a change, on its next frame.
    const drawn = () => page.clock.runFor(100);
    await page.getByLabel('Live').check();
    await expect(page.getByText('Draws again every 15 s')).toBeVisible();
    await drawn();
    await runClockCalmly(page, inFlight, 14_000);
    expect(orders).toHaveLength(0);
    await runClockCalmly(page, inFlight, 1000);
    await expect.poll(() => orders.length).toBe(1);
    await stepUntil(page, pictureShown(page));
    await expect(page.getByRole('button', { name: 'Draw' })).toBeEnabled();

    await runClockCalmly(page, inFlight, 5000);
    await page.getByLabel('Z', { exact: true }).fill('-40');
    await drawn();
    await runClockCalmly(page, inFlight, 14_000);
    expect(orders).toHaveLength(1);
    await runClockCalmly(page, inFlight, 1000);
    await expect.poll(() => orders.length).toBe(2);
    expect(orders[1]).toEqual({ world: 'world', x: 0, z: -40, radius: 64 });

    await page.getByLabel('Live').uncheck();
    await runClockCalmly(page, inFlight, 60_000);
    expect(orders).toHaveLength(2);
  });

  test.describe(() => {
    // Jobs that take far longer than the test.
    test.use({ simulatorArgs: ['--job-delay-ms', '600000'] });

    test('a job that never finishes gives the time-out text after the 60th poll', async ({ page, sim }) => {
      test.setTimeout(120_000);
      await openMap(page, sim);
      // Counted poll by poll: real time must not run on beside the steps below.
      await pauseClock(page);
      let polls = 0;
      page.on('request', (request) => {
        if (request.url().endsWith('/api/staff/job')) polls++;
      });
      await draw(page);
      for (let poll = 1; poll < 60; poll++) await stepUntil(page, () => polls === poll);
      await expect(page.getByRole('button', { name: 'Draw' })).toBeDisabled();
      await expect(page.getByRole('alert')).toHaveCount(0);
      await stepUntil(page, () => polls === 60);
      await expect(page.getByRole('alert')).toContainText(
        'The server did not answer in time. It may be switched off, or Corvane is not running.',
      );
      await expect(page.getByRole('button', { name: 'Draw' })).toBeEnabled();
      await page.clock.runFor(5000);
      expect(polls).toBe(60);
    });
  });
});
