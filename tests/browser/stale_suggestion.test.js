// A company suggestion whose company left the catalog while the dashboard
// was open: acting on it shows a short page saying so, with the way back,
// and changes nothing.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const path = require('node:path');
const { startApp } = require('./support');

const STALE_ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

const CATALOG = [
  {
    id: STALE_ID,
    name: 'Stale Widgets',
    excluded: false,
    website: 'https://stale-widgets.example',
    industry_category: 'Software & Technology',
    type: 'Private',
    board_type: 'greenhouse',
    board_url: 'https://job-boards.greenhouse.io/stalewidgets',
  },
];

function sql(app, statements) {
  const database = path.join(app.dataDir, 'data', 'brindlewick.db');
  return childProcess
    .execFileSync('sqlite3', ['-cmd', '.timeout 5000', database, statements], { encoding: 'utf8' })
    .trim();
}

test('acting on a suggestion for a company no longer in the catalog', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    fakeAi: false,
    profile: { first_launch_seen: true },
    dataFiles: { 'data/companies.json': JSON.stringify(CATALOG, null, 2) + '\n' },
  });
  sql(app, `INSERT INTO company_passes (company_id, pass_count) VALUES ('${STALE_ID}', 5);`);

  const page = await app.newPage();
  await page.goto('/');
  const exclude = page.getByRole('button', { name: 'Exclude Stale Widgets' });
  await exclude.waitFor();
  await app.screenshot(page, 'dashboard-with-suggestion');

  // Meanwhile the shipped list replaces the user's, which drops the company.
  const restored = await app.post('/companies/restore-defaults', {});
  assert.equal(restored.status, 200);

  app.allowConsoleError(page, /status of 404/);
  const [answer] = await Promise.all([
    page.waitForEvent('response', (r) => r.request().method() === 'POST'),
    exclude.click(),
  ]);
  assert.equal(answer.status(), 404);
  await page.getByRole('heading', { name: 'Company not found' }).waitFor();
  assert.match(await page.locator('main').textContent(), /Company was not found\./);
  await app.screenshot(page, 'company-not-found');
  await app.checkAccessibility(page);
  await page.setViewportSize({ width: 390, height: 844 });
  await app.screenshot(page, 'company-not-found-narrow');
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.equal(sql(app, `SELECT pass_count || ':' || IFNULL(last_dismissed_pass_count, '-') FROM company_passes;`), '5:-');

  await page.getByRole('link', { name: 'Back to the dashboard' }).click();
  await page.waitForURL(app.url('/'));
  assert.equal(await page.getByRole('button', { name: 'Exclude Stale Widgets' }).count(), 0);
});
