// The Map opened at a place by another page: Online Now's Map button and the activity log's
// Map here. It draws at once with the place's fields; Refresh draws again.
import type { Page, Request } from '@playwright/test';
import { expect, openSignedIn, type Simulator, stepUntil, test } from './fixtures';

test.use({ simulatorArgs: ['--job-delay-ms', '0', '--players', '3000'] });

const isMapOrder = (request: Request) => request.url().endsWith('/api/staff/map') && request.method() === 'POST';
const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Where you are' }).getByRole('button');

/** Online Now shows the service's list with its first player moved to `place`. */
async function placeFirstPlayer(page: Page, sim: Simulator, place: { world: string; x: number; y: number; z: number }) {
  await page.route('**/api/staff/online', async (route) => {
    const response = await route.fetch({ url: `${sim.url}/api/staff/online` });
    const reply = (await response.json()) as { players: Record<string, unknown>[] };
    reply.players = reply.players.slice(0, 1).map((player) => ({ ...player, ...place }));
    await route.fulfill({ response, json: reply });
  });
}

async function signedIn(page: Page, sim: Simulator) {
  await openSignedIn(page, sim, 'DemoNoCode');
}

test.describe('the Map opened at a place', () => {
  test("Online Now's Map: the Nether place fills the fields and draws at once; Refresh draws again", async ({
    page,
    sim,
  }) => {
    await placeFirstPlayer(page, sim, { world: 'world_nether', x: 40.2, y: 70.4, z: -12.6 });
    await signedIn(page, sim);
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Online Now' }).click();
    const ordered = page.waitForRequest(isMapOrder);
    await page.getByRole('main').getByRole('button', { name: 'Map', exact: true }).first().click();
    expect((await ordered).postDataJSON()).toEqual({ world: 'world_nether', x: 40, z: -13, radius: 64, y: 70 });
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
    await expect(page.getByLabel('World')).toHaveValue('world_nether');
    await expect(page.getByLabel('X', { exact: true })).toHaveValue('40');
    await expect(page.getByLabel('Z', { exact: true })).toHaveValue('-13');
    await expect(page.getByLabel('Height')).toHaveValue('70');
    await expect(page.getByLabel('Half width')).toHaveValue('64');
    await stepUntil(page, () => page.getByRole('img', { name: 'Map of world_nether' }).isVisible());

    await page.getByLabel('Z', { exact: true }).fill('-20');
    const again = page.waitForRequest(isMapOrder);
    await page.getByRole('button', { name: 'Refresh' }).click();
    expect((await again).postDataJSON()).toEqual({ world: 'world_nether', x: 40, z: -20, radius: 64, y: 70 });
  });

  test('a world outside the table is listed and drawn in, and the job fails in the service’s words', async ({
    page,
    sim,
  }) => {
    await placeFirstPlayer(page, sim, { world: 'creative', x: 5, y: 64, z: 6 });
    await signedIn(page, sim);
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Online Now' }).click();
    const ordered = page.waitForRequest(isMapOrder);
    await page.getByRole('main').getByRole('button', { name: 'Map', exact: true }).first().click();
    expect((await ordered).postDataJSON()).toEqual({ world: 'creative', x: 5, z: 6, radius: 64 });
    await expect(page.getByLabel('World').locator('option')).toHaveText(['Overworld', 'Nether', 'The End', 'creative']);
    await expect(page.getByLabel('World')).toHaveValue('creative');
    await stepUntil(page, () => page.getByRole('alert').isVisible());
    await expect(page.getByRole('alert')).toContainText('The map was not drawn');
    await expect(page.getByRole('alert')).toContainText('There is no world named creative on the server.');
  });

  test("the activity log's Map here draws where the event happened", async ({ page, sim }) => {
    await signedIn(page, sim);
    await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Player Data' }).click();
    // The first player the picker offers, and the first event of theirs with a place.
    const logs = page.waitForResponse((r) => r.url().endsWith('/api/staff/lookup'));
    await page.getByRole('main').getByRole('option').first().click();
    const page1 = (await (await logs).json()) as {
      events: { data: { location?: { world?: string; x: number; y: number; z: number } } }[];
    };
    const located = page1.events.find((event) => event.data.location)!;
    expect(located, 'an event with a place on the first page').toBeTruthy();
    const where = located.data.location!;
    const ordered = page.waitForRequest(isMapOrder);
    await page.getByRole('button', { name: 'Open the map here' }).first().click();
    const round = (v: number) => Math.floor(v + 0.5) + 0;
    const expected: Record<string, unknown> = { world: where.world, x: round(where.x), z: round(where.z), radius: 64 };
    if (where.world === 'world_nether') expected.y = round(where.y);
    expect((await ordered).postDataJSON()).toEqual(expected);
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
    await stepUntil(page, () => page.getByRole('img', { name: `Map of ${where.world}` }).isVisible());
  });
});

test('a rank without the Map tool is still taken to the Map, which asks the service once and shows its refusal', async ({
  page,
  sim,
}) => {
  const name = 'DemoModerator';
  await openSignedIn(page, sim, name, sim.account(name).twoStep ? { code: 'ask' } : {});
  const tools = page.getByRole('navigation', { name: 'Tools' });
  await expect(tools.getByRole('button', { name: 'Map', exact: true })).toHaveCount(0);
  const orders: Request[] = [];
  page.on('request', (request) => {
    if (isMapOrder(request)) orders.push(request);
  });
  const fromOnline = async () => {
    await tools.getByRole('button', { name: 'Online Now' }).click();
    await page.getByRole('main').getByRole('button', { name: 'Map', exact: true }).first().click();
  };
  const fromLog = async () => {
    await tools.getByRole('button', { name: 'Player Data' }).click();
    await page.getByRole('main').getByRole('option').first().click();
    await page.getByRole('button', { name: 'Open the map here' }).first().click();
  };
  for (const open of [fromOnline, fromLog]) {
    await open();
    await expect(crumbs(page)).toHaveText(['Main', 'Map']);
    await stepUntil(page, () => page.getByRole('alert').isVisible());
    await expect(page.getByRole('alert')).toHaveText(/The map was not drawn\s*Your rank may not do this\./);
    // No tool of the sidebar claims the page.
    await expect(tools.locator('.active')).toHaveCount(0);
  }
  // Nothing asks again by itself.
  await page.clock.runFor(60_000);
  expect(orders).toHaveLength(2);
});
