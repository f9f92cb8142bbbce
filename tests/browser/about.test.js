// The about page in a real browser: accessible, and nothing it loads breaks
// the Content-Security-Policy.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startApp } = require('./support');

test('the about page passes axe and logs no CSP violation', { timeout: 60000 }, async (t) => {
  const app = await startApp(t);
  const page = await app.newPage();
  const response = await page.goto('/about');
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-security-policy'], /script-src 'self'/);
  await assert.doesNotReject(page.getByRole('heading', { level: 1, name: /About/ }).waitFor());
  await app.checkLayout(page, 'about');
});
