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
    const rows = page.getByRole('main').locator('tbody tr:not(.row-gap)');
    await expect(rows.first()).toBeVisible();
    // Only the rows near the view are drawn; the table says how many there are.
    const count = Number(await page.locator('.online-table').getAttribute('aria-rowcount')) - 1;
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

test.describe('Online Now with a crowd', () => {
  // The simulator has a handful on at a time; this list is the service's answer made long.
  const crowd = Array.from({ length: 40 }, (_, i) => ({
    uuid: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    name: `Crowd${i}`,
    rank: 'player',
    world: 'world',
    x: i * 10,
    y: 64,
    z: -i,
    gamemode: 'SURVIVAL',
  }));

  test('draws the rows near the view: scrolling shows every player in place, and Tab and Shift+Tab reach each row in turn', async ({
    page,
    sim,
  }) => {
    await page.setViewportSize({ width: 1100, height: 520 });
    await page.route('**/api/staff/online', (route) =>
      route.fulfill({ json: { players: crowd, updatedAt: Date.now(), stale: false } }),
    );
    await openOnlineNow(page, sim);
    const table = page.locator('.online-table');
    const drawn = table.locator('tbody tr:not(.row-gap)');
    await expect(drawn.first()).toBeVisible();
    const count = Number(await table.getAttribute('aria-rowcount')) - 1;
    // Enough players that some rows are left out at this height.
    expect(await drawn.count()).toBeLessThan(count);

    // Wherever the list is scrolled to, the drawn rows sit where they would in the whole table,
    // and the rows in view are drawn.
    const layout = () =>
      page.evaluate(() => {
        const area = document.querySelector('.page-area') as HTMLElement;
        const body = document.querySelector('.online-table tbody') as HTMLElement;
        const rows = [...body.querySelectorAll<HTMLElement>('tr:not(.row-gap)')];
        const top = body.getBoundingClientRect().top;
        const view = area.getBoundingClientRect();
        return {
          rows: rows.map((row) => ({
            index: Number(row.getAttribute('aria-rowindex')) - 2,
            top: row.getBoundingClientRect().top - top,
            bottom: row.getBoundingClientRect().bottom,
          })),
          viewTop: view.top,
          viewBottom: view.bottom,
        };
      });
    const first = await layout();
    // Every row draws the rule above it, the first one too: the rows are one pitch apart from the top.
    const pitch = first.rows[2]!.top - first.rows[1]!.top;
    const topOf = (index: number) => index * pitch;
    for (const at of [0.25, 0.5, 1]) {
      await page.locator('.page-area').evaluate((area, at) => {
        area.scrollTop = (area.scrollHeight - area.clientHeight) * at;
      }, at);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const now = await layout();
      for (const row of now.rows) expect(row.top).toBeCloseTo(topOf(row.index), 0);
      const inView = now.rows.filter((row) => row.bottom > now.viewTop && row.bottom - pitch < now.viewBottom);
      const indices = inView.map((row) => row.index);
      expect(indices).toEqual(indices.map((_, i) => indices[0]! + i));
      expect(inView.length).toBeGreaterThanOrEqual(Math.floor((now.viewBottom - Math.max(now.viewTop, 0)) / pitch) - 2);
    }
    const last = drawn.last();
    await expect(last).toHaveAttribute('aria-rowindex', String(count + 1));
    await expect(last).toBeInViewport();

    // Tab from the first row's first button walks every row in order; Shift+Tab walks back.
    await page.locator('.page-area').evaluate((area) => (area.scrollTop = 0));
    await drawn.first().getByRole('button', { name: 'Data' }).focus();
    const focusedRow = () =>
      page.evaluate(() => Number(document.activeElement?.closest('tr')?.getAttribute('aria-rowindex') ?? 0) - 2);
    const seen: number[] = [];
    for (let i = 0; i < count * 3 - 1; i++) {
      await page.keyboard.press('Tab');
      seen.push(await focusedRow());
    }
    expect(seen).toEqual(Array.from({ length: count * 3 - 1 }, (_, i) => Math.floor((i + 1) / 3)));
    const back: number[] = [];
    for (let i = 0; i < count * 3 - 1; i++) {
      await page.keyboard.press('Shift+Tab');
      back.push(await focusedRow());
    }
    expect(back).toEqual([...seen].reverse().slice(1).concat(0));

    // A focused row scrolled far out of view keeps the focus, and the keys still reach its neighbours.
    const scrollTo = (at: number) =>
      page.locator('.page-area').evaluate((area, at) => {
        area.scrollTop = (area.scrollHeight - area.clientHeight) * at;
        return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }, at);
    for (const [button, key, next] of [
      ['Data', 'Shift+Tab', 4],
      ['Copy the teleport command', 'Tab', 6],
    ] as const) {
      await scrollTo(0);
      await drawn.nth(5).getByRole('button', { name: button }).focus();
      await scrollTo(1);
      expect(await focusedRow()).toBe(5);
      await page.keyboard.press(key);
      expect(await focusedRow()).toBe(next);
    }
  });
});
