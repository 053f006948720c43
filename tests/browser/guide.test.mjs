// The guide, the tour, MIDI learn, the window's key and drop rules and the page's platform
// words, in headless Chromium against the page host and the real processor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeUserDir, openReadyPage, closeAll } from './support.mjs';

let browser;
const opened = [];

before(async () => { browser = await launchBrowser(); });
after(async () => { await closeAll(opened); if (browser) await browser.close(); });

const ready = (options) => openReadyPage(browser, opened, options);

const tourShown = (page) => page.evaluate(() => !document.getElementById('tour').hidden);
const pageEvents = (host, from, name) => host.records(from).filter((r) => r.page === name).length;

test('the tour opens by itself once, stays inside a small window, and only its last two ends are for good', async () => {
  const userDir = makeUserDir({ tourDone: false });
  let { host, page, context } = await ready({ userDir, viewport: { width: 640, height: 520 } });
  await page.waitForFunction(() => !document.getElementById('tour').hidden);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tourNext');

  // Every step's card inside the window, with arrows forward and back.
  const steps = [];
  for (let i = 0; i < 7; i++) {
    steps.push(await page.evaluate(() => {
      const r = document.getElementById('tourCard').getBoundingClientRect();
      return { count: document.getElementById('tourCount').textContent, title: document.getElementById('tourTitle').textContent,
        next: document.getElementById('tourNext').textContent, back: !document.getElementById('tourBack').hidden,
        inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
    }));
    if (i < 6) await page.keyboard.press('ArrowRight');
  }
  assert.deepEqual(steps.map((s) => s.title), ['Welcome to Vantrel', 'Pick your modules', 'Ride it', 'Change the order',
    'See your moves', 'Use your keyboard', 'Help is one click away']);
  assert.deepEqual(steps.map((s) => s.inside), Array(7).fill(true), JSON.stringify(steps));
  assert.equal(steps[0].back, false);
  assert.equal(steps[6].count, '7 of 7');
  assert.deepEqual(steps.map((s) => s.next), [...Array(6).fill('Next'), 'Start riding']);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.textContent('#tourTitle'), 'Use your keyboard');

  // Escape is "Not now": closed, nothing stored, so the next window opens it again.
  await page.keyboard.press('Escape');
  assert.equal(await tourShown(page), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('vt-tour2')), null);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('tour').hidden);

  // "Don't show again" stores both flags; a later window of a new host never opens it.
  const from = host.lines.length;
  await page.click('#tourNever');
  await host.waitFor((l) => l === '{"page":"tourDone"}', { from, what: 'tourDone' });
  assert.equal(await page.evaluate(() => localStorage.getItem('vt-tour2')), '1');
  assert.ok(fs.existsSync(path.join(userDir, 'tour-done-2.txt')));
  await context.close();
  await host.stop();

  ({ host, page } = await ready({ userDir }));
  await page.waitForTimeout(900);
  assert.equal(await tourShown(page), false);
  // The ⋯ menu starts it at any time; "Start riding" on the last step ends it for good too.
  await page.click('#more');
  await page.click('#menu button:has-text("Show the tutorial")');
  for (let i = 0; i < 7; i++) await page.click('#tourNext');
  assert.equal(await tourShown(page), false);
});

