// Shared harness of the browser tests: the real BrindlewickServer of this
// build in a temporary tree, the fake servers behind App/config/endpoints.json,
// and the Debian chromium driven by playwright-core.
//
// How to write a page test (tests/browser/<page>.test.js, run by
// `node --test tests/browser/` after a build):
//
//   const test = require('node:test');
//   const assert = require('node:assert/strict');
//   const { startApp } = require('./support');
//
//   test('the about page', async (t) => {
//     const app = await startApp(t);          // stopped and removed when t ends
//     const page = await app.newPage();       // watches console errors and CSP violations
//     await page.goto('/about');              // paths are relative to the server
//     await app.screenshot(page, 'about');    // build/test-artifacts/<test>/01-about.png
//     await app.checkAccessibility(page);     // axe-core: no serious or critical violation
//     assert.equal(await page.title(), 'About · Brindlewick');
//   });
//
// axe runs under the page's own Content-Security-Policy (playwright injects
// it through the DevTools protocol, which the policy does not govern), so no
// check needs bypassCSP. A page opened without scripts is checked as the same
// address loaded with them, since axe itself is a script.
//
// The test fails when any page it opened logged a console error, an uncaught
// script error or a Content-Security-Policy violation. A step that provokes
// an expected error (a 400 answer to an in-page request logs "Failed to load
// resource") declares it first: app.allowConsoleError(page, /status of 400/).
//
// startApp(t, options) options, all optional:
//   profile:      an object written to Data/config/profile.json before start
//                 (laid over the shipped default by the server as usual)
//   dataFiles:    { 'relative/path': 'text' } written below Data/ before start
//   appFiles:     { 'relative/path': 'text' } written below App/ before start
//   fakeBoards:   false to run without the fake job-board server
//   fakeAi:       false to skip, or the program's path; by default
//                 build/bin/fake_ai_server runs when it has been built
//   fakeServers:  [{ program, args, env }] more fake servers; each prints
//                 "PORT <n>" and then its endpoints.json mapping on one line
//   endpoints:    more endpoints.json entries, laid over the fake servers' ones
//   env:          more environment for the server
// The returned app has: url(path), port, root, dataDir, appDir, browser,
// context, newPage(contextOptions), screenshot(page, step), checkAccessibility(page),
// checkLayout(page, step) (both sizes: screenshots, no sideways scrolling, axe),
// allowConsoleError(page, regex), readProfile(), post(path, fields, headers)
// (a plain form POST through Node's fetch, for set-up), fakes (the started
// fake servers with their ports and endpoints) and artifactsDir.

'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { createRequire } = require('node:module');

const REPO_ROOT = path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.BW_BUILD_DIR ? path.resolve(process.env.BW_BUILD_DIR) : path.join(REPO_ROOT, 'build');
const BIN_DIR = path.join(BUILD_DIR, 'bin');
const ARTIFACTS_ROOT = path.join(BUILD_DIR, 'test-artifacts');

// The npm packages are pinned in tools/; resolving from there lets
// @axe-core/playwright find its peer playwright-core too.
const toolsRequire = createRequire(path.join(REPO_ROOT, 'tools', 'package.json'));
const { chromium } = toolsRequire('playwright-core');
const { AxeBuilder } = toolsRequire('@axe-core/playwright');

const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const START_TIMEOUT_MS = 15000;

const LAYOUT_SIZES = [
  { name: 'desktop', width: 1280, height: 800 },
  { name: 'phone', width: 390, height: 844 },
];

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function chromiumPath() {
  const found = findOnPath(['chromium']);
  if (!found) throw new Error('chromium is not on PATH: install the Debian package "chromium" (scripts/setup does).');
  return found;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function safeName(text) {
  return (
    String(text)
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 80) || 'test'
  );
}

