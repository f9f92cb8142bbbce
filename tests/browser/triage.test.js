// Triage from the dashboard list with 200 open jobs: a dense table that fits
// the frame, decisions by key and by mouse with undo, the selection across
// reloads and pages, phone cards, and the on-hold view.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp } = require('./support');

const TITLES = [
  'Senior Software Engineer, Platform',
  'Staff Backend Engineer',
  'Product Designer',
  'Engineering Manager, Payments',
  'Site Reliability Engineer',
  'Data Engineer',
];
const COMPANIES = ['Palantir Technologies', 'Acme', 'Northwind Traders', 'Globex', 'Initech'];
const LOCATIONS = ['Berlin, Germany', 'Remote - Europe', 'London, United Kingdom', 'Amsterdam'];
const REASONS = [
  'Maximum base salary is below $100,000',
  'Travel requirement is 40%',
  'Job is explicitly identified as part-time',
];

// Jobs go straight into the server's database: open ones scored, then held
// ones with a reason.
const SEED = `
import sqlite3, sys, json
db = sqlite3.connect(sys.argv[1], timeout=5)
plan = json.loads(sys.argv[2])
for i in range(1, plan['open'] + plan['held'] + 1):
    held = i > plan['open']
    title = plan['titles'][i % len(plan['titles'])] + ' ' + str(i)
    db.execute(
        "INSERT INTO jobs (id, source, source_job_id, title, company, company_id, url, location, salary, salary_min, "
        "workplace_type, job_type, archived, description, discovered_at) VALUES (?, 'greenhouse', ?, ?, ?, "
        "'0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70', ?, ?, '$120,000 - $180,000', 120000, 'remote', 'full-time', 0, "
        "'<p>Plain</p>', ?)",
        (i, str(i), title, plan['companies'][i % len(plan['companies'])], 'https://jobs.example.com/%d' % i,
         plan['locations'][i % len(plan['locations'])], '2026-03-01 10:00:%02d.%06d' % (i % 60, i)))
    if held:
        reason = plan['reasons'][i % len(plan['reasons'])]
        db.execute("INSERT INTO evaluations (job_id, state, hard_filter_reason) VALUES (?, 'quarantine', ?)",
                   (i, json.dumps([reason])))
    else:
        db.execute(
            "INSERT INTO evaluations (job_id, state, score, ai_recommendation) VALUES (?, 'active', ?, ?)",
            (i, 99 - i % 90, ['STRONG FIT', 'REVIEW', 'FAIL'][i % 3]))
db.commit()
`;

function seed(app, open, held) {
  const database = path.join(app.dataDir, 'data', 'brindlewick.db');
  const plan = { open, held, titles: TITLES, companies: COMPANIES, locations: LOCATIONS, reasons: REASONS };
  childProcess.execFileSync('python3', ['-c', SEED, database, JSON.stringify(plan)]);
}

const rows = (page) => page.locator('#job-table tbody tr:not([hidden])');
const selectedId = (page) => page.locator('.job-row--selected').getAttribute('data-job-id');

async function storedDecision(app, id) {
  const response = await fetch(app.url(`/job/${id}`));
  const match = (await response.text()).match(/Your decision: (\w+)/);
  return match ? match[1] : null;
}

