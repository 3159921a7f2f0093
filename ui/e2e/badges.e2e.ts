import type { Page, Route } from '@playwright/test';
import { expect, openSignedIn, SERVICE_URL, type Simulator, test } from './fixtures';

const CACHE_KEY = 'kelvor-manager.badges';
const PACK_PATHS = `${SERVICE_URL}/kelvorpackage/**`;

interface Feed {
  url: string;
  sha1: string;
}

async function cache(page: Page): Promise<{ sha1: string; images: Record<string, string> } | null> {
  const text = await page.evaluate((key) => localStorage.getItem(key), CACHE_KEY);
  return text === null ? null : (JSON.parse(text) as { sha1: string; images: Record<string, string> });
}

async function simulatorFeed(page: Page, sim: Simulator): Promise<Feed> {
  return (await (await page.request.get(`${sim.url}/kelvorpackage/latest.json`)).json()) as Feed;
}

/** A new start of the interface, signed in as an admin without two-step sign-in. */
async function startSignedIn(page: Page, sim: Simulator): Promise<void> {
  await openSignedIn(page, sim, 'DemoNoCode');
}

const foot = (page: Page) => page.locator('.sidebar-foot');

/** Archive requests seen from now on (the feed excluded). */
function countArchiveRequests(page: Page): { count: number } {
  const seen = { count: 0 };
  page.on('request', (request) => {
    const url = request.url();
    if (url.startsWith(`${SERVICE_URL}/kelvorpackage/`) && !url.endsWith('/latest.json')) seen.count++;
  });
  return seen;
}

test.describe('rank badges', () => {
  test('no pack at the first start shows names; the next start fills badges and cache', async ({ page, sim }) => {
    const unreachable = (route: Route) => route.abort('connectionfailed');
    await page.route(PACK_PATHS, unreachable);
    await startSignedIn(page, sim);
    await expect(foot(page).locator('strong.rank-name')).toHaveText('Admin');
    await expect(foot(page).getByRole('img')).toHaveCount(0);
    expect(await cache(page)).toBeNull();

    await page.unroute(PACK_PATHS, unreachable);
    const archives = countArchiveRequests(page);
    await startSignedIn(page, sim);
    const badge = foot(page).getByRole('img', { name: 'Admin' });
    await expect(badge).toBeVisible();
    await expect(badge).toHaveAttribute('title', 'Admin');
    await expect(badge).toHaveCSS('height', '18px');
    await expect(badge).toHaveCSS('image-rendering', 'pixelated');
    const feed = await simulatorFeed(page, sim);
    await expect.poll(async () => (await cache(page))?.sha1).toBe(feed.sha1.toLowerCase());
    expect(Object.keys((await cache(page))?.images ?? {})).toContain('admin');
    expect(archives.count).toBe(1);

    // The pack has not changed: the start after that shows the cached badge and downloads nothing.
    const feedRead = page.waitForResponse((r) => r.url().endsWith('/kelvorpackage/latest.json'));
    await startSignedIn(page, sim);
    await feedRead;
    await expect(foot(page).getByRole('img', { name: 'Admin' })).toBeVisible();
    expect(archives.count).toBe(1);
  });

  test('a new pack without a rank icon shows that rank by name', async ({ page, sim }) => {
    await startSignedIn(page, sim);
    await expect(foot(page).getByRole('img', { name: 'Admin' })).toBeVisible();
    const first = await cache(page);

    const published = await sim.control('/control/publish-pack', { without: ['admin'] });
    const sha1 = String(published.sha1).toLowerCase();
    expect(sha1).not.toBe(first?.sha1);

    await startSignedIn(page, sim);
    await expect.poll(async () => (await cache(page))?.sha1).toBe(sha1);
    await expect(foot(page).locator('strong.rank-name')).toHaveText('Admin');
    await expect(foot(page).getByRole('img')).toHaveCount(0);
    const images = (await cache(page))?.images ?? {};
    expect(Object.keys(images)).not.toContain('admin');
    expect(Object.keys(images)).toContain('moderator');
    expect(images.moderator).not.toBe(first?.images.moderator); // the new generation's picture
  });
});
