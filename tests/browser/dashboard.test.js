// The dashboard and the job page in a real browser: triage by mouse and by
// keyboard, and a hostile description that must never run.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp } = require('./support');

// Jobs go straight into the server's database (there is no endpoint that
// stores jobs other than a search).
const SEED = `
import sqlite3, sys, json
db = sqlite3.connect(sys.argv[1], timeout=5)
jobs = json.loads(sys.argv[2])
for i, job in enumerate(jobs, 1):
    db.execute(
        "INSERT INTO jobs (id, source, source_job_id, title, company, company_id, url, location, salary, salary_min, "
        "workplace_type, archived, description, discovered_at) VALUES (?, 'greenhouse', ?, ?, ?, "
        "'0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70', ?, 'Berlin', '$120,000+', 120000, 'remote', 0, ?, ?)",
        (i, str(i), job['title'], job['company'], 'https://jobs.example.com/%d' % i, job['description'],
         '2026-03-01 10:%02d:00.000000' % i))
    if job.get('reason'):
        db.execute("INSERT INTO evaluations (job_id, state, hard_filter_reason) VALUES (?, 'quarantine', ?)",
                   (i, json.dumps([job['reason']])))
        continue
    db.execute(
        "INSERT INTO evaluations (job_id, state, score, ai_recommendation, ai_fit_reasons) "
        "VALUES (?, 'active', ?, 'STRONG FIT', '[\\"Strong C++\\"]')", (i, job['score']))
db.commit()
`;

function seed(app, jobs) {
  const database = path.join(app.dataDir, 'data', 'brindlewick.db');
  childProcess.execFileSync('python3', ['-c', SEED, database, JSON.stringify(jobs)]);
}

const HOSTILE =
  '&lt;p&gt;Welcome&lt;/p&gt;&lt;script&gt;window.__pwned = 1; alert(1)&lt;/script&gt;' +
  '&lt;img src=x onerror="window.__pwned = 2; alert(2)"&gt;&lt;a href="javascript:alert(3)"&gt;link&lt;/a&gt;';

async function decisionOf(page, app, id) {
  const response = await page.request.get(app.url(`/job/${id}`));
  const html = await response.text();
  const match = html.match(/Your decision: (\w+)/);
  return match ? match[1] : null;
}

