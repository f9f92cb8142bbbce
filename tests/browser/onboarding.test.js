// A new user from a fresh data folder to a complete set-up: the terms, the
// home location, job titles, work countries, a resume and an AI key, each
// saved in place on the settings page.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startApp } = require('./support');

// A one-page PDF with a text layer.
function makePdf(lines) {
  const escape = (text) => text.replace(/[\\()]/g, (c) => `\\${c}`);
  const content = `BT /F1 12 Tf 72 720 Td ${lines.map((line, i) => `${i ? '0 -16 Td ' : ''}(${escape(line)}) Tj`).join(' ')} ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  out += offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

async function expectMessage(locator, text) {
  await locator.filter({ hasText: text }).waitFor({ timeout: 5000 });
}

test('a new user reaches a complete set-up', { timeout: 90000 }, async (t) => {
  const app = await startApp(t);
  const page = await app.newPage();
  // The refusals below are 400 answers, which the browser logs.
  app.allowConsoleError(page, /status of 400/);

  // Terms.
  await page.goto('/getting-started');
  await app.checkAccessibility(page);
  await app.screenshot(page, 'getting started, fresh');
  await page.getByRole('button', { name: 'Accept terms' }).click();
  await page.waitForURL('**/getting-started');
  assert.equal(app.readProfile().terms, undefined, 'an unticked box accepts nothing');
  await page.getByLabel('I have read and accept the terms of use').check();
  await page.getByRole('button', { name: 'Accept terms' }).click();
  await page.getByText(/You accepted the terms of use on \d\d\/\d\d\/\d{4}/).waitFor();
  assert.equal(app.readProfile().terms.accepted_version, '2026-08-31');
  await app.screenshot(page, 'terms accepted');

  // Home location.
  await page.getByRole('link', { name: 'Open job preferences' }).click();
  await page.waitForURL('**/settings#location');
  await app.checkAccessibility(page);
  await app.screenshot(page, 'settings, fresh');
  const location = page.locator('#location');
  await location.getByLabel('City').fill('Portland');
  await location.getByLabel('Country').selectOption('United States');
  await location.getByLabel('State (United States)').selectOption('OR');
  await location.getByRole('button', { name: 'Save location' }).click();
  await expectMessage(location.locator('.section-message'), 'Location saved.');
  assert.deepEqual(app.readProfile().candidate_location, { city: 'Portland', state: 'OR', country: 'United States' });

  // A refused salary is shown next to its field and loses nothing else.
  const salary = page.locator('#salary');
  await salary.getByLabel('Minimum base salary per year').fill('1,000,001');
  await salary.getByRole('button', { name: 'Save salary' }).click();
  await expectMessage(page.locator('#minimum_base_salary-message'), 'Minimum base salary cannot exceed $1,000,000.');
  await app.screenshot(page, 'salary refused');
  assert.equal(app.readProfile().hard_constraints.minimum_base_salary, 0);
  assert.equal(app.readProfile().candidate_location.city, 'Portland');
  await salary.getByLabel('Minimum base salary per year').fill('120,000');
  await salary.getByRole('button', { name: 'Save salary' }).click();
  await expectMessage(salary.locator('.section-message'), 'Saved.');
  assert.equal(app.readProfile().hard_constraints.minimum_base_salary, 120000);
  assert.equal(await page.locator('#minimum_base_salary-message').textContent(), '');

  // Job titles: typed, refused as a duplicate, added by requestSubmit(), removed.
  const titles = page.locator('#job-titles');
  const titleInput = page.locator('#new-title-input');
  await titleInput.fill('Data Engineer');
  await titles.getByRole('button', { name: 'Add title' }).click();
  await expectMessage(page.locator('#target_role-message'), 'Added "Data Engineer".');
  await titleInput.fill('data engineer');
  await titleInput.press('Enter');
  await expectMessage(page.locator('#target_role-message'), 'The job title "data engineer" is already in your list.');
  await page.evaluate(() => {
    document.getElementById('new-title-input').value = 'Analytics Engineer';
    document.getElementById('add-title-form').requestSubmit();
  });
  await expectMessage(page.locator('#target_role-message'), 'Added "Analytics Engineer".');
  await titleInput.fill('Temporary Title');
  await titleInput.press('Enter');
  await expectMessage(page.locator('#target_role-message'), 'Added "Temporary Title".');
  await titles.getByRole('button', { name: 'Remove Temporary Title' }).click();
  await expectMessage(page.locator('#target_role-message'), 'Removed "Temporary Title".');
  assert.deepEqual(app.readProfile().target_roles, ['Data Engineer', 'Analytics Engineer']);
  await app.screenshot(page, 'titles added');

  // Work countries.
  const countries = page.locator('#work-countries');
  await countries.getByLabel('Add a country').selectOption('United States');
  await countries.getByRole('button', { name: 'Save countries' }).click();
  await expectMessage(page.locator('#allowed_country-message'), 'Countries saved.');
  await countries.getByLabel('Add a country').selectOption('Canada');
  await countries.getByRole('button', { name: 'Save countries' }).click();
  await countries.getByRole('checkbox', { name: 'Canada' }).waitFor();
  assert.deepEqual(app.readProfile().hard_constraints.allowed_countries, ['United States', 'Canada']);
  // Unticking the last one is refused.
  await countries.getByRole('checkbox', { name: 'Canada' }).uncheck();
  await countries.getByRole('checkbox', { name: /United States/ }).uncheck();
  await countries.getByRole('button', { name: 'Save countries' }).click();
  await expectMessage(page.locator('#allowed_country-message'), 'Please keep at least one country selected.');
  assert.deepEqual(app.readProfile().hard_constraints.allowed_countries, ['United States', 'Canada']);
  await countries.getByRole('checkbox', { name: 'Canada' }).check();
  await countries.getByRole('checkbox', { name: /United States/ }).check();
  await app.screenshot(page, 'work countries');
  const status = page.locator('#setup-status');
  assert.match(await status.textContent(), /not complete yet/);

  // Resume: a text file is refused, a PDF is taken.
  const resume = page.locator('#resume');
  await resume.getByLabel('Upload a PDF or DOCX file').setInputFiles({
    name: 'notes.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('not a resume'),
  });
  await resume.getByRole('button', { name: 'Upload resume' }).click();
  await page.locator('#resume-message.message--error').waitFor();
  await resume.getByLabel('Upload a PDF or DOCX file').setInputFiles({
    name: 'Jordan Lee resume.pdf',
    mimeType: 'application/pdf',
    buffer: makePdf(['Jordan Lee', 'Data Engineer with eight years of pipelines, SQL and Python.']),
  });
  await resume.getByRole('button', { name: 'Upload resume' }).click();
  await expectMessage(page.locator('#resume-message'), 'Your resume was saved.');
  await expectMessage(page.locator('#resume-filename'), '.pdf');
  await expectMessage(status, 'Required setup complete');
  await app.screenshot(page, 'resume uploaded');

  // AI key: a badly formed one is refused, a good one stored; never shown again.
  const ai = page.locator('#ai');
  const keyMessage = page.locator('#ai_api_key-message');
  await ai.getByLabel('Provider').selectOption('openai');
  await ai.getByLabel('API key').fill('not-a-key');
  await ai.getByRole('button', { name: 'Save key' }).click();
  await keyMessage.filter({ hasText: "That doesn't look like a valid API key." }).waitFor();
  const key = 'sk-' + 'a1b2c3d4'.repeat(6);
  await ai.getByLabel('API key').fill(key);
  await ai.getByRole('button', { name: 'Save key' }).click();
  await expectMessage(keyMessage, 'Your key was saved.');
  await expectMessage(page.locator('[data-provider-status="openai"]'), 'Key stored');
  assert.equal(await ai.getByLabel('API key').inputValue(), '');
  // How many AI requests at once: bounded, saved on its own.
  const parallel = ai.getByLabel('AI requests at once');
  assert.equal(await parallel.inputValue(), '8');
  await parallel.fill('9');
  await ai.getByRole('button', { name: 'Save AI requests' }).click();
  await expectMessage(
    page.locator('#max_parallel_requests-message'),
    'Parallel AI requests must be a whole number from 1 to 8.',
  );
  assert.notEqual(app.readProfile().ai?.max_parallel_requests, 9);
  await parallel.fill('2');
  await ai.getByRole('button', { name: 'Save AI requests' }).click();
  await expectMessage(ai.locator('#ai-requests-form .section-message'), 'Saved.');
  assert.equal(app.readProfile().ai.max_parallel_requests, 2);
  await app.checkAccessibility(page);
  await app.screenshot(page, 'ai key');
  await page.reload();
  assert.ok(!(await page.content()).includes(key), 'the key never reaches the page');
  await expectMessage(page.locator('[data-provider-status="openai"]'), 'Key stored');
  // Nor any file of the data folder.
  const fs = require('node:fs');
  const path = require('node:path');
  for (const entry of fs.readdirSync(app.dataDir, { recursive: true })) {
    const file = path.join(app.dataDir, entry);
    if (fs.statSync(file).isFile()) assert.ok(!fs.readFileSync(file).includes(key), `${entry} holds the key`);
  }

  // The getting-started page agrees.
  await page.goto('/getting-started');
  await page.locator('#setup-status').filter({ hasText: 'Required setup complete.' }).waitFor();
  await page.getByRole('link', { name: 'run a search' }).waitFor();
  await app.checkAccessibility(page);
  await app.screenshot(page, 'getting started, complete');
});

test('without scripts every section still saves', { timeout: 60000 }, async (t) => {
  const app = await startApp(t);
  const page = await app.newPage({ javaScriptEnabled: false });
  await page.goto('/settings');
  const travel = page.locator('#travel');
  await travel.getByLabel('Most travel you accept (%)').fill('250');
  await travel.getByRole('button', { name: 'Save travel limit' }).click();
  await page.waitForURL(/section=travel/);
  await expectMessage(travel.locator('.section-message'), 'Maximum travel must be between 0% and 100%.');
  await travel.getByLabel('Most travel you accept (%)').fill('25');
  await travel.getByRole('button', { name: 'Save travel limit' }).click();
  await page.waitForURL(/saved=1/);
  await expectMessage(travel.locator('.section-message'), 'Saved.');
  assert.equal(app.readProfile().hard_constraints.maximum_travel_percent, 25);

  const titles = page.locator('#job-titles');
  await page.locator('#new-title-input').fill('Site Reliability Engineer');
  await titles.getByRole('button', { name: 'Add title' }).click();
  await page.waitForURL(/section=job-titles/);
  await titles.getByText('Site Reliability Engineer').waitFor();
  assert.deepEqual(app.readProfile().target_roles, ['Site Reliability Engineer']);

  const resume = page.locator('#resume');
  await resume.getByRole('button', { name: 'Upload resume' }).click();
  await page.waitForURL(/resume_error=/);
  await expectMessage(page.locator('#resume-message'), 'Please select a resume file.');
  await app.checkAccessibility(page);
  await app.screenshot(page, 'plain forms');
});
