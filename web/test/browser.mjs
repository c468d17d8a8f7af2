// The page's tests' browser: Debian's headless Chromium, with the page
// served from a static server on 127.0.0.1 as a user's web server would
// serve it (ZOLT_WEB_DIR, and the npm package under /package/ from
// ZOLT_PACKAGE_DIR). Importing this module starts both before the file's
// tests and stops them after.
//
// Environment: ZOLT_WEB_DIR, ZOLT_PACKAGE_DIR, ZOLT_SOURCE_DIR (the
// repository), ZOLT_PLAYWRIGHT_DIR (a folder with playwright-core
// installed), CHROMIUM, ZOLT_COMMAND (a native zolt, optional).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';

export const webDir = process.env.ZOLT_WEB_DIR;
const packageDir = process.env.ZOLT_PACKAGE_DIR;
export const sourceDir = process.env.ZOLT_SOURCE_DIR;
export const command = process.env.ZOLT_COMMAND;
const { chromium } = createRequire(join(process.env.ZOLT_PLAYWRIGHT_DIR, 'package.json'))('playwright-core');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// Only files of the page (and under /package/, the npm package), nothing above them.
function serve() {
  const server = createServer((request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let root = webDir;
    if (path.startsWith('/package/')) [root, path] = [packageDir, path.slice('/package'.length)];
    try {
      const body = readFileSync(join(root, path.endsWith('/') ? join(path, 'index.html') : path));
      response.writeHead(200, { 'content-type': types[extname(path) || '.html'] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let server, userData, context;
export let origin;
before(async () => {
  server = await serve();
  origin = `http://127.0.0.1:${server.address().port}`;
  userData = mkdtempSync(join(tmpdir(), 'zolt-chromium-'));
  context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    acceptDownloads: true,
    viewport: { width: 1280, height: 1200 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await context?.close();
  server?.close();
  if (userData) rmSync(userData, { recursive: true, force: true });
});

// A new page at `url`, once it is ready (or shows an error), with no script error.
export async function opened(url, { viewport, init } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  if (init) await page.addInitScript(init);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForSelector('body[data-state=ready], body[data-state=error]');
  assert.deepEqual(errors, []);
  return page;
}

// The last-values table, row by row.
export const lastValues = (page) => page.$$eval('#last-values tbody tr', (rows) => rows.map((tr) => [...tr.cells].map((td) => td.textContent)));
