// The companies page in a real browser: adding, editing, excluding and
// importing companies through the in-page forms, accessible at every step.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp } = require('./support');

function company(id, name, slug, excluded) {
  return {
    id,
    name,
    excluded: Boolean(excluded),
    website: `https://${slug}.example`,
    industry_category: 'Software & Technology',
    type: 'Private',
    board_type: 'greenhouse',
    board_url: `https://job-boards.greenhouse.io/${slug}`,
  };
}

const CATALOG = [
  company('0f8fad5b-d9cb-469f-a165-70867728950e', 'Acme', 'acme'),
  company('7c9e6679-7425-40de-944b-e07fc1f90ae7', 'Beta', 'beta', true),
];

function catalogOf(app) {
  return JSON.parse(fs.readFileSync(path.join(app.dataDir, 'data', 'companies.json'), 'utf8'));
}

test('add, edit, exclude and import companies', { timeout: 120000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    dataFiles: { 'data/companies.json': JSON.stringify(CATALOG, null, 2) + '\n' },
  });
  const page = await app.newPage();
  const response = await page.goto('/companies');
  assert.equal(response.status(), 200);
  await page.getByRole('heading', { level: 1, name: 'Companies' }).waitFor();
  await app.screenshot(page, 'list');
  await app.checkAccessibility(page);

  // Add: a board address of another provider is refused with the reason.
  await page.getByText('Add a company').click();
  const add = page.locator('#add-company form');
  await add.getByLabel('Name', { exact: true }).fill('Gamma Robotics');
  await add.getByLabel('Website').fill('https://gamma.example');
  await add.getByLabel('Industry', { exact: true }).selectOption('Software & Technology');
  await add.getByLabel('Company type').selectOption('Private');
  await add.getByLabel('Job board', { exact: true }).selectOption('greenhouse');
  await add.getByLabel('Job board URL').fill('https://jobs.lever.co/gamma');
  app.allowConsoleError(page, /status of 400/);
  await add.getByRole('button', { name: 'Add company' }).click();
  await add.getByText('This address is not a Greenhouse job board.', { exact: false }).waitFor();
  await app.screenshot(page, 'add-refused');
  await add.getByLabel('Job board URL').fill('https://job-boards.greenhouse.io/gamma');
  // A bare host is accepted: https:// is added.
  await add.getByLabel('Website').fill('gamma.example');
  await Promise.all([page.waitForEvent('load'), add.getByRole('button', { name: 'Add company' }).click()]);
  const gammaRow = page.locator('tr.company-row', { hasText: 'Gamma Robotics' });
  await gammaRow.waitFor();
  const gamma = catalogOf(app).find((c) => c.name === 'Gamma Robotics');
  assert.equal(gamma.excluded, false);
  assert.equal(gamma.website, 'https://gamma.example');
  // The confirmation names the company and links to its row.
  const confirmation = page.locator('#companies-message .alert--success');
  assert.equal((await confirmation.textContent()).trim(), 'Gamma Robotics added. Show Gamma Robotics in the list');
  await confirmation.getByRole('link', { name: 'Show Gamma Robotics in the list' }).click();
  assert.match(page.url(), new RegExp(`#company-${gamma.id}$`));
  assert.equal(await gammaRow.getAttribute('id'), `company-${gamma.id}`);
  assert.equal(new URL(page.url()).search, '', 'a reload does not confirm again');
  await app.screenshot(page, 'added');

  // Edit: one dialog, filled in from the row, with Cancel.
  const acmeRow = page.locator('tr.company-row', { hasText: 'Acme' });
  const dialog = page.getByRole('dialog', { name: 'Edit Acme' });
  await acmeRow.getByRole('link', { name: 'Edit Acme' }).click();
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel('Name', { exact: true }).inputValue(), 'Acme');
  assert.equal(await dialog.getByLabel('Website').inputValue(), 'https://acme.example');
  assert.equal(await dialog.getByLabel('Industry', { exact: true }).inputValue(), 'Software & Technology');
  assert.equal(await dialog.getByLabel('Job board', { exact: true }).inputValue(), 'greenhouse');
  assert.equal(await dialog.getByLabel('Job board URL').inputValue(), 'https://job-boards.greenhouse.io/acme');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await page.locator('form[action$="/update"]').count(), 1, 'one edit form on the page');
  await acmeRow.getByRole('link', { name: 'Edit Acme' }).click();
  await dialog.getByLabel('Name', { exact: true }).fill('Acme Labs');
  await dialog.getByLabel('Industry', { exact: true }).selectOption('Financial Services');
  await app.checkLayout(page, 'edit');
  await Promise.all([page.waitForEvent('load'), dialog.getByRole('button', { name: 'Save changes' }).click()]);
  await page.locator('tr.company-row', { hasText: 'Acme Labs' }).getByRole('cell', { name: /^Financial Services/ }).waitFor();
  await page.locator('#companies-message').getByText('Changes to Acme Labs saved.').waitFor();
  const acme = catalogOf(app).find((c) => c.id === CATALOG[0].id);
  assert.equal(acme.name, 'Acme Labs');
  assert.equal(acme.industry_category, 'Financial Services');

  // Exclude: the row turns to excluded, and the filter lists it there.
  const labsRow = page.locator('tr.company-row', { hasText: 'Acme Labs' });
  await Promise.all([
    page.waitForEvent('load'),
    labsRow.getByRole('button', { name: 'Exclude Acme Labs from searches' }).click(),
  ]);
  await page.locator('tr.company-row', { hasText: 'Acme Labs' }).getByText('Excluded', { exact: true }).waitFor();
  assert.equal(catalogOf(app).find((c) => c.id === CATALOG[0].id).excluded, true);
  await Promise.all([page.waitForEvent('load'), page.getByLabel('Show', { exact: true }).selectOption('not_searching')]);
  await page.locator('tr.company-row', { hasText: 'Acme Labs' }).waitFor();
  assert.equal(await page.locator('tr.company-row', { hasText: 'Gamma Robotics' }).count(), 0);
  await app.screenshot(page, 'excluded-filter');
  await Promise.all([page.waitForEvent('load'), page.getByLabel('Show', { exact: true }).selectOption('all')]);

  // Import: two new companies, one update, one refused row listed with its line.
  const csv = [
    'name,website,industry_category,type,board_type,board_url,excluded',
    'Delta,https://delta.example,fintech,Public,lever,https://jobs.lever.co/delta,',
    'Epsilon,https://epsilon.example,Software,Private,ashby,https://jobs.ashbyhq.com/epsilon,yes',
    'Beta,https://beta-new.example,,,,,',
    'Zeta,https://zeta.example,Fintek,Private,ashby,https://jobs.ashbyhq.com/zeta,',
  ].join('\r\n');
  await page.getByLabel('CSV file').setInputFiles({ name: 'companies.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const results = page.locator('#import-results');
  await results.getByText('2 added, 1 updated, 0 unchanged, 1 refused.').waitFor();
  const refused = results.locator('tbody tr');
  assert.equal(await refused.count(), 1);
  const [line, name, reason] = await refused.first().locator('td').allTextContents();
  assert.deepEqual([line, name], ['5', 'Zeta']);
  // The reason names the value given and the allowed ones.
  assert.ok(reason.startsWith('Please select a valid industry.\u201CFintek\u201D is not one of the industries: Aerospace'), reason);
  await page.locator('tr.company-row', { hasText: 'Delta' }).waitFor();
  await app.screenshot(page, 'import');
  await app.checkAccessibility(page);
  const after = catalogOf(app);
  assert.equal(after.find((c) => c.name === 'Delta').industry_category, 'Financial Services');
  assert.equal(after.find((c) => c.name === 'Epsilon').excluded, true);
  assert.equal(after.find((c) => c.name === 'Beta').website, 'https://beta-new.example');
});