test('the list at 1280x800 with 200 open jobs: fits, one line per row, 12 rows in view', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 200, 0);
  const page = await app.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const response = await page.goto('/');
  const html = await response.text();
  await app.checkLayout(page, 'dashboard-200');
  fs.writeFileSync(path.join(app.artifactsDir, 'dashboard-html-bytes.txt'), `${Buffer.byteLength(html)}\n`);

  const layout = await page.evaluate(() => {
    const table = document.getElementById('job-table');
    const frame = table.closest('.table-wrap');
    const bodyRows = Array.from(table.tBodies[0].rows);
    const inView = bodyRows.filter((row) => row.getBoundingClientRect().bottom <= window.innerHeight).length;
    const lineHeight = (el) => parseFloat(getComputedStyle(el).lineHeight);
    const oneLine = bodyRows.filter((row) => {
      const title = row.querySelector('.col-title');
      const padding = parseFloat(getComputedStyle(title).paddingTop) + parseFloat(getComputedStyle(title).paddingBottom);
      return row.getBoundingClientRect().height - padding < 2 * lineHeight(title);
    }).length;
    const heights = ['.col-location', '.col-salary'].map((sel) =>
      bodyRows.every((row) => {
        const cell = row.querySelector(sel);
        return cell.scrollHeight <= 2 * lineHeight(cell) && getComputedStyle(cell).whiteSpace === 'nowrap';
      }),
    );
    const clipped = bodyRows.flatMap((row) =>
      Array.from(row.querySelectorAll('.col-salary, .col-decision, .col-found, .col-score'))
        .filter((cell) => cell.scrollWidth > cell.clientWidth)
        .map((cell) => `${row.dataset.jobId} ${cell.className}`),
    );
    const headerClipped = Array.from(table.tHead.querySelectorAll('th'))
      .filter((th) => th.scrollWidth > th.clientWidth)
      .map((th) => `${th.className} ${th.scrollWidth}/${th.clientWidth}`);
    const toolbar = document.querySelector('.dash-toolbar');
    const tops = Array.from(toolbar.querySelectorAll('.filter-tab, #dash-search-input')).map(
      (el) => el.getBoundingClientRect().top,
    );
    return {
      clipped,
      headerClipped,
      tableWidth: table.getBoundingClientRect().width,
      frameWidth: frame.clientWidth,
      inView,
      oneLine,
      total: bodyRows.length,
      neverWraps: heights,
      toolbarSpread: Math.max(...tops) - Math.min(...tops),
      arrows: document.querySelectorAll('#job-table thead [aria-hidden="true"]').length,
      sorted: document.querySelectorAll('#job-table thead [aria-sort]').length,
      scorePill: document.querySelector('.col-score .score').getBoundingClientRect().width,
    };
  });
  assert.ok(layout.tableWidth <= layout.frameWidth, `table ${layout.tableWidth} > frame ${layout.frameWidth}`);
  assert.deepEqual(layout.clipped, [], 'salary, decision buttons, Found and score show whole');
  assert.deepEqual(layout.headerClipped, []);
  assert.ok(layout.inView >= 12, `only ${layout.inView} rows fully in view`);
  assert.equal(layout.oneLine, layout.total, 'every typical title stays on one line');
  assert.deepEqual(layout.neverWraps, [true, true]);
  assert.ok(layout.toolbarSpread < 12, `chips and search on one line (spread ${layout.toolbarSpread}px)`);
  assert.equal(layout.arrows, 1, 'only the active sort shows an arrow');
  assert.equal(layout.sorted, 1);
  assert.ok(layout.scorePill <= 44, `score pill ${layout.scorePill}px`);
  assert.match(await page.locator('.filter-tabs').innerText(), /^Open[\s\S]*To decide[\s\S]*Good match[\s\S]*Possible match[\s\S]*Poor match/);
});

