// The update cards in headless Chromium against the page host, whose update service talks to a
// loopback site run by this test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { PageHost, launchBrowser, makeUserDir } from './support.mjs';

let browser;
let site;
let siteBase;
const routes = new Map();
const hits = [];
const cleanups = [];

before(async () => {
  browser = await launchBrowser();
  site = http.createServer((req, res) => {
    hits.push(req.url);
    const route = routes.get(req.url.split('?')[0]);
    if (!route) { res.writeHead(404); res.end(); return; }
    route(req, res);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  siteBase = 'http://127.0.0.1:' + site.address().port;
});

after(async () => {
  for (const c of cleanups.reverse()) await c();
  if (browser) await browser.close();
  site.closeAllConnections();
  await new Promise((resolve) => site.close(resolve));
});

const PKG = Buffer.alloc(300000, 7);
const PKG_SHA = crypto.createHash('sha256').update(PKG).digest('hex');

const LINUX_PKG = '/vantrel-0.3.0-linux.tar.gz';
const pkg = (file) => ({ url: siteBase + file, sha256: PKG_SHA, bytes: PKG.length });
// Packages for several systems, and the feed's first form ("pkg", the macOS installer).
function feed(version, notes = 'Faster.', packages = { macos: pkg('/Vantrel-0.3.0.pkg'), windows: pkg('/Vantrel-0.3.0.exe'), linux: pkg(LINUX_PKG) }) {
  return JSON.stringify({ vantrel: { version, notes, pkg: pkg('/Vantrel-0.3.0.pkg'), packages } });
}

function serveFeed(body, status = 200) {
  routes.set('/updates.json', (req, res) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(body); });
}

/** The package, sent in small pieces with a pause between them. */
function servePackage(pauseMs = 0, file = LINUX_PKG) {
  routes.set(file, (req, res) => {
    res.writeHead(200, { 'Content-Length': PKG.length });
    let at = 0;
    const step = () => {
      if (res.destroyed) return;
      if (at >= PKG.length) { res.end(); return; }
      res.write(PKG.subarray(at, at + 65536));
      at += 65536;
      setTimeout(step, pauseMs);
    };
    step();
  });
}

/** A page host whose state file may hold a cached answer, and the page opened on it. */
async function open({ cached = null, skip = '', viewport = { width: 1000, height: 700 } } = {}) {
  const userDir = makeUserDir();
  const stateFile = path.join(userDir, 'state', 'state.json');
  if (cached) {
    fs.mkdirSync(path.dirname(stateFile), { recursive: true });
    fs.writeFileSync(stateFile, JSON.stringify({ vantrel: { answer: cached, checkedAt: Date.now(), skip } }));
  }
  const runDir = path.join(userDir, 'run');
  fs.mkdirSync(runDir);
  const saved = {};
  const env = { KESTROVA_SITE_URL: siteBase, KESTROVA_UPDATE_URL: siteBase + '/updates.json', KESTROVA_UPDATE_STATE: stateFile, XDG_RUNTIME_DIR: runDir };
  for (const [k, v] of Object.entries(env)) { saved[k] = process.env[k]; process.env[k] = v; }
  const host = new PageHost(userDir, ['--update-hooks', '--silent']);
  for (const [k] of Object.entries(env)) { if (saved[k] === undefined) delete process.env[k]; else process.env[k] = saved[k]; }
  const url = await host.url();
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
  cleanups.push(async () => { await context.close(); await host.stop(); fs.rmSync(userDir, { recursive: true, force: true }); });
  return { host, page, errors, userDir };
}

const card = (page) => page.locator('.ksv-card.on');
const cardText = (page) => card(page).innerText();

test('a newer version in the cache shows the dot and the offer; Later keeps it hidden', async () => {
  serveFeed(feed('0.3.0'));
  const { host, page, errors } = await open({ cached: feed('0.3.0', 'Less <b>CPU</b> & <img src=x onerror="window.__owned=1">') });

  await card(page).waitFor();
  // The dot sits on the product name, in view at every width of the window.
  assert.equal(await page.locator('#name .ksv-dot').count(), 1);
  for (const [width, height] of [[640, 520], [1000, 700], [1800, 1300]]) {
    await page.setViewportSize({ width, height });
    const dot = await page.locator('#name .ksv-dot').boundingBox();
    assert.ok(dot && dot.width > 0 && dot.x >= 0 && dot.x + dot.width <= width && dot.y >= 0, width + ': the dot is in view');
  }
  await page.setViewportSize({ width: 1000, height: 700 });
  assert.equal(await card(page).locator('b').first().innerText(), 'Vantrel 0.3.0');
  const text = await cardText(page);
  assert.match(text, /is out\. You have 0\.2\.29\./);
  assert.match(text, /Less <b>CPU<\/b> & <img src=x/, 'notes are text, never markup');
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await card(page).getAttribute('role'), 'dialog');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Update now', 'focus goes to the first button');

  await card(page).getByText('Later').click();
  await page.waitForFunction(() => !document.querySelector('.ksv-card'));

  // A logo click opens the product page and asks for the cached answer again; "Later" keeps the
  // offer closed, the dot stays.
  const from = host.lines.length;
  await page.locator('#name').click();
  await host.waitFor((l) => l.includes('"openPage"'), { from, what: 'the product page' });
  assert.match(host.lines.find((l, i) => i >= from && l.includes('openPage')), /\/plugins\/vantrel\.html/);
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.ksv-card').count(), 0);
  assert.equal(await page.locator('#name .ksv-dot').count(), 1);
  assert.deepEqual(errors, []);
});