test('the guide opens from its button, the menu and ?, closes with Escape, and builds its module list once', async () => {
  const { page, errors } = await ready();
  await page.click('#guideBtn');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close guide');
  const headings = await page.$$eval('#guide h3', (hs) => hs.map((h) => h.textContent));
  assert.deepEqual(headings.slice(0, 6), ['How to use it', 'Latency', "Riding with your keyboard's knobs and sliders",
    "Riding your host's sends with the same keyboard", 'Every module', 'Handy']);
  const list = await page.evaluate(() => {
    window.__firstList = document.querySelector('#guideModules ul');
    return Array.from(document.querySelectorAll('#guideModules li')).map((li) => li.textContent);
  });
  // Every delay the guide states is the plug-in's own (the pitch look-ahead is 6784 samples at
  // 48 kHz, Cleaner 1024, De-click 128).
  const reported = await page.evaluate(() => status.latencyOf);
  assert.equal(Math.round(reported.pitch), 141);
  assert.ok(list.some((t) => t.startsWith('Cute (+141 ms): ')), 'latency in the list');
  assert.ok(list.some((t) => t.startsWith('De-click (+3 ms): ')));
  const said = await page.$eval('#guide', (g) => g.textContent);
  assert.match(said, /share one look-ahead of 141 ms, however many are on\. Cleaner and De-room add 21 ms each, De-click 3 ms, Make room 5 ms\./);
  assert.match(said, /it adds 21 ms of latency/);
  assert.doesNotMatch(said, /72 ms/);
  assert.ok(!list.some((t) => /^(Volume|Pitch bend|Filter|Width)\b/.test(t)), 'the four fixed entries are not repeated');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#guide'), false);

  await page.click('#more');
  await page.click('#menu button:has-text("Guide")');
  assert.equal(await page.isVisible('#guide'), true);
  await page.click('.guideClose');
  await page.keyboard.press('?');
  assert.equal(await page.isVisible('#guide'), true);
  assert.equal(await page.evaluate(() => document.querySelector('#guideModules ul') === window.__firstList), true);
  // ? typed into a text field is a character.
  await page.keyboard.press('Escape');
  await page.fill('#find', '');
  await page.type('#find', '?');
  assert.equal(await page.isVisible('#guide'), false);
  assert.deepEqual(errors, []);
});

test('MIDI build: a tag learns the controller the processor hears, which then rides the parameter with soft takeover', async () => {
  const { host, page, errors } = await ready({ args: ['--midi'] });
  await page.evaluate(() => setRides(['volume']));
  const tag = '[data-learn="ride"]';
  await page.waitForSelector(tag);

  await page.click(tag);
  await page.waitForFunction((s) => document.querySelector(s).textContent === 'move a control', tag);
  assert.equal(await page.evaluate((s) => document.querySelector(s).classList.contains('wait'), tag), true);
  assert.equal(await page.textContent('#learnAll'), 'Stop learning');

  // The controller stands far below the fader's 0 dB (0.71 of the range).
  host.send('cc 1 20 10');
  await page.waitForFunction((s) => document.querySelector(s).textContent === 'CC 20', tag);
  assert.equal(await page.getAttribute(tag, 'aria-label'), 'MIDI: CC 20');
  assert.equal(await page.textContent('#learnAll'), 'Learn All');

  let from = host.lines.length;
  host.send('cc 1 20 30');
  await host.waitFor((l) => l === '{"host":"midi","number":20,"value":30}', { from, what: 'the block with CC 20 = 30' });
  await page.waitForTimeout(200);
  assert.equal(host.records(from).filter((r) => r.id === 'ride' && r.host === 'value').length, 0, 'no jump before pickup');

  // Crossing the fader's position picks it up.
  from = host.lines.length;
  host.send('cc 1 20 100');
  const { line } = await host.waitFor((l) => l.startsWith('{"host":"value","id":"ride"'), { from, what: 'the ride moved' });
  assert.ok(Math.abs(JSON.parse(line).value - (-30 + 42 * 100 / 127)) < 0.05, line);
  await page.waitForFunction(() => Math.abs(state.ride - (-30 + 42 * 100 / 127)) < 0.05);

  // Clicking another tag while learning moves learning to it; clicking the waiting one stops.
  from = host.lines.length;
  await page.click('[data-learn="autoRange"]');
  await page.waitForFunction(() => status.midi.learning === 'autoRange');
  await page.click('[data-learn="autoRange"]');
  await page.waitForFunction(() => status.midi.learning === '');
  assert.equal(pageEvents(host, from, 'learn'), 2);

  // A right-click forgets a mapped tag, and sends nothing for an unmapped one.
  from = host.lines.length;
  await page.click('[data-learn="autoRange"]', { button: 'right' });
  await page.click(tag, { button: 'right' });
  await page.waitForFunction((s) => document.querySelector(s).textContent === '', tag);
  assert.equal(pageEvents(host, from, 'forget'), 1);
  assert.deepEqual(errors, []);
});