test('triage from the dashboard by mouse and by keyboard', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [
    { title: 'Staff Engineer One', company: 'Acme', score: 95, description: '<p>First</p>' },
    { title: 'Staff Engineer Two', company: 'Acme', score: 90, description: '<p>Second</p>' },
    { title: 'Staff Engineer Three', company: 'Beta', score: 85, description: '<p>Third</p>' },
    { title: 'Staff Engineer Four '.repeat(10).trim(), company: 'Beta', score: 80, description: '<p>Fourth</p>' },
  ]);
  const page = await app.newPage();
  page.on('dialog', (dialog) => assert.fail(`unexpected dialog: ${dialog.message()}`));

  await page.goto('/');
  await page.getByRole('heading', { level: 1, name: 'Dashboard' }).waitFor();
  const rows = page.locator('#job-table tbody tr');
  assert.equal(await rows.count(), 4);
  await app.screenshot(page, 'dashboard');
  await app.checkAccessibility(page);

  // Mouse: open the first job, pass on it, come back.
  await page.getByRole('link', { name: 'Staff Engineer One' }).click();
  await page.waitForURL(/\/job\/1$/);
  await page.getByRole('button', { name: /^Pass/ }).click();
  await page.getByText('Your decision: Pass').waitFor();
  await app.screenshot(page, 'job-passed');
  await app.checkAccessibility(page);
  await page.getByRole('link', { name: /Back to the dashboard/ }).click();
  await page.waitForURL(/\/$/);
  assert.equal(await rows.count(), 3); // a Pass leaves the open list

  // Keyboard: j selects the first row, Enter opens it, a applies and moves on.
  await page.keyboard.press('j');
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/job\/2$/);
  await page.keyboard.press('a');
  await page.waitForURL(/\/job\/3$/);
  assert.equal(await decisionOf(page, app, 2), 'Apply');
  await page.keyboard.press('s');
  await page.waitForURL(/\/job\/4$/);
  assert.equal(await decisionOf(page, app, 3), 'Save');

  // Typing in a field never decides.
  await page.keyboard.press('?');
  await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
  await app.screenshot(page, 'keys');
  await page.getByRole('button', { name: 'Close' }).click();
  await page.goto('/');
  // (The selection made before is kept across the visit; typing never moves it
  // and never decides.)
  const selectedIds = () => page.locator('.job-row--selected').evaluateAll((r) => r.map((row) => row.dataset.jobId));
  const selectedBefore = await selectedIds();
  await page.getByLabel('Search title, company or location').pressSequentially('jjkaspu');
  assert.deepEqual(await selectedIds(), selectedBefore);
  assert.equal(await page.locator('#decision-toast .toast').count(), 0);
  await page.getByLabel('Search title, company or location').fill('');
  await page.getByLabel('Search title, company or location').fill('Beta');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForURL(/\/$/);
  assert.equal(await rows.count(), 2);

  // Filter tabs and sortable headers are plain forms.
  await page.locator('.filter-tabs').getByRole('button', { name: /^Apply/ }).click();
  await page.waitForURL(/\/$/);
  await page.getByRole('button', { name: 'Clear search' }).first().click();
  await page.waitForURL(/\/$/);
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().innerText(), /Staff Engineer Two/);
  await page.locator('.filter-tabs').getByRole('button', { name: /^Open/ }).click();
  await page.getByRole('button', { name: /^Title/ }).click();
  await page.waitForURL(/\/$/);
  assert.match(await rows.first().innerText(), /Staff Engineer Four/);
  await app.screenshot(page, 'sorted-by-title');
});

test('a hostile description stored escaped never runs', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [{ title: 'Hostile', company: 'Evil "<b>Corp</b>"', score: 90, description: HOSTILE }]);
  const page = await app.newPage();
  let dialogs = 0;
  page.on('dialog', async (dialog) => {
    dialogs += 1;
    await dialog.dismiss();
  });
  await page.goto('/job/1');
  await page.getByText('Welcome').waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.description script').count(), 0);
  assert.equal(await page.locator('.description [onerror]').count(), 0);
  assert.equal(await page.locator('.description a[href^="javascript"]').count(), 0);
  assert.equal(await page.locator('h1').innerText(), 'Hostile');
  assert.match(await page.locator('.lead').first().innerText(), /Evil "<b>Corp<\/b>"/);
  await app.screenshot(page, 'hostile');
  assert.equal(dialogs, 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('held jobs: the reasons chart is drawn from the summary', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [
    { title: 'Held one', company: 'Acme', description: '', reason: 'Maximum base salary is below $100,000' },
    { title: 'Held two', company: 'Acme', description: '', reason: 'Maximum base salary is below $90,000' },
    { title: 'Held three', company: 'Beta', description: '', reason: 'Travel requirement is 40%' },
  ]);
  const page = await app.newPage();
  await page.goto('/');
  await page.getByRole('button', { name: /^On hold/ }).click();
  await page.waitForURL(/\/$/);
  const chart = page.locator('#on-hold-chart .reason-bars');
  await chart.waitFor();
  assert.equal(await page.locator('#on-hold-chart .reason-bar').count(), 2);
  assert.match(await page.locator('#on-hold-chart').innerText(), /Salary[\s\S]*2 · 66.7%/);
  assert.equal(await page.locator('#job-table tbody tr').count(), 3);
  await app.screenshot(page, 'on-hold');
  await app.checkAccessibility(page);
});

