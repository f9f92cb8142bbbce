// The applications page in a real browser: an Apply appears at Applied, moves
// through its stages by buttons and keys with Undo, works without scripts,
// and lays out at both sizes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const path = require('node:path');
const { startApp } = require('./support');

const SEED = `
import sqlite3, sys, json
db = sqlite3.connect(sys.argv[1], timeout=5)
for i, job in enumerate(json.loads(sys.argv[2]), 1):
    db.execute(
        "INSERT INTO jobs (id, source, source_job_id, title, company, company_id, url, location, salary, "
        "workplace_type, archived, description, discovered_at) VALUES (?, 'greenhouse', ?, ?, ?, "
        "'0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70', ?, 'Berlin, Germany', '€90,000–€110,000', 'remote', 0, "
        "'<p>Work</p>', ?)",
        (i, str(i), job['title'], job['company'], 'https://jobs.example.com/%d' % i,
         '2026-03-01 10:%02d:00.000000' % i))
    db.execute("INSERT INTO evaluations (job_id, state, score, ai_recommendation) VALUES (?, 'active', 90, 'STRONG FIT')",
               (i,))
db.commit()
`;

function seed(app, jobs) {
  childProcess.execFileSync('python3', ['-c', SEED, path.join(app.dataDir, 'data', 'brindlewick.db'), JSON.stringify(jobs)]);
}

async function stageOf(page, title) {
  return page.evaluate((wanted) => {
    for (const card of document.querySelectorAll('.application')) {
      if (card.querySelector('.application__title').textContent.trim() === wanted) return card.dataset.stage;
    }
    return null;
  }, title);
}

test('applications move through their stages by buttons and keys, with Undo', { timeout: 120000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [
    { title: 'Staff Engineer', company: 'Acme' },
    { title: 'Platform Lead', company: 'Initech' },
    { title: 'Principal Engineer for Distributed Systems and Developer Productivity', company: 'Globex Corporation' },
    { title: 'Backend Developer', company: 'Umbrella' },
    { title: 'Fresh Role', company: 'Hooli' },
  ]);
  for (const id of [1, 2, 3, 4]) assert.equal((await app.post(`/job/${id}/decision`, { decision: 'APPLY' })).status, 302);
  await app.post('/applications/2/stage', { stage: 'interviewing', date: '2026-03-05', note: 'Call with Ana' });
  await app.post('/applications/3/stage', { stage: 'rejected' });
  await app.post('/applications/4/details', {
    notes: 'Ask about the on-call rota <b>not bold</b>',
    next_step: '2026-03-10',
  });

  const page = await app.newPage();
  // An Apply on the job page appears on the list.
  await page.goto('/job/5');
  await page.getByRole('button', { name: /^Apply/ }).click();
  await page.locator('.job__application').getByText('Your application: Applied').waitFor();
  await page.goto('/applications');
  assert.equal(await page.title(), 'Applications · Brindlewick');
  assert.equal(await page.locator('.site-nav a[aria-current="page"]').textContent(), 'Applications');
  assert.equal(await page.locator('#applications-funnel').textContent(), '5 applied · 1 interviewing · 1 rejected');
  assert.equal(await stageOf(page, 'Fresh Role'), 'applied');
  assert.equal(await page.locator('#stage-applied .badge').textContent(), '3');
  assert.match(await page.locator('#application-4').textContent(), /Ask about the on-call rota <b>not bold<\/b>/);
  await app.checkLayout(page, 'list');

  // A button moves it, the toast offers Undo.
  await page.locator('#application-1 .stage-move[data-stage="offer"] button').click();
  await page.locator('#applications-toast').getByText('Moved “Staff Engineer” to Offer.').waitFor();
  assert.equal(await stageOf(page, 'Staff Engineer'), 'offer');
  assert.equal(await page.locator('#applications-funnel').textContent(), '5 applied · 1 interviewing · 1 offer · 1 rejected');
  await app.checkLayout(page, 'moved');
  await page.locator('#applications-toast').getByRole('button', { name: 'Undo' }).click();
  await page.locator('#applications-toast').getByText('The move was undone.').waitFor();
  assert.equal(await stageOf(page, 'Staff Engineer'), 'applied');

  // Keys: j selects, a digit moves, u undoes.
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('j');
  const selected = await page.evaluate(() => document.activeElement.dataset.applicationId);
  assert.ok(selected);
  const before = await page.locator(`#application-${selected}`).getAttribute('data-stage');
  await page.keyboard.press('6');
  await page.locator('#applications-toast').getByText(/to Withdrawn\.$/).waitFor();
  assert.equal(await page.locator(`#application-${selected}`).getAttribute('data-stage'), 'withdrawn');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.applicationId), selected);
  await page.keyboard.press('6');
  await page.locator('#applications-toast').getByText('It is already at Withdrawn.').waitFor();
  await page.keyboard.press('u');
  await page.locator('#applications-toast').getByText('The move was undone.').waitFor();
  assert.equal(await page.locator(`#application-${selected}`).getAttribute('data-stage'), before);

  // Search and stage filter.
  await page.getByLabel('Search').fill('initech');
  await page.getByRole('button', { name: 'Show', exact: true }).click();
  await page.waitForURL(/q=initech/);
  assert.equal(await page.locator('.application').count(), 1);

  // The job page shows the application and asks before a clear.
  await page.goto('/job/2');
  assert.match(await page.locator('.job__application').textContent(), /Your application: Interviewing[\s\S]*Call with Ana/);
  await page.locator('.clear-application summary').click();
  await app.checkLayout(page, 'job-clear');
});

test('the applications page works without scripts', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [{ title: 'Quiet Role', company: 'Acme' }]);
  await app.post('/job/1/decision', { decision: 'APPLY' });
  const page = await app.newPage({ javaScriptEnabled: false });
  await page.goto('/applications');
  await page.locator('#application-1 .stage-move[data-stage="interviewing"] button').click();
  await page.waitForURL(/done=1\./);
  assert.match(await page.locator('.applications-done').textContent(), /Moved “Quiet Role” to Interviewing\./);
  assert.equal(await page.locator('#application-1').getAttribute('data-stage'), 'interviewing');
  await app.checkLayout(page, 'nojs-moved');
  await page.locator('.applications-done').getByRole('button', { name: 'Undo' }).click();
  await page.waitForURL((url) => !url.search.includes('done='));
  assert.equal(await page.locator('#application-1').getAttribute('data-stage'), 'applied');

  // A dated stage change with a note, through the form.
  await page.locator('#application-1 summary').click();
  await page.locator('#stage-1').selectOption('rejected');
  await page.locator('#date-1').fill('2026-03-04');
  await page.locator('#note-1').fill('Position filled');
  await page.getByRole('button', { name: 'Record' }).click();
  await page.waitForURL(/done=/);
  assert.match(await page.locator('#application-1 .application__history').textContent(), /2026-03-04 Rejected: Position filled/);
});