test('a skipped version shows nothing by itself; Check for updates offers it anyway', async () => {
  serveFeed(feed('0.3.0'));
  const { page } = await open({ cached: feed('0.3.0'), skip: '0.3.0' });
  await page.waitForTimeout(600);
  assert.equal(await page.locator('.ksv-card').count(), 0);
  assert.equal(await page.locator('#name .ksv-dot').count(), 0);

  await page.evaluate(() => window.KestrovaUpdate.check());
  await page.waitForFunction(() => (document.querySelector('.ksv-card.on b') || {}).textContent === 'Vantrel 0.3.0');

  // Escape closes it, focus returns where it was.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.ksv-card'));
});

test('a failed manual check says what the site did and offers Retry; a failed quiet check stays silent', async () => {
  serveFeed('down', 503);
  const { page } = await open({ viewport: { width: 640, height: 520 } });
  await page.waitForTimeout(600);
  assert.equal(await page.locator('.ksv-card').count(), 0, 'the quiet check at start-up failed silently');

  // The right-click check on the product name, at the smallest window.
  await page.locator('#name').click({ button: 'right' });
  await card(page).getByText('Check for updates').click();
  await page.waitForFunction(() => /answered with an error/.test((document.querySelector('.ksv-card.on') || {}).textContent || ''));
  let text = await cardText(page);
  assert.match(text, /kestrova\.com answered with an error \(503\), so there is no news of updates\. Vantrel keeps working as it is\./);
  assert.doesNotMatch(text, /Couldn't reach/);
  assert.match(text, /Installed: 0\.2\.29/);

  // No answer at all: the site is out of reach.
  await page.evaluate(() => window.KestrovaUpdate._onEvent({ type: 'error', stage: 'check', message: "The Kestrova site didn't answer. Vantrel keeps working as it is." }));
  text = await cardText(page);
  assert.match(text, /Couldn't reach kestrova\.com to check for updates\. Vantrel keeps working as it is\./);

  serveFeed(feed('0.2.29'));
  await card(page).getByText('Retry').click();
  await page.waitForFunction(() => /You have the newest Vantrel\./.test((document.querySelector('.ksv-card.on') || {}).textContent || ''));

  // A click outside closes it.
  await page.mouse.click(600, 600);
  await page.waitForFunction(() => !document.querySelector('.ksv-card'));
});

test('Update now downloads with progress; Stop ends it; a finished download is checked and opened', async () => {
  serveFeed(feed('0.3.0'));
  servePackage(400);
  const { host, page, userDir } = await open({ cached: feed('0.3.0') });
  await card(page).waitFor();
  await card(page).getByText('Update now').click();

  await page.waitForFunction(() => /Downloading… \d+%/.test((document.querySelector('.ksv-card.on') || {}).textContent || ''));
  assert.equal(await page.locator('.ksv-card [role=progressbar]').count(), 1);
  // Neither Escape nor a click outside closes the download card.
  await page.keyboard.press('Escape');
  await page.mouse.click(600, 600);
  assert.equal(await page.locator('.ksv-card').count(), 1);

  await card(page).getByText('Stop').click();
  await page.waitForFunction(() => /Stopped\. Nothing was installed\./.test((document.querySelector('.ksv-card.on') || {}).textContent || ''),
    null, { timeout: 20000 });
  const downloads = path.join(userDir, 'Kestrova Updates');
  assert.deepEqual(fs.readdirSync(downloads).filter((f) => f.endsWith('.part')), []);

  servePackage(0);
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.KestrovaUpdate.check());
  await page.waitForFunction(() => !!document.querySelector('.ksv-card.on .ksv-go'));
  await card(page).getByText('Update now').click();
  await host.waitFor((l) => l.includes('"openInstaller"'), { what: 'the checked package opened' });
  await page.waitForFunction(() => /Download checked\./.test((document.querySelector('.ksv-card.on') || {}).textContent || ''));
  assert.match(await cardText(page), /Vantrel-0\.3\.0\.tar\.gz/);
  assert.equal(fs.readFileSync(path.join(downloads, 'Vantrel-0.3.0.tar.gz')).length, PKG.length);
  assert.equal(await page.locator('#name .ksv-dot').count(), 0);
  assert.deepEqual(hits.filter((h) => /\.(pkg|exe|dmg)$/.test(h)), [], 'no package of another system was asked for');
});

test('a feed with only a macOS package offers the product page, and nothing is downloaded', async () => {
  hits.length = 0;
  const macOnly = JSON.stringify({ vantrel: { version: '0.3.0', notes: 'Faster.', pkg: pkg('/Vantrel-0.3.0.pkg') } });
  serveFeed(macOnly);
  servePackage(0, '/Vantrel-0.3.0.pkg');
  const { host, page } = await open({ cached: macOnly });
  await card(page).waitFor();
  assert.equal(await card(page).getByText('Update now').count(), 0);
  const from = host.lines.length;
  await card(page).getByText('Get it').click();
  await host.waitFor((l) => l.includes('"openPage"'), { from, what: 'the product page' });
  // Asked to install anyway (a page of an older version would): refused, the page opened again.
  await page.evaluate(() => window.__JUCE__.backend.emitEvent('ksv', { type: 'install' }));
  await page.waitForFunction(() => /can't be installed from here yet/.test((document.querySelector('.ksv-card.on') || {}).textContent || ''));
  assert.deepEqual(hits.filter((h) => h.startsWith('/Vantrel-0.3.0')), []);
});
