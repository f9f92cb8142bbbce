// The maintenance page in a real browser: the database figures, the
// confirmation the clear asks for, a clear with its backup, and the warning
// and repairs of a database that needs attention.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp } = require('./support');

const BACKUP_NAME = /^brindlewick_\d{8}_\d{6}_\d{6}\.db$/;

function databaseOf(app) {
  return path.join(app.dataDir, 'data', 'brindlewick.db');
}

function sql(app, statements) {
  return childProcess
    .execFileSync('sqlite3', ['-cmd', '.timeout 5000', databaseOf(app), statements], { encoding: 'utf8' })
    .trim();
}

function backupsOf(app) {
  const dir = path.join(app.dataDir, 'data', 'database_backups');
  return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
}

const SAVED_ROWS = `
  UPDATE ai_configuration SET active = (provider = 'anthropic');
  INSERT INTO jobs (id, source, source_job_id, title, company, company_id, url, workplace_type, archived, discovered_at)
    VALUES (1, 'lever', 'a1', 'Platform Engineer', 'Acme', 'c1', 'https://jobs.lever.co/acme/a1', 'remote', 0,
            '2026-01-01 00:00:00'),
           (2, 'lever', 'a2', 'Data Engineer', 'Acme', 'c1', 'https://jobs.lever.co/acme/a2', 'remote', 0,
            '2026-01-01 00:00:00');
  INSERT INTO evaluations (job_id, state, score) VALUES (1, 'active', 82), (2, 'active', NULL);
  INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES
    ('lever', 'a1', '2026-01-01 00:00:00.000000', 'passed'),
    ('lever', 'a2', '2026-01-01 00:00:00.000000', 'passed'),
    ('lever', 'a3', '2026-01-01 00:00:00.000000', 'filtered');
`;

// Full-page shots from the top, so the sticky header is not drawn midway.
async function shot(app, page, step) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await app.screenshot(page, step);
}

async function figure(page, key) {
  return (await page.locator(`[data-stat="${key}"]`).textContent()).trim();
}

