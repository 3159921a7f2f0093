import { readFileSync } from 'node:fs';
import type { Locator, Page } from '@playwright/test';
import type { Event } from '../api/records';
import { formatDateTime } from '../lib/format';
import { eventDataText } from '../tools/player-data/log';
import { expect, openSignedIn, type Simulator, test } from './fixtures';

// A small phrase-search cap, so that a search over the busiest player's events is capped.
test.use({ simulatorArgs: ['--scan-cap', '60'] });

const PLAYER = 'DemoNoCode';

async function openLog(page: Page, sim: Simulator) {
  await openSignedIn(page, sim, PLAYER);
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Player Data' }).click();
  await page.getByLabel('Find a player').fill(PLAYER);
  await page.getByLabel('Find a player').press('Enter');
  await expect(page.getByRole('heading', { level: 1, name: PLAYER })).toBeVisible();
  await expect(rows(page).first()).toBeVisible();
  await loaded(page);
}

const rows = (page: Page) => page.locator('.events-table tbody tr');
const fact = (page: Page, label: string) => page.locator('.facts div').filter({ hasText: label }).locator('dd');
const pagerText = (page: Page) => page.getByRole('navigation', { name: 'Pages' }).locator('.muted');
/** Waits until no load is under way, so the table is the newest reply's. */
const loaded = (page: Page) => expect(page.getByText('Loading…')).toHaveCount(0);
const count = (text: string | null) => Number((text ?? '').replace(/,/g, ''));

/** Each shown row as time, category, kind and details text (without the buttons). */
async function shownRows(table: Locator) {
  return table.evaluateAll((trs) =>
    trs.map((tr) => {
      const cells = [...tr.querySelectorAll('td')];
      const details = cells[3]?.cloneNode(true) as HTMLElement;
      details.querySelectorAll('.detail-actions').forEach((node) => node.remove());
      return [cells[0]?.textContent, cells[1]?.textContent?.toLowerCase(), cells[2]?.textContent, details.textContent];
    }),
  );
}

test.describe('player activity log', () => {
  test('filters, phrase marks, the capped summary, the pager and Clear filters', async ({ page, sim }) => {
    await openLog(page, sim);
    const total = count(await fact(page, 'Events').textContent());
    expect(total).toBeGreaterThan(100);
    await expect(pagerText(page)).toHaveText(`1–50 of ${total.toLocaleString('en-GB')}`);
    const firstPage = await shownRows(rows(page));
    await page.getByRole('button', { name: 'Next page' }).click();
    await expect(pagerText(page)).toHaveText(`51–100 of ${total.toLocaleString('en-GB')}`);
    await loaded(page);
    expect(await shownRows(rows(page))).not.toEqual(firstPage);
    await expect(page.getByRole('button', { name: '2', exact: true })).toHaveAttribute('aria-current', 'page');

    // The phrase: marks in the kinds and details, the count under "Found", the capped summary.
    await page.getByLabel('Search the logs').fill('World');
    await page.clock.runFor(300);
    await expect(page.locator('.summary')).toHaveText(
      /^\d+ events? found for “World” · looked through the newest 60 events only$/,
    );
    await expect(pagerText(page)).toHaveCount(0);
    const marks = await page.locator('.events-table mark').allTextContents();
    expect(marks.length).toBeGreaterThan(0);
    for (const mark of marks) expect(mark.toLowerCase()).toBe('world');
    expect(count(await fact(page, 'Found').textContent())).toBe(
      count(await page.locator('.summary strong').textContent()),
    );

    // A kind narrows further; Clear filters brings back everything at once.
    await page.getByLabel('Search the logs').fill('');
    await page.clock.runFor(300);
    await page.getByLabel('Event').selectOption('block_place');
    await loaded(page);
    await expect(page.locator('.events-table tbody tr td:nth-child(3)').first()).toHaveText('block_place');
    for (const kind of await page.locator('.events-table tbody tr td:nth-child(3)').allTextContents()) {
      expect(kind).toBe('block_place');
    }
    await page.getByRole('tab', { name: 'Chat' }).click();
    await expect(page.getByText('Nothing matches these filters.')).toBeVisible();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await expect(fact(page, 'Events')).toHaveText(total.toLocaleString('en-GB'));
    await expect(page.getByLabel('Event')).toHaveValue('');
    await expect(page.getByRole('tab', { name: 'All' })).toHaveAttribute('aria-selected', 'true');
    await loaded(page);
    expect(await shownRows(rows(page))).toEqual(firstPage);
  });

  test('a failed load keeps the old events under the error box', async ({ page, sim }) => {
    await openLog(page, sim);
    const before = await shownRows(rows(page));
    await sim.control('/control/fault', { endpoint: 'lookup', status: 503, code: 'UNAVAILABLE', times: 1 });
    await page.getByRole('button', { name: 'Next page' }).click();
    await expect(page.getByRole('alert')).toContainText('Could not load the player data');
    expect(await shownRows(rows(page))).toEqual(before);
    // The next load clears the box.
    await page.getByRole('button', { name: '3', exact: true }).click();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(pagerText(page)).toHaveText(/^101–\d+ of /);
  });

  test('exports the filtered events as CSV and JSON, as the pages show them', async ({ page, sim }) => {
    await openLog(page, sim);
    await page.getByRole('tab', { name: 'Blocks' }).click();
    await expect(page.getByRole('tab', { name: 'Blocks' })).toHaveAttribute('aria-selected', 'true');
    await loaded(page);
    const total = count(await fact(page, 'Events').textContent());
    expect(total).toBeGreaterThan(50);
    const shown = await shownRows(rows(page));

    const download = async (name: string) => {
      const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name }).click()]);
      await expect(page.getByText(`Exported ${total.toLocaleString('en-GB')} events.`)).toBeVisible();
      return { name: file.suggestedFilename(), text: readFileSync(await file.path(), 'utf8') };
    };

    const json = await download('Export JSON');
    expect(json.name).toMatch(new RegExp(`^${PLAYER}-events-\\d{8}-\\d{4}\\.json$`));
    const events = JSON.parse(json.text) as Event[];
    expect(events).toHaveLength(total);
    expect(new Set(events.map((e) => e.id)).size).toBe(total);
    expect(events.every((e) => e.category === 'blocks')).toBe(true);
    // Newest first, as the pages are.
    expect(events.map((e) => e.at)).toEqual([...events.map((e) => e.at)].sort((a, b) => b - a));
    const asShown = (e: Event) => [formatDateTime(e.at), e.category, e.kind, eventDataText(e.data)];
    expect(events.slice(0, shown.length).map(asShown)).toEqual(shown);

    const csv = await download('Export CSV');
    expect(csv.name).toMatch(/\.csv$/);
    expect(csv.text.startsWith('\uFEFFtime,category,kind,details,world,x,y,z\r\n')).toBe(true);
    const lines = csv.text.slice(1).trimEnd().split('\r\n');
    expect(lines).toHaveLength(total + 1);
    // Block events carry no quotes or commas in their details, so a plain split reads them.
    const first = lines[1]!.split(',');
    const event = events[0]!;
    expect(Date.parse(first[0]!)).toBe(event.at);
    expect(first.slice(1, 4)).toEqual([event.category, event.kind, eventDataText(event.data)]);
    const location = event.data.location as { world: string; x: number; y: number; z: number };
    expect(first.slice(4)).toEqual([location.world, String(location.x), String(location.y), String(location.z)]);
  });
});