function writeFiles(base, files) {
  for (const [relative, text] of Object.entries(files || {})) {
    const target = path.join(base, relative);
    if (!target.startsWith(base + path.sep)) throw new Error(`File outside the tree: ${relative}`);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, text);
  }
}

// The programs that ship beside the server: it starts the resume reader.
const SERVER_PROGRAMS = ['BrindlewickServer', 'BrindlewickResumeReader'];

// The tree the real programs run in, laid out like the repo: build/bin with
// the server's programs, App with a copy of the shipped files, Data for the
// user's data.
function makeTree() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bw-browser-'));
  const bin = path.join(root, 'build', 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const program of SERVER_PROGRAMS) {
    const built = path.join(BIN_DIR, program);
    if (!fs.existsSync(built)) throw new Error(`${built} is missing: build first (scripts/setup).`);
    try {
      fs.linkSync(built, path.join(bin, program));
    } catch {
      fs.copyFileSync(built, path.join(bin, program));
      fs.chmodSync(path.join(bin, program), 0o755);
    }
  }
  fs.cpSync(path.join(REPO_ROOT, 'App'), path.join(root, 'App'), { recursive: true });
  fs.rmSync(path.join(root, 'App', 'config', 'endpoints.json'), { force: true });
  return root;
}

// Starts a fake server program that prints "PORT <n>" and then its endpoints
// mapping as one JSON line.
async function startFake(program, args, env, logFile) {
  const child = childProcess.spawn(program, args || [], {
    env: { ...process.env, ...(env || {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = fs.createWriteStream(logFile);
  child.stderr.pipe(log);
  const lines = readline.createInterface({ input: child.stdout });
  const result = await new Promise((resolve, reject) => {
    let port = null;
    const timer = setTimeout(() => reject(new Error(`${program} did not report its port`)), START_TIMEOUT_MS);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${program} ended with status ${code} before reporting its port`));
    });
    lines.on('line', (line) => {
      log.write(line + '\n');
      if (port === null) {
        const match = /^PORT (\d+)$/.exec(line.trim());
        if (match) port = Number(match[1]);
        return;
      }
      clearTimeout(timer);
      let endpoints;
      try {
        endpoints = JSON.parse(line);
      } catch (error) {
        reject(new Error(`${program} printed no endpoints mapping: ${line}`));
        return;
      }
      resolve({ port, endpoints });
    });
  });
  child.removeAllListeners('exit');
  return { program, child, port: result.port, endpoints: result.endpoints };
}

function stopChild(child, signal) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
    }, 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal || 'SIGTERM');
  });
}

async function health(port) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/health`);
    const body = await response.json();
    return body && body.ok === true;
  } catch {
    return false;
  }
}

class App {
  constructor(t, options) {
    this.t = t;
    this.options = options;
    this.fakes = [];
    this.pages = [];
    this.steps = 0;
    this.problems = new Map(); // page -> [{kind, text, allowed}]
    this.allowed = new Map(); // page -> [regex]
    this.scriptless = new WeakSet(); // pages without scripts, where axe cannot run
    this.artifactsDir = path.join(ARTIFACTS_ROOT, safeName(t.fullName || t.name));
  }

  url(relative) {
    return `http://127.0.0.1:${this.port}${relative || '/'}`;
  }

  async start() {
    const options = this.options;
    fs.rmSync(this.artifactsDir, { recursive: true, force: true });
    fs.mkdirSync(this.artifactsDir, { recursive: true });
    this.root = makeTree();
    this.appDir = path.join(this.root, 'App');
    this.dataDir = path.join(this.root, 'Data');
    writeFiles(this.appDir, options.appFiles);
    writeFiles(this.dataDir, options.dataFiles);
    if (options.profile) writeFiles(this.dataDir, { 'config/profile.json': JSON.stringify(options.profile, null, 2) });

    const wanted = [];
    if (options.fakeBoards !== false) wanted.push({ program: path.join(BIN_DIR, 'fake_boards_server') });
    const fakeAi = options.fakeAi === undefined ? path.join(BIN_DIR, 'fake_ai_server') : options.fakeAi;
    if (fakeAi && (options.fakeAi !== undefined || fs.existsSync(fakeAi))) wanted.push({ program: fakeAi });
    wanted.push(...(options.fakeServers || []));
    let endpoints = {};
    for (const [index, fake] of wanted.entries()) {
      const name = `${index + 1}-${path.basename(fake.program)}.log`;
      const started = await startFake(fake.program, fake.args, fake.env, path.join(this.artifactsDir, name));
      this.fakes.push(started);
      endpoints = { ...endpoints, ...started.endpoints };
    }
    endpoints = { ...endpoints, ...(options.endpoints || {}) };
    writeFiles(this.appDir, { 'config/endpoints.json': JSON.stringify(endpoints, null, 2) + '\n' });

    this.port = await freePort();
    const out = fs.openSync(path.join(this.artifactsDir, 'server.out.log'), 'w');
    const err = fs.openSync(path.join(this.artifactsDir, 'server.err.log'), 'w');
    this.server = childProcess.spawn(
      path.join(this.root, 'build', 'bin', 'BrindlewickServer'),
      ['--port', String(this.port)],
      { cwd: this.root, env: { ...process.env, ...(options.env || {}) }, stdio: ['ignore', out, err] },
    );
    fs.closeSync(out);
    fs.closeSync(err);
    const server = this.server;
    await waitFor(
      async () => {
        if (server.exitCode !== null) throw new Error(`BrindlewickServer ended with status ${server.exitCode}`);
        return health(this.port);
      },
      START_TIMEOUT_MS,
      'the server to answer /health',
    );

    const args = [...CHROMIUM_FLAGS];
    if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await chromium.launch({ executablePath: chromiumPath(), args, headless: true });
    this.context = await this.browser.newContext(this.contextDefaults());
  }

  contextDefaults() {
    return { baseURL: this.url('/'), viewport: { width: 1280, height: 900 } };
  }

  // A page of the shared context that records what would fail the test.
  // With contextOptions (for example { javaScriptEnabled: false }) the page
  // gets a browser context of its own.
  async newPage(contextOptions) {
    let context = this.context;
    if (contextOptions) {
      context = await this.browser.newContext({ ...this.contextDefaults(), ...contextOptions });
    }
    const page = await context.newPage();
    if (contextOptions && contextOptions.javaScriptEnabled === false) this.scriptless.add(page);
    this.pages.push(page);
    this.problems.set(page, []);
    const record = (kind, text) => this.problems.get(page).push({ kind, text, url: page.url() });
    page.on('console', (message) => {
      if (message.type() === 'error') record('console error', message.text());
    });
    page.on('pageerror', (error) => record('script error', String(error && error.stack ? error.stack : error)));
    // The page's own report of each blocked load, inline script or style.
    await page.exposeBinding('__bwReportCspViolation', (source, text) => record('CSP violation', text));
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        const where = event.sourceFile ? ` at ${event.sourceFile}:${event.lineNumber}` : '';
        window.__bwReportCspViolation(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'}${where}`);
      });
    });
    return page;
  }

  allowConsoleError(page, pattern) {
    if (!this.allowed.has(page)) this.allowed.set(page, []);
    this.allowed.get(page).push(pattern);
  }

  // Numbered full-page screenshots, in the order taken.
  async screenshot(page, step) {
    this.steps += 1;
    const file = path.join(this.artifactsDir, `${String(this.steps).padStart(2, '0')}-${safeName(step)}.png`);
    // From the top, so the sticky header stays where it belongs in the picture.
    await page.evaluate(() => window.scrollTo(0, 0)).catch(() => {});
    await page.screenshot({ path: file, fullPage: true });
    return file;
  }

  // axe-core on the page as it is now; fails on serious or critical findings.
  // A page without scripts is checked as the same address loaded with them.
  async checkAccessibility(page) {
    if (this.scriptless.has(page)) {
      const twin = await this.newPage();
      try {
        await twin.goto(page.url());
        return await this.checkAccessibility(twin);
      } finally {
        await twin.close();
      }
    }
    const results = await new AxeBuilder({ page }).analyze();
    const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    const summary = bad
      .map((v) => `${v.impact} ${v.id}: ${v.help}\n    ${v.nodes.map((n) => n.target.join(' ')).join('\n    ')}`)
      .join('\n');
    assert.equal(bad.length, 0, `Accessibility violations on ${page.url()}:\n${summary}`);
    return results;
  }

  // The page at each of the two sizes people use (1280x800, 390x844): a
  // screenshot named "<step>-desktop" / "<step>-phone", no sideways
  // scrolling, and axe clean. The viewport is left at the desktop size.
  async checkLayout(page, step) {
    for (const size of LAYOUT_SIZES) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await this.screenshot(page, `${step}-${size.name}`);
      const widths = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        inner: window.innerWidth,
      }));
      assert.ok(
        widths.scroll <= widths.inner,
        `${page.url()} scrolls sideways at ${size.name} size: ${widths.scroll} > ${widths.inner}`,
      );
      await this.checkAccessibility(page);
    }
    await page.setViewportSize({ width: LAYOUT_SIZES[0].width, height: LAYOUT_SIZES[0].height });
  }

  readProfile() {
    return JSON.parse(fs.readFileSync(path.join(this.dataDir, 'config', 'profile.json'), 'utf8'));
  }

  // A plain form POST, for arranging state without the browser.
  async post(relative, fields, headers) {
    const body = new URLSearchParams();
    for (const [name, value] of Object.entries(fields || {})) {
      for (const one of Array.isArray(value) ? value : [value]) body.append(name, one);
    }
    const response = await fetch(this.url(relative), { method: 'POST', body, headers, redirect: 'manual' });
    const text = await response.text();
    let data = null;
    try {
      data = JSON.parse(text);
    } catch {
      // not JSON
    }
    return { status: response.status, headers: response.headers, text, data };
  }

  unexpectedProblems() {
    const found = [];
    for (const [page, problems] of this.problems) {
      const allowed = this.allowed.get(page) || [];
      for (const problem of problems) {
        if (problem.kind !== 'CSP violation' && allowed.some((pattern) => pattern.test(problem.text))) continue;
        found.push(`${problem.kind} on ${problem.url}: ${problem.text}`);
      }
    }
    return found;
  }

  async close() {
    const problems = this.unexpectedProblems();
    if (this.browser) await this.browser.close().catch(() => {});
    if (this.server) {
      if (this.server.exitCode === null) {
        await fetch(this.url('/shutdown'), { method: 'POST' }).catch(() => {});
        await waitFor(() => this.server.exitCode !== null, 3000, 'the server to end').catch(() => {});
      }
      await stopChild(this.server, 'SIGKILL');
    }
    for (const fake of this.fakes) await stopChild(fake.child, 'SIGTERM');
    if (this.root) {
      // The server's logs stay with the screenshots.
      const logs = path.join(this.dataDir, 'logs');
      if (fs.existsSync(logs)) fs.cpSync(logs, path.join(this.artifactsDir, 'logs'), { recursive: true });
      fs.rmSync(this.root, { recursive: true, force: true });
    }
    assert.deepEqual(problems, [], 'Pages logged errors or CSP violations');
  }
}

// Starts the tree, the fake servers, the server and the browser for test t,
// and stops and removes all of it when t ends.
async function startApp(t, options) {
  const app = new App(t, options || {});
  t.after(() => app.close());
  await app.start();
  return app;
}

module.exports = { startApp, freePort, waitFor, REPO_ROOT, BUILD_DIR, ARTIFACTS_ROOT };
