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
  assert.match(await page.locator('#setup-status').textContent(), /0 of 4 steps done/);
  assert.equal(await page.getByRole('link', { name: 'Run your first search' }).count(), 0);
  await page.getByRole('button', { name: 'Accept terms' }).click();
  await page.waitForURL(/terms_unticked=1/);
  assert.equal(app.readProfile().terms, undefined, 'an unticked box accepts nothing');
  // The page says why, beside the button.
  const unticked = page.locator('#step-terms').getByRole('alert');
  assert.equal(await unticked.textContent(), 'Please tick the box to accept the terms of use first.');
  assert.equal(
    await page.getByLabel('I have read and accept the terms of use').getAttribute('aria-describedby'),
    'accept-terms-message',
  );
  await app.checkLayout(page, 'getting started, unticked');
  await page.getByLabel('I have read and accept the terms of use').check();
  await page.getByRole('button', { name: 'Accept terms' }).click();
  await page.getByText(/You accepted the terms of use on \d\d\/\d\d\/\d{4}/).waitFor();
  assert.equal(app.readProfile().terms.accepted_version, '2026-08-31');
  assert.equal(await page.locator('#accept-terms-message').count(), 0);
  await app.screenshot(page, 'terms accepted');

  // Until a search may run, the dashboard's main button finishes the set-up.
  await page.goto('/');
  const finish = page.locator('.page-header').getByRole('link', { name: 'Finish set-up (1 of 4 done)' });
  assert.equal(await finish.getAttribute('href'), '/getting-started');
  assert.equal(await page.locator('.page-header').getByRole('link', { name: 'Run a search', exact: true }).count(), 0);
  await page.goto('/getting-started');

  // Home location.
  await page.getByRole('link', { name: 'Open job preferences' }).click();
  await page.waitForURL('**/settings#location');
  await app.checkAccessibility(page);
  await app.screenshot(page, 'settings, fresh');
  const location = page.locator('#location');
  // Country comes before the state, whose choice depends on it.
  const order = await page.evaluate(() => {
    const country = document.getElementById('country');
    const state = document.getElementById('state');
    return Boolean(country.compareDocumentPosition(state) & Node.DOCUMENT_POSITION_FOLLOWING);
  });
  assert.ok(order, 'the country field comes before the state');
  const unsaved = (section) => page.locator(`#${section} h2 .unsaved-badge`);
  assert.ok(await unsaved('location').isHidden());
  await location.getByLabel('City').fill('Portland');
  // An edit not yet saved shows, and leaving the page asks first.
  assert.ok(await unsaved('location').isVisible(), 'the edited section says Unsaved');
  assert.equal(await unsaved('location').textContent(), 'Unsaved');
  assert.ok(await unsaved('salary').isHidden(), 'only the edited section');
  await app.checkLayout(page, 'settings, unsaved');
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.type());
    dialog.dismiss().catch(() => {});
  });
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Dashboard' }).click();
  await page.waitForTimeout(300);
  assert.deepEqual(dialogs, ['beforeunload']);
  assert.match(page.url(), /\/settings/, 'staying put keeps the edit');
  assert.equal(await location.getByLabel('City').inputValue(), 'Portland');
  await location.getByLabel('Country').selectOption('United States');
  await location.getByLabel('State (United States)').selectOption('OR');
  await location.getByRole('button', { name: 'Save location' }).click();
  await expectMessage(location.locator('.section-message'), 'Location saved.');
  assert.deepEqual(app.readProfile().candidate_location, { city: 'Portland', state: 'OR', country: 'United States' });
  assert.ok(await unsaved('location').isHidden(), 'saved: no longer Unsaved');
  // With no work country chosen yet, the home country becomes the first.
  assert.deepEqual(app.readProfile().hard_constraints.allowed_countries, ['United States']);
  await page.locator('#work-countries').getByRole('checkbox', { name: /United States \(home\)/ }).waitFor();
  assert.ok(await unsaved('work-countries').isHidden());

  // A refused salary is shown next to its field and loses nothing else.
  const salary = page.locator('#salary');
  await salary.getByLabel('Minimum base salary per year').fill('1,000,001');
  await salary.getByRole('button', { name: 'Save salary' }).click();
  await expectMessage(page.locator('#minimum_base_salary-message'), 'Minimum base salary cannot exceed $1,000,000.');
  // Another section's old note goes with the next save.
  assert.equal(await location.locator('.section-message').textContent(), '');
  assert.ok(await unsaved('salary').isVisible(), 'a refused edit stays unsaved');
  await app.screenshot(page, 'salary refused');
  assert.equal(app.readProfile().hard_constraints.minimum_base_salary, 0);
  assert.equal(app.readProfile().candidate_location.city, 'Portland');
  await salary.getByLabel('Minimum base salary per year').fill('120,000');
  // The next edit clears the section's old message.
  assert.equal(await page.locator('#minimum_base_salary-message').textContent(), '');
  await salary.getByRole('button', { name: 'Save salary' }).click();
  await expectMessage(salary.locator('.section-message'), 'Saved.');
  assert.equal(app.readProfile().hard_constraints.minimum_base_salary, 120000);
  assert.equal(await page.locator('#minimum_base_salary-message').textContent(), '');
  assert.ok(await unsaved('salary').isHidden());
  await salary.getByLabel('Minimum base salary per year').fill('120,0001');
  assert.equal(await salary.locator('.section-message').textContent(), '', 'the next edit clears "Saved."');
  await salary.getByLabel('Minimum base salary per year').fill('120,000');
  assert.ok(await unsaved('salary').isHidden(), 'back to the saved value: nothing unsaved');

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
  await countries.getByLabel('Add a country').selectOption('Canada');
  assert.ok(await unsaved('work-countries').isVisible());
  await countries.getByRole('button', { name: 'Save countries' }).click();
  await countries.getByRole('checkbox', { name: 'Canada' }).waitFor();
  await expectMessage(page.locator('#allowed_country-message'), 'Countries saved.');
  assert.deepEqual(app.readProfile().hard_constraints.allowed_countries, ['United States', 'Canada']);
  assert.ok(await unsaved('work-countries').isHidden());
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
  assert.ok(await unsaved('resume').isHidden());
  // "Upload resume" and "Remove resume" keep apart.
  const upload = await resume.getByRole('button', { name: 'Upload resume' }).boundingBox();
  const removeBox = await resume.getByRole('button', { name: 'Remove resume' }).boundingBox();
  assert.ok(removeBox.y >= upload.y + upload.height + 8, `the buttons touch: ${JSON.stringify([upload, removeBox])}`);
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
  assert.equal(dialogs.length, 1, 'nothing unsaved: leaving asks nothing');
  await app.checkLayout(page, 'settings, complete');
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
  assert.equal(dialogs.length, 1, 'everything saved: leaving asked nothing');
  await page.locator('#setup-status').filter({ hasText: 'Set-up complete: 4 of 4 steps done.' }).waitFor();
  // One large button ends the page.
  const first = page.getByRole('link', { name: 'Run your first search' });
  assert.equal(await first.getAttribute('href'), '/run');
  assert.equal(await page.locator('main a[href="/run"]').count(), 1);
  const big = await first.boundingBox();
  const other = await page.getByRole('link', { name: 'Open job preferences' }).boundingBox();
  assert.ok(big.height > other.height && big.width > other.width, 'the first-search button is the large one');
  await app.checkLayout(page, 'getting started, complete');
  await page.goto('/');
  await page.locator('.page-header').getByRole('link', { name: 'Run a search' }).waitFor();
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