test('plain build: tags show the shared map, a click explains the host’s learn, Learn All needs the MIDI build', async () => {
  const userDir = makeUserDir();
  fs.writeFileSync(path.join(userDir, 'midi-map.json'), '[]');
  let { host, page, context } = await ready({ userDir, args: ['--midi'] });
  await page.evaluate(() => setRides(['volume']));
  await page.click('[data-learn="ride"]');
  host.send('cc 2 21 64');
  await page.waitForFunction(() => document.querySelector('[data-learn="ride"]').textContent === 'CC 21 ch 2');
  await context.close();
  await host.stop();

  ({ host, page } = await ready({ userDir }));
  await page.evaluate(() => setRides(['volume']));
  await page.waitForFunction(() => document.querySelector('[data-learn="ride"]').textContent === 'CC 21 ch 2');
  const from = host.lines.length;
  await page.click('[data-learn="ride"]');
  const tip = await page.textContent('#tip');
  assert.match(tip, /your host does the learning/);
  await page.waitForTimeout(3800);
  assert.equal(await page.isVisible('#tip'), true, 'the tip stays up');
  await page.click('#learnAll');
  assert.match(await page.textContent('#tip'), /^Learn All needs Vantrel MIDI/);
  assert.equal(pageEvents(host, from, 'learn') + pageEvents(host, from, 'learnAll'), 0);
  // What the MIDI build learned can be cleared here too.
  await page.click('[data-learn="ride"]', { button: 'right' });
  await page.waitForFunction(() => document.querySelector('[data-learn="ride"]').textContent === '');
});

test('keys and drops: Backspace and Delete do nothing outside text fields and type inside them; drops change nothing', async () => {
  const { page, errors } = await ready();
  await page.evaluate(() => setRides(['volume']));
  const prevented = await page.evaluate(() => {
    const send = (target, key) => {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    document.querySelector('#cards').dispatchEvent(drop);
    const field = document.getElementById('find');
    return { body: send(document.body, 'Backspace'), knob: send(document.querySelector('[data-param="ride"]'), 'Delete'),
      field: send(field, 'Backspace') || send(field, ' '), drop: drop.defaultPrevented };
  });
  assert.deepEqual(prevented, { body: true, knob: true, field: false, drop: true });
  // The find box hands its text to the picker's search field, where typing goes on.
  await page.click('#find');
  await page.keyboard.type('wa rm');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('ar');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.tagName, document.activeElement.value]), ['INPUT', 'wa ar']);
  assert.deepEqual(errors, []);
});

test('the page served on Linux has no macOS-only word, in either build', async () => {
  for (const args of [[], ['--midi']]) {
    const { page } = await ready({ args });
    const text = await page.evaluate(() => fetch(location.href).then((r) => r.text()));
    for (const word of [/\bCmd\b/, /\bOption\b/, /\bLogic\b/, /\bMac\b/, /Bounce in Place/, /⌘/]) assert.doesNotMatch(text, word);
    // The page still runs with its words replaced.
    assert.match(await page.getAttribute('#live', 'data-tip'), /^Live: your host is playing/);
  }
});

test('an event the plug-in refused brings up a short notice', async () => {
  const { page } = await ready();
  await page.evaluate(() => window.__JUCE__.backend.emitEvent('setExtra', { key: 'notes', text: 'x'.repeat(9 << 20) }));
  await page.waitForSelector('#notice:not([hidden])');
  assert.match(await page.textContent('#notice'), /^Vantrel could not take your last change\. .*\.$/);
});

test('a save that failed brings up a notice that says what is kept', async () => {
  // A user folder that cannot be made: a plain file stands in its place.
  const parent = makeUserDir();
  const userDir = path.join(parent, 'not-a-folder');
  fs.writeFileSync(userDir, '');
  const { page } = await ready({ userDir });
  await page.evaluate(() => window.__JUCE__.backend.emitEvent('saveDefaultRides', {}));
  await page.waitForSelector('#notice:not([hidden])');
  assert.match(await page.textContent('#notice'), /^Your default rides could not be saved: .+\. What was saved before is kept as it was\.$/);
  fs.rmSync(parent, { recursive: true, force: true });
});

test('the group faders carry learn tags like the cards', async () => {
  const { page, errors } = await ready({ args: ['--midi'] });
  for (const id of ['fnRhythm', 'fnSpace', 'fnLows'])
    assert.equal(await page.locator('.fnFader .learnTag[data-learn="' + id + '"]').count(), 1, id);
  assert.deepEqual(errors, []);
});
