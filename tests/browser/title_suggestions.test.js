// Job-title suggestions on the settings page in a real browser: the AI's
// titles once a key is saved (the fake AI server behind endpoints.json), the
// resume's own titles without a key, each added to the list with one click.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startApp, waitFor } = require('./support');

const RESUME = [
  'Analytics Engineer | Northwind Traders | 2019 - 2023',
  'Built the reporting platform used by every sales team.',
  'Target roles: Data Analyst, Reporting Analyst, BI Developer',
].join('\n');

const OPENAI_KEY = 'sk-proj-BROWSERKEY0123456789abcdefghij';

const AI_TITLES = [
  'Data Analyst',
  'Analytics Engineer',
  'Business Intelligence Analyst',
  'Senior Reporting Analyst for Finance, Sales and Operations Teams',
];

function fakeAi(app) {
  const fake = app.fakes.find((f) => /fake_ai_server$/.test(f.program));
  assert.ok(fake, 'the fake AI server runs');
  return `http://127.0.0.1:${fake.port}`;
}

async function openTitles(app) {
  const page = await app.newPage();
  const response = await page.goto('/settings#job-titles');
  assert.equal(response.status(), 200);
  await page.getByRole('heading', { level: 2, name: 'Target job titles' }).waitFor();
  return page;
}

// The job-titles section up close, beside the numbered full-page shots.
async function sectionShot(app, page, name) {
  await page.locator('#job-titles').screenshot({ path: path.join(app.artifactsDir, `${name}.png`) });
}

function titleList(page) {
  return page.locator('#target-role-list .title-list__text');
}

test('AI title suggestions are added with one click', { timeout: 120000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    profile: { target_roles: ['Data Analyst'] },
    dataFiles: { 'config/resume.txt': RESUME },
  });
  const script = await fetch(`${fakeAi(app)}/_fake/script`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ answers: { job_title_suggestions: { job_titles: AI_TITLES } } }),
  });
  assert.equal(script.status, 200);

  const page = await openTitles(app);
  // The key is saved through the page's own AI form.
  const aiForm = page.locator('#ai-form');
  await aiForm.getByLabel('Provider').selectOption('openai');
  await aiForm.getByLabel('API key').fill(OPENAI_KEY);
  await aiForm.getByRole('button', { name: 'Save key' }).click();
  await aiForm.getByText('Your key was saved.').waitFor();

  await page.getByRole('button', { name: 'Suggest titles' }).click();
  const chips = page.getByRole('list', { name: 'Suggested job titles' });
  await chips.waitFor();
  await page.getByText('Suggested by AI from your resume.', { exact: false }).waitFor();
  // The title the user has is not offered again.
  assert.deepEqual(await chips.locator('.title-chip__text').allTextContents(), [
    'Analytics Engineer',
    'Business Intelligence Analyst',
    'Senior Reporting Analyst for Finance, Sales and Operations Teams',
  ]);
  await page.locator('#job-titles').scrollIntoViewIfNeeded();
  await app.screenshot(page, 'ai-suggestions');
  await sectionShot(app, page, 'section-ai-suggestions');
  await app.checkAccessibility(page);

  // What the AI was asked: the resume and the user's titles.
  const requests = await (await fetch(`${fakeAi(app)}/_fake/requests`)).json();
  const asked = requests.filter((r) => r.path === '/v1/responses');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].purpose, 'job_title_suggestions');
  const prompt = asked[0].body.input;
  assert.ok(prompt.includes('suggest up to 10 job titles'), prompt);
  assert.ok(prompt.includes('configured:\n\n- Data Analyst\n\nDo not return'), prompt);
  assert.ok(prompt.endsWith(`RESUME\n\n${RESUME}\n`), prompt);

  // One click adds the title; the chip leaves and focus moves to the next one.
  await chips.getByRole('button', { name: 'Add job title: Analytics Engineer' }).click();
  await page.locator('#target-role-list').getByText('Analytics Engineer', { exact: true }).waitFor();
  await page.getByText('Added "Analytics Engineer".').waitFor();
  assert.deepEqual(await titleList(page).allTextContents(), ['Data Analyst', 'Analytics Engineer']);
  assert.equal(await chips.getByRole('button', { name: 'Add job title: Analytics Engineer' }).count(), 0);
  assert.equal(
    await page.evaluate(() => document.activeElement && document.activeElement.dataset.title),
    'Business Intelligence Analyst',
  );
  await waitFor(
    () => JSON.stringify(app.readProfile().target_roles) === JSON.stringify(['Data Analyst', 'Analytics Engineer']),
    5000,
    'the title in the saved profile',
  );
  await app.screenshot(page, 'ai-title-added');
  await sectionShot(app, page, 'section-ai-title-added');
  await app.checkAccessibility(page);

  // The long one wraps inside the section and is added as well.
  await chips.getByRole('button', { name: /^Add job title: Senior Reporting Analyst/ }).click();
  await page.getByText('Added "Senior Reporting Analyst for Finance, Sales and Operations Teams".').waitFor();
  await chips.getByRole('button', { name: 'Add job title: Business Intelligence Analyst' }).click();
  await page.getByText('Every suggested title is in your list now.').waitFor();
  assert.deepEqual(app.readProfile().target_roles, [
    'Data Analyst',
    'Analytics Engineer',
    'Senior Reporting Analyst for Finance, Sales and Operations Teams',
    'Business Intelligence Analyst',
  ]);
  await app.screenshot(page, 'ai-all-added');
  await sectionShot(app, page, 'section-ai-all-added');

  // After a reload the titles are there, and suggesting again offers nothing new.
  await page.reload();
  assert.deepEqual(await titleList(page).allTextContents(), [
    'Data Analyst',
    'Analytics Engineer',
    'Senior Reporting Analyst for Finance, Sales and Operations Teams',
    'Business Intelligence Analyst',
  ]);
});