test('the page works without scripts', { timeout: 60000 }, async (t) => {
  const app = await startApp(t, {
    fakeBoards: false,
    dataFiles: { 'data/companies.json': JSON.stringify(CATALOG, null, 2) + '\n' },
  });
  const context = await app.browser.newContext({ javaScriptEnabled: false, baseURL: app.url('/') });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto('/companies');
  await page.getByRole('button', { name: 'Exclude Acme from searches' }).click();
  await page.getByText('Company excluded from searches.').waitFor();
  assert.equal(catalogOf(app).find((c) => c.name === 'Acme').excluded, true);
  await page.getByLabel('Search by name').fill('bet');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForURL(/\/companies$/);
  assert.equal(await page.locator('tr.company-row').count(), 1);

  // Editing without scripts: the row's own form, below it, with Cancel.
  await page.getByRole('link', { name: 'Edit Beta' }).click();
  const form = page.getByRole('form', { name: 'Edit Beta' });
  await form.waitFor();
  assert.equal(await form.getByLabel('Name', { exact: true }).inputValue(), 'Beta');
  await app.screenshot(page, 'edit-row-without-scripts');
  await form.getByLabel('Website').fill('beta-labs.example');
  await form.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('Changes to Beta saved.').waitFor();
  assert.equal(catalogOf(app).find((c) => c.name === 'Beta').website, 'https://beta-labs.example');
  assert.equal(await page.getByRole('form', { name: 'Edit Beta' }).count(), 0);

  // Without scripts the phone menu has no button to fold it: the links show.
  await page.setViewportSize({ width: 390, height: 844 });
  assert.equal(await page.getByRole('button', { name: 'Menu' }).count(), 0);
  assert.ok(await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Settings' }).isVisible());
});

test('the shipped list: small, readable at both sizes, cards on a phone', { timeout: 90000 }, async (t) => {
  const app = await startApp(t, { fakeBoards: false });
  const page = await app.newPage();
  const response = await page.goto('/companies');
  assert.ok((await response.body()).length < 60 * 1024, 'the page stays under 60 KB');
  await page.getByRole('heading', { level: 1, name: 'Companies' }).waitFor();
  await app.checkLayout(page, 'shipped');

  // On a phone each company is a card whose Exclude and Edit are on screen.
  await page.setViewportSize({ width: 390, height: 844 });
  const first = page.locator('tr.company-row').first();
  const card = await first.boundingBox();
  assert.ok(card.x >= 0 && card.x + card.width <= 390, JSON.stringify(card));
  for (const button of [first.getByRole('button', { name: /^Exclude / }), first.getByRole('link', { name: /^Edit / })]) {
    const box = await button.boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 390, JSON.stringify(box));
  }
  await first.getByRole('link', { name: /^Edit / }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  const box = await dialog.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 390, JSON.stringify(box));
  await app.screenshot(page, 'phone-edit');
  await app.checkAccessibility(page);
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // The phone menu is a button that says whether it is open.
  const menu = page.getByRole('button', { name: 'Menu' });
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
  assert.equal(await page.getByRole('navigation', { name: 'Main' }).isVisible(), false);
  await menu.click();
  assert.equal(await menu.getAttribute('aria-expanded'), 'true');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Maintenance' }).waitFor();
  await app.checkAccessibility(page);
  await app.screenshot(page, 'phone-menu');
  await page.keyboard.press('Escape');
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
});
