// The settings and resources pages with long and hostile content: nothing
// breaks the layout, the policy or accessibility, and the title limit holds.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startApp } = require('./support');

const LONG = 'Principal Staff Distributed Systems Reliability Engineer for Planet-Scale Streaming '.repeat(2).trim();
const HOSTILE = 'a"<script>alert(1)</script><img src=x onerror=alert(2)>';

test('long and hostile titles fill the list without breaking the page', { timeout: 60000 }, async (t) => {
  const titles = [LONG, HOSTILE];
  for (let i = 3; i <= 10; i++) titles.push(`Engineer ${i}`);
  const app = await startApp(t, {
    profile: {
      candidate_location: { city: 'Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch', state: 'Wales', country: 'United Kingdom' },
      target_roles: titles,
      hard_constraints: { allowed_countries: ['United Kingdom', 'Ireland', 'France', 'Germany', 'Netherlands', 'Spain', 'Portugal', 'Italy'] },
    },
  });
  const page = await app.newPage();
  app.allowConsoleError(page, /status of 400/);
  await page.goto('/settings#job-titles');
  // The markup stays text.
  await page.getByText(HOSTILE, { exact: true }).waitFor();
  assert.equal(await page.locator('#job-titles img').count(), 0);
  assert.equal(await page.locator('#state_other').inputValue(), 'Wales');
  await app.checkAccessibility(page);

  // The eleventh title is refused with the limit's sentence.
  await page.locator('#new-title-input').fill('One Too Many');
  await page.locator('#new-title-input').press('Enter');
  await page.locator('#target_role-message').filter({ hasText: 'Please enter no more than 10 job titles.' }).waitFor();
  assert.equal(app.readProfile().target_roles.length, 10);
  // No section is wider than the page.
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  assert.equal(overflow, false);
  await app.screenshot(page, 'ten titles');
  // The refused title is still typed: its section says so, and the long
  // heading keeps the badge inside the card.
  const badge = page.locator('#job-titles h2 .unsaved-badge');
  assert.ok(await badge.isVisible(), 'the refused title is unsaved');
  await app.checkLayout(page, 'ten titles, unsaved');

  // A narrow window folds the navigation and the columns.
  await page.setViewportSize({ width: 390, height: 844 });
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
  await app.screenshot(page, 'narrow');
});

test('the resources page groups the shipped resources and survives a damaged file', { timeout: 60000 }, async (t) => {
  const app = await startApp(t);
  const page = await app.newPage();
  await page.goto('/resources');
  const headings = await page.locator('main h2').allTextContents();
  assert.ok(headings.length >= 3, headings.join(', '));
  assert.equal(new Set(headings).size, headings.length, 'each category once');
  for (const link of await page.locator('.resource a').all()) {
    assert.match(await link.getAttribute('href'), /^https:\/\//);
  }
  await app.checkAccessibility(page);
  await app.screenshot(page, 'resources');

  const fs = require('node:fs');
  const path = require('node:path');
  fs.writeFileSync(path.join(app.appDir, 'config', 'resources.json'), '[{"title": ');
  await page.goto('/resources');
  await page.getByText('No resources are available right now.').waitFor();
  await app.checkAccessibility(page);
});
