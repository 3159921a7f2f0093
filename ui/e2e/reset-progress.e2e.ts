import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import ts from 'typescript';
import { expect, expectShell, openApp, openSignedIn, signIn, type Simulator, test } from './fixtures';

const WARSAW_CASES = JSON.parse(
  readFileSync(new URL('../tools/reset-progress/warsaw-cases.json', import.meta.url), 'utf8'),
) as { utc: string; text: string }[];

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sept', 'Oct', 'Nov', 'Dec'];

/** Tomorrow at 18:00 on Warsaw's clock: as typed, and as the page should write it. */
function tomorrowEvening(): { typed: string; shown: string } {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: 'Europe/Warsaw',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).formatToParts(Date.now() + 24 * 3600_000);
  const [year, month, day] = ['year', 'month', 'day'].map((type) => parts.find((p) => p.type === type)!.value);
  return {
    typed: `${year}-${month}-${day}T18:00`,
    shown: `${Number(day)} ${MONTHS[Number(month) - 1]} ${year}, 18:00`,
  };
}

const label = {
  password: 'Atomic password',
  date: 'Date and time of the reset (Warsaw time)',
  phrase: 'Confirmation phrase',
  code: 'One-time code (6 digits)',
};
const place = (page: Page) => page.getByRole('button', { name: 'Place the reset order' });
const failure = (page: Page) => page.getByRole('alert').filter({ hasText: 'The order was not placed' });
const rows = (page: Page) => page.getByRole('table').getByRole('row');

async function openResetProgress(page: Page, sim: Simulator) {
  await openSignedIn(page, sim, 'DemoCreator', { code: 'ask' });
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Reset Progress' }).click();
  await expect(page.getByRole('heading', { name: 'Reset Progress' })).toBeVisible();
  await expect(page.getByRole('alert').filter({ hasText: 'This cannot be taken back once it runs' })).toBeVisible();
}

async function fill(page: Page, sim: Simulator, change: Partial<Record<keyof typeof label, string>> = {}) {
  const values = {
    password: sim.reset.atomicPassword,
    date: tomorrowEvening().typed,
    phrase: sim.reset.phrase,
    code: (await sim.control('/control/code', { reset: true })).code as string,
    ...change,
  };
  for (const key of Object.keys(label) as (keyof typeof label)[]) await page.getByLabel(label[key]).fill(values[key]);
}