test('deciding from the list by key and by mouse, with undo and the selection kept', { timeout: 120000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 60, 0);
  const page = await app.newPage();
  page.on('dialog', (dialog) => assert.fail(`unexpected dialog: ${dialog.message()}`));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto('/');
  await page.locator('.filter-tabs').getByRole('button', { name: /^To decide/ }).click();
  await page.waitForURL(/\/$/);
  assert.equal(await rows(page).count(), 25);
  const range = () => page.locator('.dash-range').innerText();
  assert.equal(await range(), 'Showing 1–25 of 60');

  // j selects, a applies: the row leaves "To decide", the toast offers Undo.
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  const second = await selectedId(page);
  await page.keyboard.press('a');
  const toast = page.locator('#decision-toast .toast');
  await toast.getByText(/^Apply recorded for “/).waitFor();
  await page.locator(`.job-row[data-job-id="${second}"][hidden]`).waitFor({ state: 'attached' });
  assert.equal(await rows(page).count(), 24);
  assert.equal(await storedDecision(app, second), 'Apply');
  const count = (key) => page.locator(`.filter-tab[data-filter="${key}"] .filter-tab__count`).innerText();
  assert.deepEqual([await count('to_decide'), await count('apply'), await count('active')], ['59', '1', '60']);
  assert.equal(await range(), 'Showing 1–24 of 59');
  assert.notEqual(await selectedId(page), second, 'the selection moves on to the next row');
  await app.checkLayout(page, 'decided-toast');

  // u takes it back: undecided again, back in the list and selected.
  await page.keyboard.press('u');
  await toast.getByText(/is undecided again/).waitFor();
  assert.equal(await rows(page).count(), 25);
  assert.equal(await selectedId(page), second);
  assert.deepEqual([await count('to_decide'), await count('apply')], ['60', '0']);
  assert.equal(await range(), 'Showing 1–25 of 60');
  assert.equal(await storedDecision(app, second), null);

  // The mouse has the same three actions; the toast's Undo button restores.
  const firstRow = rows(page).first();
  const firstId = await firstRow.getAttribute('data-job-id');
  await firstRow.getByRole('button', { name: 'Pass' }).click();
  await toast.getByText(/^Pass recorded/).waitFor();
  assert.equal(await storedDecision(app, firstId), 'Pass');
  await toast.getByRole('button', { name: 'Undo' }).click();
  await toast.getByText(/is undecided again/).waitFor();
  assert.equal(await storedDecision(app, firstId), null);

  // On the open list a row stays and shows its decision in place.
  await page.locator('.filter-tabs').getByRole('button', { name: /^Open/ }).click();
  await page.waitForURL(/\/$/);
  await page.keyboard.press('j');
  const kept = await selectedId(page);
  await page.keyboard.press('s');
  await toast.getByText(/^Save recorded/).waitFor();
  const keptRow = page.locator(`.job-row[data-job-id="${kept}"]`);
  assert.equal(await keptRow.isVisible(), true);
  assert.equal(await keptRow.getByRole('button', { name: 'Save' }).getAttribute('aria-pressed'), 'true');
  // Pass after Apply stores Apply-then-Pass; undo puts Apply back exactly.
  await page.keyboard.press('a');
  await toast.getByText(/^Apply recorded/).waitFor();
  await page.keyboard.press('p');
  await toast.getByText(/^Pass recorded/).waitFor();
  await page.keyboard.press('u');
  await toast.getByText(/is marked Apply again/).waitFor();
  assert.equal(await storedDecision(app, kept), 'Apply');
  assert.equal(await keptRow.isVisible(), true);

  // The undo answers only this server's own pages, like every change.
  const foreign = await app.post(`/job/${kept}/decision/undo`, { restore: '', taking_back: 'APPLY' }, {
    Origin: 'https://evil.example',
    'Sec-Fetch-Site': 'cross-site',
  });
  assert.equal(foreign.status, 403);
  assert.equal(await storedDecision(app, kept), 'Apply');

  // The selection survives a reload.
  await page.keyboard.press('j');
  const beforeReload = await selectedId(page);
  await page.reload();
  await page.locator('.job-row--selected').waitFor();
  assert.equal(await selectedId(page), beforeReload);

  // j on the last row opens the next page with its first row selected; k on
  // the first row goes back with the last row selected.
  const last = await rows(page).last().getAttribute('data-job-id');
  await rows(page).last().locator('.job-link').focus();
  assert.equal(await selectedId(page), last);
  await page.keyboard.press('j');
  await page.waitForURL(/\/$/);
  await page.getByText('Page 2 of 3').waitFor();
  await page.locator('.job-row--selected').waitFor();
  assert.equal(await selectedId(page), await rows(page).first().getAttribute('data-job-id'));
  await page.keyboard.press('k');
  await page.getByText('Page 1 of 3').waitFor();
  await page.locator('.job-row--selected').waitFor();
  assert.equal(await selectedId(page), last);
});

test('a key press on the list updates its row quickly', { timeout: 120000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 30, 0);
  const page = await app.newPage();
  await page.goto('/');
  await page.keyboard.press('j');
  await page.locator('.job-row--selected').waitFor();
  const presses = 50;
  const times = [];
  for (let i = 0; i < presses; i += 1) {
    const key = i % 2 ? 's' : 'a';
    const wanted = key === 'a' ? 'APPLY' : 'SAVE';
    await page.evaluate((want) => {
      const row = document.querySelector('.job-row--selected');
      window.__bwTiming = new Promise((resolve) => {
        let start = 0;
        document.addEventListener('keydown', () => { start = performance.now(); }, { once: true, capture: true });
        const observer = new MutationObserver(() => {
          if (row.dataset.decision === want) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        });
        observer.observe(row, { attributes: true, attributeFilter: ['data-decision'] });
      });
    }, wanted);
    await page.keyboard.press(key);
    times.push(await page.evaluate(() => window.__bwTiming));
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const line = `median ${median.toFixed(1)} ms, min ${times[0].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms over ${presses} presses\n`;
  fs.writeFileSync(path.join(app.artifactsDir, 'key-to-row.txt'), line);
  t.diagnostic(line.trim());
  assert.equal(times.length, presses);
});

