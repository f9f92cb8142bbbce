// The run page in a real browser: a start refused for a missing job title
// with its link to the settings, a search against slow fake boards whose
// progress bar and result lines are watched to the end, and a second search
// stopped by the user.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, waitFor, BUILD_DIR } = require('./support');

// Every fake board answers after this long, so a scan takes a few seconds.
const BOARD_DELAY_MS = 700;
// More empty boards per provider, so the progress advances in small steps.
const EXTRA_BOARDS = 8;
const SCANNED = ['greenhouse', 'lever'];

const BOARD_URL = {
  greenhouse: (board) => `https://job-boards.greenhouse.io/${board}`,
  lever: (board) => `https://jobs.lever.co/${board}`,
};

function uuid(n) {
  return `6f1c2a3b-4d5e-4f60-8a7b-${String(n).padStart(12, '0')}`;
}

function catalog() {
  const companies = [];
  for (const provider of SCANNED) {
    const boards = ['acme', 'empty'];
    for (let i = 1; i <= EXTRA_BOARDS; i += 1) boards.push(`empty-${i}`);
    for (const board of boards) {
      companies.push({
        id: uuid(companies.length + 1),
        name: `${board} on ${provider}`,
        excluded: false,
        website: `https://${board}.example`,
        industry_category: 'Software & Technology',
        type: 'Private',
        board_type: provider,
        board_url: BOARD_URL[provider](board),
      });
    }
  }
  return companies;
}

function profile(targetRoles) {
  return {
    terms: { accepted_version: '2026-08-31', accepted_at: '2026-12-01T09:00:00Z' },
    // Accepting the terms in the page would have set this too.
    first_launch_seen: true,
    candidate_location: { city: 'New York', state: 'NY', country: 'United States' },
    target_roles: targetRoles,
    hard_constraints: {
      allowed_countries: ['United States', 'Canada'],
      workplace_type: 'hybrid',
      job_type: 'full-time',
      minimum_base_salary: 0,
      maximum_travel_percent: 100,
    },
    // One board at a time, so a search lasts long enough to be watched and stopped.
    scan: { max_parallel_boards: 1 },
  };
}

// Replaces the profile the way the server does: a whole new file at once.
function writeProfile(app, document) {
  const target = path.join(app.dataDir, 'config', 'profile.json');
  fs.writeFileSync(`${target}.tmp`, JSON.stringify(document, null, 2));
  fs.renameSync(`${target}.tmp`, target);
}

// What the page shows of the run right now.
function readRun(page) {
  return page.evaluate(() => {
    const bar = document.getElementById('run-progress');
    const fill = document.getElementById('run-progress-fill');
    return {
      step: document.getElementById('run-step').textContent.trim(),
      barShown: bar.getClientRects().length > 0,
      value: bar.getAttribute('aria-valuenow'),
      share: fill.getBoundingClientRect().width / bar.getBoundingClientRect().width,
      lines: Array.from(document.querySelectorAll('#run-output li')).map((li) => li.textContent.trim()),
      done: !document.getElementById('run-done').hidden,
      summary: document.getElementById('run-summary').textContent.trim(),
    };
  });
}

