// The ⋯ menu's items and their order, the page's own choice menus, the find box and the cards'
// move tags, in headless Chromium against the page host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite } from './support.mjs';

const suite = browserSuite({ before, after });

const menuLabels = (page) => page.$$eval('#menu > *', (items) => items.map((i) => (i.tagName === 'HR' ? '-' : i.querySelector('span:nth-child(2)').textContent)));
const pick = (page, label) => page.locator('#menu button', { hasText: label }).first().dispatchEvent('pointerdown');

test('the ⋯ menu lists its items in their order, with the conditional ones only while they apply', async () => {
  const { page, errors } = await suite.ready();
  await page.click('#more');
  assert.deepEqual(await menuLabels(page), [
    'Inspire…', 'Ride the song (find sections, ride them)', 'Rack presets…', 'Surprise me', '-',
    'Guide', 'Learn All', 'Group faders (Rhythm, Space, Lows)', 'Ride history: full or slim', 'Show the tutorial', 'Turn help on', '-',
    'Put the rack back in its normal order', 'Turn every module off', 'Save these modules (and their order) as default', '-',
    'Commit: lock this sound', 'Keep this as the 1st version', '-',
    'Fresh ears (hide meters and numbers)', 'Relearn level (Auto)', 'Dark look', 'Check for updates', '-', 'Version: Vantrel 0.2.29',
  ]);
  await page.keyboard.press('Escape');

  // Found sections, a taste learned and a solo bring their items in, each where it belongs.
  await page.evaluate(() => { sectionsUndo = []; inTaste.m.wet = 0.5; setRides(['wet']); toggleSolo('wet'); });
  await page.click('#more');
  const labels = await menuLabels(page);
  assert.deepEqual(labels.slice(0, 8), ['Inspire…', 'Ride the song (find sections, ride them)', 'Undo found sections',
    'Inspire: forget my taste', 'Rack presets…', 'Surprise me', 'Clear Solo', '-']);
  assert.deepEqual(errors, []);
});

test('Ride the song opens the modules that follow the sections; Group faders shows them in the full history', async () => {
  const { page, host, errors } = await suite.ready();
  await page.evaluate(() => setHistFull(false));
  await page.click('#more');
  await pick(page, 'Ride the song');
  await page.waitForFunction(() => ['sectionlift', 'choruslift'].every((k) => rides.has(k)));
  await host.waitFor((l) => l.startsWith('{"host":"value","id":"sectionlift"'), { what: 'the Section lift amount set' });
  assert.match(await page.locator('#tip').textContent(), /^Riding the song/);
  assert.ok(await page.evaluate(() => state.sectionlift === 0.3 && state.choruslift === 0.5));

  await page.click('#more');
  await pick(page, 'Group faders');
  await page.waitForFunction(() => histFull && getComputedStyle(document.getElementById('fnBox')).display !== 'none');
  assert.match(await page.locator('#tip').textContent(), /Group faders/);
  assert.equal(await page.locator('#fnBox .fnFader').count(), 4);
  assert.deepEqual(errors, []);
});

test('Inspire\'s Track, Vibe and Style are the page\'s own menus; no native choice list is anywhere', async () => {
  const { page, errors } = await suite.ready();
  await page.click('#inspireBtn');
  assert.equal(await page.locator('select').count(), 0, 'hosts show no native pop-up');
  for (const [label, choice, shown] of [['Track', 'Drums', 'Drums'], ['Vibe', 'Dreamy', 'Dreamy'], ['Style', 'House', 'House']]) {
    await page.locator(`#inspire [data-choice="${label}"]`).click();
    assert.ok(await page.locator('#menu').isVisible());
    const checked = await page.$$eval('#menu [aria-checked="true"] span:nth-child(2)', (s) => s.map((x) => x.textContent));
    assert.equal(checked.length, 1, label + ': the current choice is checked');
    await pick(page, choice);
    await page.waitForFunction(([l, t]) => document.querySelector(`#inspire [data-choice="${l}"]`).textContent === t, [label, shown]);
  }
  assert.deepEqual(await page.evaluate(() => [inSource, inVibe, inStyleSel]), ['drums', 'dreamy', 'house']);
  // The next idea is for that track and vibe.
  await page.locator('#inspire button', { hasText: 'New idea' }).click();
  assert.deepEqual(await page.evaluate(() => [curIdea().src, curIdea().vibe]), ['drums', 'dreamy']);
  assert.deepEqual(errors, []);
});

test('blanks typed in the find box and Enter turn nothing on or off', async () => {
  const { page, host, errors } = await suite.ready();
  await page.evaluate(() => setRides(['volume', 'wet']));
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.join() === 'volume,wet');
  const from = host.lines.length;
  await page.click('#find');
  await page.keyboard.type('  ');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => openKeys()), ['volume', 'wet']);
  assert.equal(host.records(from).filter((r) => r.page === 'setRides').length, 0);
  // Letters still find: "  fat" opens Fat.
  await page.keyboard.type('fat');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => rides.has('fat'));
  assert.deepEqual(errors, []);
});

test('cards a phrase move rides keep their whole name beside the move tag', async () => {
  for (const width of [640, 1000, 1800]) {
    const { page } = await suite.ready({ viewport: { width, height: width === 1800 ? 1300 : 700 } });
    await page.evaluate(() => {
      setRides(['fat', 'taco', 'insideout', 'acacia']);
      [['fat', 1], ['taco', 2], ['insideout', 3]].forEach(([k, m]) => { tapP('mv' + m + 'Target', ONE_ORDER.indexOf(k) + 1); tapP('mv' + m + 'Depth', 0.5); });
    });
    await page.waitForFunction(() => document.querySelectorAll('.card .moveTag').length === 3);
    for (const key of ['fat', 'taco', 'insideout']) {
      const got = await page.evaluate((k) => {
        const card = document.querySelector(`.card[data-key="${k}"]`);
        card.scrollIntoView({ inline: 'nearest' });
        const name = card.querySelector('.cardName');
        return { text: name.textContent, cut: name.scrollWidth > name.clientWidth + 1, tag: card.querySelector('.moveTag').textContent };
      }, key);
      assert.equal(got.cut, false, `${width}: ${got.text} with ${got.tag}`);
      assert.match(got.tag, /^↻ /);
    }
  }
});