test('phone cards: one card per job with its buttons, no key hints on touch screens', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 30, 0);
  const page = await app.newPage();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto('/');
  const card = rows(page).first();
  const box = await card.boundingBox();
  assert.ok(box.width <= 390 && box.x >= 0, `card ${box.x}+${box.width}`);
  for (const name of ['Apply', 'Save', 'Pass']) assert.equal(await card.getByRole('button', { name }).isVisible(), true);
  assert.equal(await card.locator('.col-company').isVisible(), true);
  assert.equal(await card.locator('.col-location').isVisible(), true);
  assert.equal(await card.locator('.score').isVisible(), true);
  await card.getByRole('button', { name: 'Save' }).click();
  await page.locator('#decision-toast').getByText(/^Save recorded/).waitFor();
  await app.checkLayout(page, 'phone-cards');

  const touch = await app.newPage({ hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } });
  await touch.goto('/');
  assert.equal(await touch.evaluate(() => matchMedia('(hover: none)').matches), true);
  assert.equal(await touch.locator('.keys-hint').isVisible(), false);
  await app.screenshot(touch, 'phone-touch');
});

test('the on-hold view: reasons as written, bars that filter the list, no score or decision columns', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 5, 30);
  const page = await app.newPage();
  await page.goto('/');
  await page.locator('.filter-tabs').getByRole('button', { name: /^On hold/ }).click();
  await page.waitForURL(/\/$/);
  await page.locator('.reason-bar').first().waitFor();
  assert.equal(await page.locator('.reason-bar').count(), 3);
  assert.equal(await rows(page).count(), 25);
  assert.equal(await page.locator('#job-table .col-score, #job-table .col-decision').count(), 0);
  assert.match(await rows(page).first().locator('.col-on_hold_reason').innerText(), /(Salary|Travel|Job type) /);
  assert.match(await page.locator('#job-table').innerText(), /Maximum base salary is below \$100,000/);
  await app.checkLayout(page, 'on-hold');

  await page.getByRole('button', { name: /^Travel/ }).click();
  await page.waitForURL(/\/$/);
  await page.getByText('Showing the jobs held for').waitFor();
  assert.equal(await rows(page).count(), 10);
  for (const text of await rows(page).locator('.col-on_hold_reason').allInnerTexts()) {
    assert.match(text, /^Travel Travel requirement is 40%/);
  }
  assert.equal(await page.locator('.reason-bar[aria-pressed="true"]').innerText().then((s) => /Travel/.test(s)), true);
  await app.checkLayout(page, 'on-hold-travel');
  await page.getByRole('button', { name: 'Show every reason' }).click();
  await page.waitForURL(/\/$/);
  await page.locator('.reason-bar').first().waitFor();
  assert.equal(await page.getByText('Showing the jobs held for').count(), 0);
  assert.equal(await rows(page).count(), 25);

  // Phone: the chart's labels keep a readable size.
  await page.setViewportSize({ width: 390, height: 844 });
  const size = await page.locator('.reason-bar__label').first().evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
  assert.ok(size >= 13, `label font ${size}px`);
});

test('the job page shows values as words and room under the decision buttons', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 3, 0);
  await app.post('/job/1/decision', { decision: 'SAVE' });
  const page = await app.newPage();
  await page.goto('/job/1');
  const facts = await page.locator('.facts').first().innerText();
  assert.match(facts, /Workplace\s+Remote/);
  assert.match(facts, /Job type\s+Full-time/);
  const gap = await page.evaluate(() => {
    const buttons = document.querySelector('.decision-bar .row').getBoundingClientRect();
    const decided = Array.from(document.querySelectorAll('.decision-bar p')).find((p) => /^Decided /.test(p.textContent));
    return decided.getBoundingClientRect().top - buttons.bottom;
  });
  assert.ok(gap >= 10, `only ${gap}px between the buttons and "Decided"`);
  await app.checkLayout(page, 'job');
});

test('without scripts the row buttons are plain decision forms', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { profile: { first_launch_seen: true } });
  seed(app, 3, 0);
  const page = await app.newPage({ javaScriptEnabled: false });
  await page.goto('/');
  const row = rows(page).first();
  const id = await row.getAttribute('data-job-id');
  await row.getByRole('button', { name: 'Pass' }).click();
  await page.waitForURL(new RegExp(`/job/${id}$`));
  await page.getByText('Your decision: Pass').waitFor();
  await page.goto('/');
  assert.equal(await rows(page).count(), 2);
});