test('start checks, a watched search and a stopped one', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    fakeServers: [
      {
        program: path.join(BUILD_DIR, 'bin', 'fake_boards_server'),
        args: ['--delay-ms', String(BOARD_DELAY_MS), '--empty-boards', String(EXTRA_BOARDS)],
      },
    ],
    profile: profile([]),
    dataFiles: {
      'config/resume.txt': 'Backend engineer with eight years of C++ and distributed systems.\n',
      'data/companies.json': JSON.stringify(catalog(), null, 2) + '\n',
    },
  });
  const page = await app.newPage();

  // A profile without a job title: the start is refused with a link to the titles.
  let response = await page.goto('/run');
  assert.equal(response.status(), 200);
  await page.getByRole('heading', { level: 1, name: 'Run search' }).waitFor();
  await app.screenshot(page, 'not-ready');
  await app.checkAccessibility(page);
  await Promise.all([page.waitForURL(/run_error=/), page.getByRole('button', { name: 'Start search' }).click()]);
  const refusal = page.getByRole('alert').filter({ hasText: 'Please add at least one job title in Settings before running a search.' });
  await refusal.waitFor();
  assert.match(page.url(), /run_error_target=target-roles/);
  await app.screenshot(page, 'refused-no-title');
  await app.checkAccessibility(page);
  const link = refusal.getByRole('link');
  assert.equal(await link.getAttribute('href'), '/settings#job-titles');
  await Promise.all([page.waitForURL(/\/settings#job-titles$/), link.click()]);
  await page.locator('#job-titles').waitFor();
  await app.screenshot(page, 'settings-job-titles');
  await app.checkAccessibility(page);

  // Ready: a title added. Only the two scanned websites stay checked, each change saved at once.
  writeProfile(app, { ...app.readProfile(), target_roles: ['Backend Engineer'] });
  await page.goto('/run');
  for (const box of await page.locator('.run-source input[type=checkbox]').all()) {
    const name = await box.getAttribute('name');
    const wanted = SCANNED.includes(name.replace(/^source_/, ''));
    if ((await box.isChecked()) !== wanted) {
      await box.setChecked(wanted);
      await page.locator('#sources-message', { hasText: 'Saved.' }).waitFor();
    }
  }
  const saved = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'config', 'sources.json'), 'utf8'));
  for (const [key, on] of Object.entries(saved)) assert.equal(on, SCANNED.includes(key), `source ${key}`);
  await app.screenshot(page, 'ready');
  await app.checkAccessibility(page);

  // A search, watched until it ends.
  await Promise.all([page.waitForURL(/\/run$/), page.getByRole('button', { name: 'Start search' }).click()]);
  await page.getByRole('button', { name: 'Stop search' }).waitFor();
  const seen = [];
  const shares = [];
  let shot = false;
  await waitFor(
    async () => {
      const now = await readRun(page);
      if (now.barShown && now.value !== null) shares.push(now.share);
      const last = seen[seen.length - 1];
      if (!last || last.step !== now.step || last.value !== now.value || last.lines.length !== now.lines.length) {
        seen.push(now);
      }
      if (!shot && now.value !== null && Number(now.value) > 0 && Number(now.value) < 100) {
        shot = true;
        // The fill catches up with its value before the picture.
        await page.waitForFunction(() => {
          const bar = document.getElementById('run-progress');
          const fill = document.getElementById('run-progress-fill');
          const wanted = Number(bar.getAttribute('aria-valuenow')) / 100;
          return Math.abs(fill.getBoundingClientRect().width / bar.getBoundingClientRect().width - wanted) < 0.02;
        });
        await app.checkLayout(page, 'scanning');
      }
      return now.done;
    },
    30000,
    'the search to end',
  );
  const finished = await readRun(page);
  await app.checkLayout(page, 'complete');

  const steps = seen.map((s) => s.step).filter((s) => s.startsWith('Scanning — '));
  assert.ok(new Set(steps).size >= 2, `the progress line changed while scanning: ${JSON.stringify(seen.map((s) => s.step))}`);
  const values = seen.filter((s) => s.barShown && s.value !== null).map((s) => Number(s.value));
  assert.ok(new Set(values).size >= 2, `the bar moved: ${JSON.stringify(values)}`);
  for (let i = 1; i < values.length; i += 1) assert.ok(values[i] >= values[i - 1], `the bar never goes back: ${values}`);
  // The drawn bar follows: it grows while scanning and never shrinks.
  assert.ok(Math.max(...shares) > Math.min(...shares) + 0.1, `the bar grew: ${shares}`);
  for (let i = 1; i < shares.length; i += 1) assert.ok(shares[i] >= shares[i - 1] - 0.01, `the bar shrank: ${shares}`);
  assert.deepEqual(finished.lines.slice(0, 1), ['ℹ️ Searching Greenhouse, Lever.']);
  // A run of a few seconds never has an honest rate: no estimate is shown.
  for (const s of seen) assert.ok(!/remaining/.test(s.step), `no early estimate: ${s.step}`);
  // Each website's line carries its figures, and the finished box sums them up.
  const figures = {};
  for (const name of ['Greenhouse', 'Lever']) {
    const line = finished.lines.find((l) => l.startsWith(`✅ ${name}: `));
    assert.ok(line, `a result line for ${name} in ${JSON.stringify(finished.lines)}`);
    const match = line.match(/^✅ \S+: 10 companies, (\d+) new jobs?, (\d+) on hold, (\d+) errors?$/);
    assert.ok(match, line);
    figures[name] = [Number(match[1]), Number(match[2]), Number(match[3])];
  }
  const fresh = figures.Greenhouse[0] + figures.Lever[0];
  const held = figures.Greenhouse[1] + figures.Lever[1];
  const errors = figures.Greenhouse[2] + figures.Lever[2];
  assert.ok(held + errors > 0, `the acme boards give figures: ${JSON.stringify(figures)}`);
  assert.equal(
    finished.summary,
    `In all: 20 companies, ${fresh} new job${fresh === 1 ? '' : 's'}, ${held} on hold, ${errors} error${errors === 1 ? '' : 's'}.`,
  );
  for (const line of [
    'ℹ️ Beginning evaluation.',
    'ℹ️ AI evaluation is not configured, so job evaluation was skipped.',
  ]) {
    assert.ok(finished.lines.includes(line), `result line "${line}" in ${JSON.stringify(finished.lines)}`);
  }
  assert.equal(finished.barShown, false);
  const dashboard = page.getByRole('link', { name: 'Go to the dashboard' });
  assert.equal(await dashboard.getAttribute('href'), '/');
  assert.ok(await page.getByRole('button', { name: 'Start search' }).isEnabled());

  // The finished box opens the dashboard's "To decide" list, then comes back.
  await Promise.all([
    page.waitForURL((url) => url.pathname === '/'),
    page.getByRole('button', { name: 'Review the jobs to decide' }).click(),
  ]);
  const tab = page.locator('.filter-tab--current');
  assert.match(await tab.textContent(), /^To decide/);
  await page.goto('/run');

  // A second search, stopped while it scans.
  await Promise.all([page.waitForURL(/\/run$/), page.getByRole('button', { name: 'Start search' }).click()]);
  const stop = page.getByRole('button', { name: 'Stop search' });
  await stop.waitFor();
  await page.locator('#run-step', { hasText: 'Scanning — ' }).waitFor();
  await app.screenshot(page, 'second-running');
  // A poll fails, as in a blip; the page quietly tries again.
  let failedPolls = 0;
  await page.route('**/run-search/status', (route) => {
    if (failedPolls > 0) return route.continue();
    failedPolls += 1;
    return route.abort('connectionreset');
  });
  app.allowConsoleError(page, /ERR_CONNECTION_RESET|Failed to load resource/);
  await page.waitForResponse((r) => r.url().endsWith('/run-search/status') && r.ok(), { timeout: 8000 });
  assert.equal(failedPolls, 1);
  assert.ok(await stop.isVisible(), 'the search still runs after the blip');
  assert.ok(await page.locator('#run-failure').isHidden(), 'a failed poll shows no error');
  await Promise.all([page.waitForURL(/\/run$/), stop.click()]);
  await page.locator('#run-output li', { hasText: 'ℹ️ Job search stopped.' }).waitFor({ timeout: 15000 });
  await page.locator('#run-done').waitFor();
  const stopped = await readRun(page);
  assert.ok(stopped.lines.includes('⛔ Stop requested...'), JSON.stringify(stopped.lines));
  assert.equal(stopped.lines[stopped.lines.length - 1], 'ℹ️ Job search stopped.');
  const status = await (await fetch(app.url('/run-search/status'))).json();
  assert.equal(status.status, 'stopped');
  assert.equal(status.running, false);
  await app.checkLayout(page, 'stopped');
});