test('a search matching over 1,000 jobs shows a capped total and pages on', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  const jobs = [];
  for (let i = 0; i < 1050; i++) jobs.push({ title: `Common role ${i}`, company: 'Acme', score: 60, description: '' });
  seed(app, jobs);
  const page = await app.newPage();
  await page.goto('/');
  await page.locator('#dash-search-input').fill('role');
  await page.locator('#dash-search-input').press('Enter');
  await page.waitForURL(/\/$/);
  await page.getByText('Showing 1–25 of 1,000+ matching').waitFor();
  const pager = page.locator('.pager');
  assert.match(await pager.innerText(), /Page 1 of 41\+/);
  assert.equal(await pager.getByRole('button', { name: 'Last' }).count(), 0);
  await app.checkLayout(page, 'search-capped');
  await pager.getByRole('button', { name: 'Next' }).click();
  await page.getByText('Showing 26–50 of 1,000+ matching').waitFor();
  assert.match(await page.locator('.pager').innerText(), /Page 2 of 41\+/);
});

test('a posting’s images from other sites load only when asked for', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [
    {
      title: 'Pictured',
      company: 'Acme',
      score: 90,
      description:
        '<p>Our team</p><img src="https://pixels.example/team.png?reader=1" alt="The team at work" width="48" height="48">',
    },
  ]);
  const page = await app.newPage();
  // The image host, answered inside the browser: nothing leaves the machine,
  // and every request the page makes for it is recorded.
  const png = fs.readFileSync(path.join(__dirname, '..', '..', 'App', 'icons', 'ui', 'search.png'));
  const asked = [];
  await page.route('https://pixels.example/**', (route) => {
    asked.push({ url: route.request().url(), referer: route.request().headers().referer });
    return route.fulfill({ status: 200, contentType: 'image/png', body: png });
  });

  await page.goto('/job/1');
  const notice = page.getByText('This posting has images from other sites.');
  await notice.waitFor();
  await page.waitForLoadState('networkidle');
  assert.deepEqual(asked, []);
  assert.equal(await page.locator('.description img').getAttribute('src'), null);
  await app.screenshot(page, 'images-held');
  await page.setViewportSize({ width: 390, height: 844 });
  await app.screenshot(page, 'images-held-narrow');
  await app.checkAccessibility(page);

  await page.getByRole('link', { name: 'Show them' }).click();
  await page.waitForURL(/\/job\/1\?images=show$/);
  await page.waitForFunction(() => {
    const img = document.querySelector('.description img');
    return img && img.complete && img.naturalWidth > 0;
  });
  assert.equal(await page.locator('.description img').getAttribute('src'), 'https://pixels.example/team.png?reader=1');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].referer, undefined);
  assert.equal(await notice.count(), 0);
  await page.setViewportSize({ width: 1280, height: 800 });
  await app.screenshot(page, 'images-shown');
  await app.checkAccessibility(page);

  // Only that answer widened the policy: the plain page holds them back again.
  await page.goto('/job/1');
  await notice.waitFor();
  await page.waitForLoadState('networkidle');
  assert.equal(asked.length, 1);
});

test('scripts and styles come back from the browser cache, revalidated', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, [{ title: 'Cached', company: 'Acme', score: 90, description: '<p>Plain</p>' }]);
  // A context of its own without routes: routing turns the cache off.
  const page = await app.newPage({});
  const answers = [];
  page.on('response', (response) => {
    if (response.url().includes('/static/')) answers.push(`${response.status()} ${response.url()}`);
  });
  await page.goto('/job/1');
  await page.getByText('Plain').waitFor();
  answers.length = 0;
  await page.reload();
  await page.getByText('Plain').waitFor();
  assert.ok(answers.length > 0 && answers.every((a) => a.startsWith('304 ')), answers.join('\n'));
  assert.equal(await page.locator('.job-nav').evaluate((nav) => getComputedStyle(nav).display), 'flex');
});
