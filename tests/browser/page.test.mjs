// The page in headless Chromium against the headless page host (the real processor and page
// bridge without a window).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PageHost, launchBrowser, makeUserDir, recordNativeEvents } from './support.mjs';

let browser;
const hosts = [];
const userDirs = [];

before(async () => { browser = await launchBrowser(); });
after(async () => {
  await Promise.all(hosts.map((h) => h.stop()));
  if (browser) await browser.close();
  for (const dir of userDirs) fs.rmSync(dir, { recursive: true, force: true });
});

async function openPage(userDir = makeUserDir()) {
  if (!userDirs.includes(userDir)) userDirs.push(userDir);
  const host = new PageHost(userDir);
  hosts.push(host);
  const url = await host.url();
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordNativeEvents);
  await page.goto(url);
  return { host, url, context, page, errors, userDir };
}

const seen = (page) => page.evaluate(() => window.__vtSeen.slice());

async function waitForNative(page, names, timeout = 30000) {
  await page.waitForFunction((wanted) => wanted.every((n) => window.__vtSeen.includes(n)), names, { timeout });
}

test('the page loads, says ready and mirrors the native side', async () => {
  const { host, page, context, errors } = await openPage();

  await host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
  await waitForNative(page, ['extras', 'params', 'status']);

  const rings = JSON.parse((await host.waitFor((l) => l.startsWith('{"host":"rings"'), { what: 'the ring counts' })).line);
  assert.ok(rings.trace > 0, 'the engine writes trace points while the host plays');
  await waitForNative(page, ['trace']);
  const points = await page.evaluate(() => window.__vtSeen.filter((n) => n === 'trace').length);
  assert.ok(points > 0);

  const names = await seen(page);
  assert.equal(names[0], 'extras', 'the first event answers ready');
  assert.ok(names.indexOf('params') > 0 && names.indexOf('status') > 0);

  // Nothing is sent before ready: "ready" is the first page event that was handled after the
  // update script's own start.
  const pageEvents = host.records().filter((r) => r.page).map((r) => r.page);
  assert.ok(pageEvents.includes('ready'));

  // The mirror: a value set natively shows on the page (on the Volume card, opened from the
  // start screen).
  await page.getByRole('button', { name: /Ride the volume/ }).click();
  await page.waitForFunction(() => document.querySelector('[data-value="autoRange"]').textContent === '±4.0 dB');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a drag on the volume fader reaches the processor as gesture start, writes and gesture end', async () => {
  const { host, page, context } = await openPage();
  await host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });

  await page.getByRole('button', { name: /Ride the volume/ }).click();
  await host.waitFor((l) => l === '{"page":"setRides"}', { what: 'Volume opened' });
  const from = host.lines.length;
  const fader = page.locator('.fader[data-param="ride"]');
  const box = await fader.boundingBox();
  const x = box.x + box.width / 2;
  await page.mouse.move(x, box.y + box.height * 0.7);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(x, box.y + box.height * (0.7 - i * 0.06));
  await page.mouse.up();

  await host.waitFor((l) => l === '{"host":"end","id":"ride"}', { from, what: 'the gesture end' });
  const ride = host.records(from).filter((r) => r.host && r.id === 'ride');
  const kinds = ride.map((r) => r.host);

  assert.equal(kinds[0], 'begin');
  assert.equal(kinds[kinds.length - 1], 'end');
  assert.equal(kinds.filter((k) => k === 'begin').length, 1);
  assert.ok(kinds.filter((k) => k === 'value').length >= 3, 'several writes: ' + kinds.join(' '));

  // The writes climb with the drag and end where the page shows the fader.
  const values = ride.filter((r) => r.host === 'value').map((r) => r.value);
  for (let i = 1; i < values.length; i++) assert.ok(values[i] >= values[i - 1], values.join(' '));
  const shown = Number(await fader.getAttribute('aria-valuenow'));
  assert.ok(Math.abs(values[values.length - 1] - shown) < 1e-3, values[values.length - 1] + ' vs ' + shown);
  await context.close();
});

test('the page hears of events the plug-in refused, and the events after them still arrive', async () => {
  const { host, page, context } = await openPage();
  await host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });

  const from = host.lines.length;
  const info = await page.evaluate(() => new Promise((resolve) => {
    const backend = window.__JUCE__.backend;
    backend.addEventListener('__refused', resolve);
    // Larger than any request the plug-in takes.
    backend.emitEvent('setExtra', { key: 'notes', text: 'x'.repeat(9 << 20) });
    backend.emitEvent('setParam', { id: 'ride', value: -3 });
  }));
  assert.equal(info.status, 413);
  assert.deepEqual(info.events, ['setExtra']);
  await host.waitFor((l) => l.startsWith('{"host":"value","id":"ride"'), { from, what: 'the write after the refused event' });
  await context.close();
});

test('preferences survive closing the page and restarting the host', async () => {
  const userDir = makeUserDir();
  const first = await openPage(userDir);
  await first.host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
  await first.page.evaluate(() => {
    localStorage.setItem('vt-theme2', 'dark');
    localStorage.setItem('vt.inTrim', '-3');
    localStorage.setItem('other', 'not kept');
  });
  const prefsFile = path.join(userDir, 'page-prefs.json');
  const prefsEvent = (l) => l === '{"page":"__prefs"}';
  await first.host.waitFor((l, i) => prefsEvent(l) && first.host.lines.slice(0, i + 1).filter(prefsEvent).length === 2,
    { what: 'both preferences handled' });
  assert.deepEqual(JSON.parse(fs.readFileSync(prefsFile, 'utf8')), { 'vt-theme2': 'dark', 'vt.inTrim': '-3' });
  await first.context.close();
  await first.host.stop();

  const second = await openPage(userDir);
  assert.notEqual(second.url, first.url, 'a new port and token');
  await second.host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
  const kept = await second.page.evaluate(() => ({
    theme: localStorage.getItem('vt-theme2'),
    trim: localStorage.getItem('vt.inTrim'),
    other: localStorage.getItem('other'),
    look: document.documentElement.dataset.theme,
  }));
  assert.deepEqual(kept, { theme: 'dark', trim: '-3', other: null, look: 'dark' });

  const before = second.host.lines.length;
  await second.page.evaluate(() => localStorage.removeItem('vt.inTrim'));
  await second.host.waitFor(prefsEvent, { from: before, what: 'the removal' });
  assert.deepEqual(JSON.parse(fs.readFileSync(prefsFile, 'utf8')), { 'vt-theme2': 'dark' });
  await second.context.close();
});

test('the watchdog reloads a page that stops answering', { timeout: 60000 }, async () => {
  const { host, page, context } = await openPage();
  await host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });

  // The page goes quiet: none of its events reach the native side any more.
  const block = (route) => (route.request().method() === 'POST' ? route.abort() : route.continue());
  await page.route('**/events', block);
  const quietFrom = host.lines.length;

  const reloaded = page.waitForEvent('load', { timeout: 30000 });
  await reloaded;
  await page.unroute('**/events', block);

  const { index } = await host.waitFor((l) => l === '{"page":"ready"}', { from: quietFrom, timeout: 30000, what: 'ready after the reload' });
  assert.ok(index >= quietFrom);
  await waitForNative(page, ['extras', 'status']);
  await context.close();
});