test('figures, the confirmation, a clear with its backup, and a database that needs attention', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { fakeBoards: false, fakeAi: false });
  sql(app, SAVED_ROWS);
  const page = await app.newPage();
  const clears = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/database/clear')) clears.push(request);
  });

  // The figures of the database as it is.
  const response = await page.goto('/maintenance');
  assert.equal(response.status(), 200);
  await page.getByRole('heading', { level: 1, name: 'Maintenance' }).waitFor();
  assert.equal(await figure(page, 'database_path'), databaseOf(app));
  assert.match(await figure(page, 'database_size_text'), /^\d+(\.\d)? KB$/);
  assert.equal(await figure(page, 'status'), 'Ready');
  assert.equal(await figure(page, 'jobs'), '2');
  assert.equal(await figure(page, 'evaluations'), '1');
  assert.equal(await figure(page, 'processed_listings'), '3');
  assert.equal(await page.getByText('Your saved jobs need attention').count(), 0);
  const clearCard = page.locator('.maintenance-clear');
  for (const kept of ['profile', 'resume', 'companies', 'API keys']) {
    assert.ok((await clearCard.textContent()).includes(kept), kept);
  }
  assert.ok((await clearCard.textContent()).includes(path.join(app.dataDir, 'data', 'database_backups')));
  await shot(app, page, 'figures');
  await app.checkLayout(page, 'figures');

  // Without the confirmation nothing is sent and the page says why.
  const clearButton = page.getByRole('button', { name: 'Clear all saved jobs and history' });
  await clearButton.click();
  const confirm = page.getByLabel('I understand that all saved jobs and history will be removed');
  await page.getByText('Tick the box above to confirm', { exact: false }).waitFor();
  assert.equal(await confirm.evaluate((box) => box.validity.valueMissing), true);
  assert.equal(await confirm.evaluate((box) => box === document.activeElement), true);
  assert.equal(clears.length, 0);
  assert.equal(sql(app, 'SELECT COUNT(*) FROM jobs'), '2');
  assert.deepEqual(backupsOf(app), []);
  await shot(app, page, 'confirmation-required');
  await app.checkAccessibility(page);

  // Confirmed: the clear answers in place and names the backup.
  await confirm.check();
  assert.equal(await page.getByText('Tick the box above to confirm', { exact: false }).count(), 0);
  await shot(app, page, 'confirmed');
  await clearButton.click();
  const done = page.locator('#maintenance-message .alert--success');
  await done.getByText('All saved jobs and history were cleared.', { exact: false }).waitFor();
  const backups = backupsOf(app);
  assert.equal(backups.length, 1);
  assert.match(backups[0], BACKUP_NAME);
  assert.equal(
    (await done.textContent()).trim(),
    `All saved jobs and history were cleared. The old database was backed up as ${backups[0]}.`,
  );
  assert.equal(clears.length, 1);
  assert.equal(await figure(page, 'jobs'), '0');
  assert.equal(await figure(page, 'evaluations'), '0');
  assert.equal(await figure(page, 'processed_listings'), '0');
  assert.equal(await confirm.isChecked(), false);
  // The outcome is scrolled into view, clear of the sticky header.
  const messageTop = await done.evaluate((m) => m.getBoundingClientRect().top);
  const headerBottom = await page.locator('.site-header').evaluate((h) => h.getBoundingClientRect().bottom);
  assert.ok(messageTop >= headerBottom, `${messageTop} < ${headerBottom}`);
  assert.equal(sql(app, 'SELECT COUNT(*) FROM jobs'), '0');
  assert.equal(sql(app, "SELECT provider FROM ai_configuration WHERE active = 1"), 'anthropic');
  await shot(app, page, 'cleared');
  await app.checkLayout(page, 'cleared');

  // A damaged database: the page warns, the check refuses, a clear mends it.
  sql(app, 'DROP TABLE company_passes');
  await page.reload();
  const warning = page.getByRole('alert').filter({ hasText: 'Your saved jobs need attention' });
  await warning.waitFor();
  assert.equal(await figure(page, 'status'), 'Needs attention');
  // An unverified file is not counted as empty.
  assert.equal(await figure(page, 'jobs'), 'Unknown');
  await shot(app, page, 'needs-attention');
  await app.checkLayout(page, 'needs-attention');
  // The warning leads to the clear, whose heading is not hidden under the header.
  await warning.getByRole('link', { name: 'Clear all saved jobs and history' }).click();
  assert.match(page.url(), /#clear-heading$/);
  const headingTop = await page.locator('#clear-heading').evaluate((h) => h.getBoundingClientRect().top);
  assert.ok(headingTop >= headerBottom, `${headingTop} < ${headerBottom}`);

  app.allowConsoleError(page, /status of 400/);
  await page.getByRole('button', { name: 'Check and repair database' }).click();
  await page
    .locator('#maintenance-message .alert--error')
    .getByText('Your saved jobs could not be verified.', { exact: false })
    .waitFor();
  assert.equal(sql(app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'company_passes'"), '0');
  await shot(app, page, 'check-refused');

  await confirm.check();
  await clearButton.click();
  await done.getByText('All saved jobs and history were cleared.', { exact: false }).waitFor();
  assert.equal(await warning.count(), 0);
  assert.equal(await figure(page, 'status'), 'Ready');
  assert.equal(await figure(page, 'jobs'), '0');
  assert.equal(sql(app, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'company_passes'"), '1');
  await page.getByRole('button', { name: 'Check and repair database' }).click();
  await done.getByText('The database was checked and is ready.').waitFor();
  await shot(app, page, 'repaired');
  await app.checkAccessibility(page);
});

test('the clear works without scripts and still asks for the confirmation', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { fakeBoards: false, fakeAi: false });
  sql(app, SAVED_ROWS);
  const context = await app.browser.newContext({ javaScriptEnabled: false, baseURL: app.url('/') });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto('/maintenance');
  const clearButton = page.getByRole('button', { name: 'Clear all saved jobs and history' });
  await clearButton.click();
  assert.match(page.url(), /\/maintenance$/);
  assert.equal(sql(app, 'SELECT COUNT(*) FROM jobs'), '2');

  await page.getByLabel('I understand that all saved jobs and history will be removed').check();
  await Promise.all([page.waitForURL(/\/maintenance\?cleared=/), clearButton.click()]);
  const backups = backupsOf(app);
  assert.equal(backups.length, 1);
  await page.getByText(`All saved jobs and history were cleared. The old database was backed up as ${backups[0]}.`).waitFor();
  assert.equal((await page.locator('[data-stat="jobs"]').textContent()).trim(), '0');
  await shot(app, page, 'cleared-without-scripts');
});