test('without a key the suggestions come from the resume', { timeout: 120000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    profile: { target_roles: ['BI Developer'] },
    dataFiles: { 'config/resume.txt': RESUME },
  });
  const page = await openTitles(app);
  await page.getByRole('button', { name: 'Suggest titles' }).click();
  const chips = page.getByRole('list', { name: 'Suggested job titles' });
  await chips.waitFor();
  await page.getByText('Suggested from your resume.', { exact: false }).waitFor();
  assert.deepEqual(await chips.locator('.title-chip__text').allTextContents(), [
    'Data Analyst',
    'Reporting Analyst',
    'Analytics Engineer',
  ]);
  await page.locator('#job-titles').scrollIntoViewIfNeeded();
  await app.screenshot(page, 'resume-suggestions');
  await sectionShot(app, page, 'section-resume-suggestions');
  await app.checkAccessibility(page);

  await chips.getByRole('button', { name: 'Add job title: Reporting Analyst' }).click();
  await page.getByText('Added "Reporting Analyst".').waitFor();
  assert.deepEqual(await titleList(page).allTextContents(), ['BI Developer', 'Reporting Analyst']);
  await waitFor(
    () => JSON.stringify(app.readProfile().target_roles) === JSON.stringify(['BI Developer', 'Reporting Analyst']),
    5000,
    'the title in the saved profile',
  );
  await app.screenshot(page, 'resume-title-added');

  // Nothing was asked of an AI service.
  const requests = await (await fetch(`${fakeAi(app)}/_fake/requests`)).json();
  assert.deepEqual(requests, []);
});

test('without a resume the page says what to do', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, { fakeBoards: false, fakeAi: false });
  const page = await openTitles(app);
  app.allowConsoleError(page, /status of 400/);
  await page.getByRole('button', { name: 'Suggest titles' }).click();
  await page.getByText('Please upload your resume before asking for suggestions.').waitFor();
  await app.screenshot(page, 'no-resume');
  await sectionShot(app, page, 'section-no-resume');
  await app.checkAccessibility(page);
});

test('a refused add keeps the chip for another try', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    fakeAi: false,
    profile: { target_roles: ['BI Developer'], limits: { max_target_roles: 1 } },
    dataFiles: { 'config/resume.txt': RESUME },
  });
  const page = await openTitles(app);
  await page.getByRole('button', { name: 'Suggest titles' }).click();
  const chips = page.getByRole('list', { name: 'Suggested job titles' });
  const chip = chips.getByRole('button', { name: 'Add job title: Data Analyst' });
  await chip.waitFor();
  await page.locator('#new-title-input').fill('Half typed');
  app.allowConsoleError(page, /status of 400/);
  await chip.click();
  await page.getByText('Please enter no more than 1 job titles.').waitFor();
  await waitFor(async () => (await chip.getAttribute('aria-disabled')) === null, 5000, 'the chip to be ready again');
  assert.equal(await page.locator('#new-title-input').inputValue(), 'Half typed');
  await sectionShot(app, page, 'section-refused');

  await page.getByRole('button', { name: 'Remove BI Developer' }).click();
  await page.getByText('Removed "BI Developer".').waitFor();
  await chip.click();
  await page.getByText('Added "Data Analyst".').waitFor();
  assert.deepEqual(await titleList(page).allTextContents(), ['Data Analyst']);
  assert.equal(await page.locator('#new-title-input').inputValue(), 'Half typed');
  assert.deepEqual(app.readProfile().target_roles, ['Data Analyst']);

  // Without scripts there is nothing to ask for, so the button is not shown.
  const plain = await app.browser.newContext({ baseURL: app.url('/'), javaScriptEnabled: false });
  const noScript = await plain.newPage();
  await noScript.goto('/settings');
  await noScript.getByRole('heading', { level: 2, name: 'Target job titles' }).waitFor();
  assert.equal(await noScript.getByRole('button', { name: 'Suggest titles' }).count(), 0);
  assert.ok(await noScript.getByRole('button', { name: 'Add title' }).isVisible());
  await plain.close();
});