test.describe('Reset Progress', () => {
  test('an order placed with the real code is listed, a second one waits its turn, Cancel empties the list', async ({
    page,
    sim,
  }) => {
    await openResetProgress(page, sim);
    await expect(page.getByText('No open orders.')).toBeVisible();
    const { typed, shown } = tomorrowEvening();
    await fill(page, sim, { date: `  ${typed} ` });
    // The code field takes six characters at most.
    await page.getByLabel(label.code).pressSequentially('9');
    await expect(page.getByLabel(label.code)).toHaveValue(/^\d{6}$/);
    await expect(place(page)).toBeEnabled();
    await page.getByLabel(label.code).press('Enter');

    const placed = page.getByRole('status').filter({ hasText: 'Order #1 is placed' });
    await expect(placed).toHaveText(
      `Order #1 is placedIt is set for ${shown} (Warsaw time) and waits until the owner runs it.`,
    );
    for (const key of ['password', 'phrase', 'code'] as const)
      await expect(page.getByLabel(label[key])).toHaveValue('');
    await expect(page.getByLabel(label.date)).toHaveValue(`  ${typed} `);
    await expect(place(page)).toBeDisabled();
    await expect(rows(page)).toHaveText(['#StatusSet for (Warsaw)Actions', `1Pending${shown}Cancel`]);

    await fill(page, sim);
    await place(page).click();
    await expect(failure(page)).toHaveText(
      'The order was not placedA reset order is already waiting. Cancel it first.',
    );
    await expect(placed).toHaveCount(0);
    await expect(page.getByLabel(label.phrase)).toHaveValue(sim.reset.phrase);

    await page.getByRole('button', { name: 'Cancel order 1' }).click();
    await expect(page.getByText('No open orders.')).toBeVisible();
    // Cancelling leaves the earlier error alone.
    await expect(failure(page)).toBeVisible();
  });

  test('the service refusals read as the service means them', async ({ page, sim }) => {
    await openResetProgress(page, sim);
    await fill(page, sim, { phrase: 'reset all progress' });
    await place(page).click();
    await expect(failure(page)).toHaveText(
      'The order was not placedOne or more confirmations were wrong. Nothing was changed.',
    );

    // The form passes anything of the right shape; the service judges the date.
    await fill(page, sim, { date: '2026-13-45T99:99' });
    await expect(place(page)).toBeEnabled();
    await place(page).click();
    await expect(failure(page)).toHaveText(
      'The order was not placedThe date must be a real Warsaw time from 5 minutes to 14 days ahead.',
    );

    await sim.control('/control/reset-config', { configured: false });
    await fill(page, sim);
    await place(page).click();
    await expect(failure(page)).toHaveText(
      'The order was not placedThe atomic password or the reset code has not been set up yet.',
    );
  });

  test('an order the owner has started cannot be cancelled, and shows no Cancel once reloaded', async ({
    page,
    sim,
  }) => {
    await openResetProgress(page, sim);
    await fill(page, sim);
    await place(page).click();
    await expect(page.getByRole('status').filter({ hasText: 'Order #1 is placed' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Cancel order 1' })).toBeVisible();
    // The owner starts it while the page still shows it waiting.
    await sim.control('/control/reset-order', { id: 1, status: 'running' });
    await page.getByRole('button', { name: 'Cancel order 1' }).click();
    await expect(failure(page)).toHaveText('The order was not placedThat order can no longer be cancelled.');
    // Refresh reloads the list; the placed alert stays.
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(rows(page).nth(1)).toHaveText(/^1Running/);
    await expect(page.getByRole('button', { name: 'Cancel order 1' })).toHaveCount(0);
    await expect(page.getByRole('status').filter({ hasText: 'Order #1 is placed' })).toBeVisible();
  });

  test('the ready rule at the edges the form can reach', async ({ page, sim }) => {
    await openResetProgress(page, sim);
    await fill(page, sim, { code: '123456' });
    await expect(place(page)).toBeEnabled();
    for (const [key, value] of [
      ['code', '12345'],
      ['code', '12a456'],
      ['code', '123 56'],
      ['date', tomorrowEvening().typed.replace('T', ' ')],
      ['date', `${tomorrowEvening().typed}:00`],
      ['password', ''],
      ['phrase', ''],
    ] as const) {
      const field = page.getByLabel(label[key]);
      const good = await field.inputValue();
      await field.fill(value);
      await expect(place(page), `${key} ${value}`).toBeDisabled();
      await field.press('Enter');
      await expect(failure(page)).toHaveCount(0);
      await field.fill(good);
      await expect(place(page)).toBeEnabled();
    }
  });

  test('is offered to the Creator alone', async ({ page, sim }) => {
    await openApp(page);
    for (const name of ['DemoModerator', 'DemoManager', 'DemoAdmin']) {
      await signIn(page, sim, name, { code: 'ask' });
      await expectShell(page);
      await expect(page.getByRole('navigation', { name: 'Tools' }).getByRole('button').nth(1)).toBeVisible();
      await expect(page.getByRole('button', { name: /Reset Progress/ })).toHaveCount(0);
      await page.getByRole('button', { name: 'Log out' }).click();
      await expect(page.getByRole('heading', { name: 'Log into your staff account' })).toBeVisible();
    }
  });
});

test('warsawTime writes the same text in Chromium as under Node, in a zone other than Warsaw', async ({ browser }) => {
  // The page's own module, as plain script: its formatting runs on the browser's date library.
  const source = readFileSync(new URL('../tools/reset-progress/reset-order.ts', import.meta.url), 'utf8');
  const script = ts
    .transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } })
    .outputText.replace(/^export /gm, '');
  const context = await browser.newContext({ timezoneId: 'America/New_York', locale: 'en-US' });
  const page = await context.newPage();
  const times = WARSAW_CASES.map((c) => Date.parse(c.utc));
  const texts = await page.evaluate(`(() => { ${script}\n return ${JSON.stringify(times)}.map(warsawTime); })()`);
  expect(texts).toEqual(WARSAW_CASES.map((c) => c.text));
  await context.close();
});
