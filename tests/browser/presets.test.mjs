// Presets, comparison, sections and mix aids in headless Chromium against the page host and the
// real processor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { browserSuite, makeUserDir } from './support.mjs';

const suite = browserSuite({ before, after });
const { artefacts } = suite;
const ready = suite.ready;

const nativeTables = () => JSON.parse(execFileSync(process.env.VT_PAGEHOST, ['--tables'],
  { encoding: 'utf8', env: { ...process.env, VANTREL_USER_DIR: makeUserDir() } }));

// The processor's value of each parameter, as the host last saw it written.
function hostValues(host, from = 0) {
  const v = {};
  for (const r of host.records(from)) if (r.host === 'value') v[r.id] = r.value;
  return v;
}

test('every factory preset names known modules and parameters, within their ranges', async () => {
  const native = nativeTables();
  const { page, errors } = await ready();
  const data = await page.evaluate(() => ({ factory: FACTORY, folders: FACTORY_FOLDERS, keys: RIDE_KEYS }));
  assert.equal(data.factory.length, 233);
  assert.deepEqual(data.folders, ['Motion', 'Vocals', 'Drums', 'Bass', 'Guitar', 'Keys & Synths', 'Builds & Drops',
    'Lo-fi & Character', 'Spaces & Delays', 'Mix Polish', 'Creative']);
  const names = new Set();
  const bad = [];
  for (const preset of data.factory) {
    assert.ok(!names.has(preset.n), 'one preset per name: ' + preset.n);
    names.add(preset.n);
    const modules = Object.keys(preset.p).filter((k) => data.keys.includes(k));
    if (!modules.length) bad.push(preset.n + ': no module');
    for (const [id, v] of Object.entries(preset.p)) {
      const param = native.params[id];
      if (!param && !data.keys.includes(id)) { bad.push(preset.n + ': unknown ' + id); continue; }
      if (!param) { if (v !== 1) bad.push(preset.n + ': module key ' + id + ' carries ' + v); continue; }
      if (!(v >= param.min && v <= param.max)) bad.push(preset.n + ': ' + id + ' ' + v + ' out of range');
      if (param.choices && !Number.isInteger(v)) bad.push(preset.n + ': ' + id + ' is a choice, not ' + v);
      // A move target names a one-knob module that the preset opens, or the track level.
      if (/^mv\dTarget$/.test(id) && v !== 0 && v !== 127) {
        const key = await page.evaluate((i) => ONE_ORDER[i - 1], v);
        if (!preset.p[key]) bad.push(preset.n + ': ' + id + ' moves ' + key + ', which it does not open');
      }
    }
  }
  assert.deepEqual(bad, []);
  const given = await page.evaluate(() => FACTORY.find((x) => x.n === 'Vocal: echo throws'));
  assert.deepEqual(given, { n: 'Vocal: echo throws', f: 'Motion', p: { press: 0.4, deess: 0.35, tapeecho: 0.08,
    tapeechoTime: 3, tapeechoDuck: 0.6, mvFollow: 1, mv1Target: 76, mv1Shape: 0, mv1Bars: 2, mv1Depth: 0.7 } });
  assert.deepEqual(errors, []);
});

test('applying a preset sets the native rides, order and values; Volume stays; moves it lacks end', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  // A rack with Volume, Grit and a move on Grit, in a custom order.
  await page.evaluate(() => {
    setRides(['volume', 'grit', 'wet']);
    tapP('grit', 0.9); tapP('wetDuck', 0.7);
    tapP('mv2Target', ONE_ORDER.indexOf('grit') + 1); tapP('mv2Depth', 0.5);
    setOrder(['wet'].concat(DEF_ORDER.filter((k) => k !== 'wet')));
  });
  await host.waitFor((l) => l.includes('"mv2Depth","value"'), { what: 'the set-up written' });
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.join() === openKeys().join());
  const from = host.lines.length;
  await page.locator('#presetName').click();
  await page.fill('#presetSearch', 'radio ready');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.join() === openKeys().join()
    && status.order.filter((k) => DEF_ORDER.includes(k)).join() === DEF_ORDER.join(), null, { timeout: 10000 });
  const open = await page.evaluate(() => openKeys());
  assert.deepEqual(open.slice().sort(), ['bright', 'closer', 'deess', 'press', 'volume', 'wet'].sort(), 'Volume stays, Grit closes');
  const v = hostValues(host, from);
  assert.equal(v.mv2Target, 0, 'a move the preset does not name ends');
  assert.ok(Math.abs(v.press - 0.5) < 1e-6 && Math.abs(v.wet - 0.15) < 1e-6 && Math.abs(v.wetDuck - 0.6) < 1e-6);
  assert.equal(v.grit, undefined, 'a closed module keeps its value');
  assert.equal(await page.locator('#presetName .presetCur').textContent(), 'Vocals / Radio Ready');
  // Wet's other settings go back to their defaults: Hp was never moved, so no write.
  assert.equal(v.wetHp, undefined);

  // ▶ steps to the next preset of the folder; a move preset sets its move natively.
  await page.evaluate(() => { curPreset = { n: 'Guitar: echo on the turn', f: 'Motion' }; });
  const from2 = host.lines.length;
  await page.locator('#presetNext').click();
  await page.waitForFunction(() => curPreset && curPreset.n === 'Radio Ready');
  await page.locator('#presetPrev').click();
  await page.waitForFunction(() => curPreset && curPreset.n === 'Guitar: echo on the turn');
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.includes('analog'), null, { timeout: 10000 });
  const v2 = hostValues(host, from2);
  assert.equal(v2.mv1Target, await page.evaluate(() => ONE_ORDER.indexOf('analog') + 1));
  assert.ok(Math.abs(v2.mv1Depth - 0.7) < 1e-6);
  assert.deepEqual(errors, []);
});

test('user presets are saved, replaced and deleted in rack-presets.json and survive a reopen', async () => {
  const userDir = makeUserDir();
  const file = path.join(userDir, 'rack-presets.json');
  let s = await ready({ userDir });
  await s.page.evaluate(() => { setRides(['press', 'wet']); tapP('press', 0.33); });
  await s.page.locator('#presetName').click();
  // A name with markup shows as text.
  const odd = '<img src=x onerror=alert(1)> My <b>mix</b>';
  await s.page.fill('#presetSave', odd);
  await s.page.locator('#presetSaveBtn').click();
  await s.page.waitForFunction(() => presetFolder === 'My presets');
  await s.host.waitFor((l) => l === '{"page":"presetOp"}', { what: 'presetOp' });
  await s.page.evaluate(() => tapP('press', 0.44));
  await s.page.locator('#presetSaveBtn').click();
  await s.page.waitForFunction(() => userPresets.length === 1 && Math.abs(userPresets[0].p.press - 0.44) < 1e-6);
  await new Promise((r) => setTimeout(r, 300));
  let onDisk = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(onDisk.length, 1, 'saving under the same name replaces');
  assert.equal(onDisk[0].n, odd);
  assert.ok(Math.abs(onDisk[0].p.press - 0.44) < 1e-6);
  assert.equal(await s.page.locator('#presetGrid img, #presetBar img').count(), 0, 'names are text, not markup');
  assert.equal(await s.page.locator('.presetItemName').first().textContent(), odd);
  // A factory name saved as a user preset leaves the factory preset alone.
  await s.page.fill('#presetSave', 'Big Hall');
  await s.page.locator('#presetSaveBtn').click();
  await s.page.waitForFunction(() => userPresets.length === 2);
  assert.deepEqual(await s.page.evaluate(() => FACTORY.find((x) => x.n === 'Big Hall').p), { wet: 0.6, wetHp: 0.2, wetDuck: 0.4 });
  await s.page.screenshot({ path: path.join(artefacts, 'presets-dialog.png') });
  await s.context.close(); s.context = null;
  await s.host.stop();

  // Reopened: the presets come back from the file; deleting one rewrites it.
  s = await ready({ userDir });
  await s.page.locator('#presetName').click();
  await s.page.locator('.presetFolder', { hasText: 'My presets' }).click();
  await s.page.waitForFunction(() => document.querySelectorAll('.presetItem').length === 2);
  await s.page.locator('.presetItem', { hasText: 'Big Hall' }).locator('.presetDel').click();
  await s.page.waitForFunction(() => userPresets.length === 1);
  await new Promise((r) => setTimeout(r, 300));
  onDisk = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(onDisk.map((x) => x.n), [odd]);
  assert.deepEqual(s.errors, []);
});

test('a presets file that does not parse is kept aside, never overwritten, and the page says so', async () => {
  const userDir = makeUserDir();
  const file = path.join(userDir, 'rack-presets.json');
  fs.writeFileSync(file, '[{"n": "Mine", "p": {"press": 0.4}');
  const { page, errors } = await ready({ userDir });
  await page.locator('#presetName').click();
  await page.waitForFunction(() => presetsDamaged !== '');
  const warn = await page.locator('#presetWarn').textContent();
  assert.match(warn, /could not be read.*rack-presets\.damaged\.json/);
  assert.equal(fs.readFileSync(path.join(userDir, 'rack-presets.damaged.json'), 'utf8'), '[{"n": "Mine", "p": {"press": 0.4}');
  await page.evaluate(() => { setRides(['press']); savePreset('Fresh'); });
  await page.waitForFunction(() => userPresets.length === 1);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).map((x) => x.n), ['Fresh']);
  assert.equal(fs.readFileSync(path.join(userDir, 'rack-presets.damaged.json'), 'utf8'), '[{"n": "Mine", "p": {"press": 0.4}', 'the damaged file is untouched');
  assert.deepEqual(errors, []);
});

test('quick balances, Blind, the 1st version, Phone check and Fresh ears', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  await page.evaluate(() => { setRides(['press']); tapP('press', 0.2); });
  await page.locator('#compareBtn').click();
  await page.locator('#comparePop .abcBtn').nth(0).click();
  // Blind refuses with one balance.
  await page.locator('#abcBlindBtn').click();
  assert.equal(await page.evaluate(() => abcBlind), false);
  await page.evaluate(() => tapP('press', 0.6));
  await page.locator('#comparePop .abcBtn').nth(1).click();
  await page.locator('#abcBlindBtn').click();
  assert.equal(await page.evaluate(() => abcBlind), true);
  assert.deepEqual(await page.locator('#comparePop .abcBtn').evaluateAll((bs) => bs.map((b) => b.hidden ? '' : b.textContent)).then((t) => t.filter(Boolean).length), 2, 'the empty slot is hidden');
  const shown = await page.locator('#comparePop .abcBtn:not([hidden])').first();
  await shown.click();
  const slot = await page.evaluate(() => abcMap[abcCur]);
  await page.waitForFunction((want) => Math.abs(state.press - want) < 1e-6, slot === 0 ? 0.2 : 0.6);
  await page.locator('#abcKeepBtn').click();
  assert.equal(await page.evaluate(() => abcBlind), false);
  await page.screenshot({ path: path.join(artefacts, 'compare-popover.png') });

  // 1st ⇄ now: the kept version and back.
  await page.evaluate(() => { keepFirst(true); tapP('press', 0.7); });
  await page.locator('#firstBtn').click();
  await page.waitForFunction(() => Math.abs(state.press - abc[abcMap.indexOf(abcMap[0])] .p.press) >= 0 && firstOn);
  const firstPress = await page.evaluate(() => firstSnap.p.press);
  // The native side's echo of the earlier 0.7 may still arrive once; the mirror settles on what
  // was sent last.
  await page.waitForFunction((want) => state.press === want, firstPress, { timeout: 10000 });
  await page.locator('#firstBtn').click();
  await page.waitForFunction(() => state.press === 0.7, null, { timeout: 10000 });

  const from = host.lines.length;
  await page.locator('#phoneBtn').click();
  await host.waitFor((l) => l === '{"page":"phoneCheck"}', { from, what: 'phoneCheck' });
  await page.waitForFunction(() => status.phone === true);
  await page.locator('#freshBtn').click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('fresh') && !$('freshTop').hidden), true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card .readout')).visibility), 'hidden', 'readouts hidden');
  assert.equal(await page.evaluate(() => localStorage.getItem('vt-fresh')), '1');
  await page.locator('#freshTop').click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('fresh')), false);
  assert.deepEqual(errors, []);
});

test('the Commit lock blocks presets, undo and turning modules off, and the native side does not move', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  await page.evaluate(() => { setRides(['press', 'wet']); tapP('press', 0.3); });
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.join() === 'press,wet');
  await page.locator('#more').click();
  await page.locator('#menu button', { hasText: 'Commit: lock this sound' }).dispatchEvent('pointerdown');
  await host.waitFor((l) => l === '{"page":"setExtra"}', { what: 'the lock saved' });
  const from = host.lines.length;
  const before = await page.evaluate(() => ({ r: openKeys().join(), press: state.press, o: chain.join() }));
  await page.locator('#presetNext').click();
  await page.evaluate(() => { undoStep(true); setAllRides([]); surpriseMe(); });
  await page.locator('#more').click();
  await page.locator('#menu button', { hasText: 'Turn every module off' }).dispatchEvent('pointerdown');
  await new Promise((r) => setTimeout(r, 1200));
  assert.deepEqual(await page.evaluate(() => ({ r: openKeys().join(), press: state.press, o: chain.join() })), before, 'the mirror did not move');
  const sent = host.records(from).filter((r) => r.page && ['setParam', 'setRides', 'setOrder', 'gesture'].includes(r.page));
  assert.deepEqual(sent, [], 'nothing reached the processor');
  assert.equal(await page.evaluate(() => status.rides.join()), 'press,wet');
  assert.match(await page.locator('#tip').textContent(), /locked/);
  await page.screenshot({ path: path.join(artefacts, 'locked.png') });
  // A reopened page comes up locked from the song's text.
  await page.reload();
  await page.waitForFunction(() => pageLocked === true, null, { timeout: 10000 });
  await page.evaluate(() => setLock(false));
  await page.evaluate(() => setRides(['press']));
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.join() === 'press', null, { timeout: 10000 });
  assert.deepEqual(errors, []);
});

test('sections saved by the page come back through "extras" as text; the lane, + Section and the menu', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  await page.evaluate(() => { if (!histFull) setHistFull(true); });
  await page.waitForFunction(() => typeof status.ppq === 'number' && status.ppq > 0);
  // The reload must not overtake a save on its way to the host.
  const added = host.lines.length;
  await page.locator('.secAdd').click();
  await page.waitForFunction(() => sections.length === 1);
  await host.waitFor((l) => l === '{"page":"setExtra"}', { from: added, what: 'the new section saved' });
  await page.keyboard.press('Escape');
  const from = host.lines.length;
  await page.evaluate(() => { sections[0].n = '<b>Big</b> one'; sections[0].w = 'open up'; saveSections(); });
  await host.waitFor((l) => l === '{"page":"setExtra"}', { from, what: 'the sections saved' });
  await page.reload();
  await page.waitForFunction(() => sections.length === 1, null, { timeout: 10000 });
  const chip = page.locator('.secChip').first();
  assert.equal(await chip.locator('b').textContent(), '<b>Big</b> one');
  assert.match(await chip.textContent(), / · open up$/);
  await page.screenshot({ path: path.join(artefacts, 'sections-lane.png') });
  assert.deepEqual(errors, []);
});

test('give way end to end: "Do it" on one instance lowers the Volume ride of its peer, which says so', { timeout: 90000 }, async () => {
  const { host, page, context, errors } = await ready({ viewport: { width: 1400, height: 800 }, args: ['--peer'] });
  const { line } = await host.waitFor((l) => l.startsWith('{"host":"peer"'), { what: 'the peer address' });
  const peerUrl = JSON.parse(line).url;
  await page.evaluate(() => setRides(['volume']));
  // Ride up by hand: a rise of several dB within four seconds.
  await page.evaluate(() => tapP('ride', -3));
  await new Promise((r) => setTimeout(r, 400));
  await page.evaluate(() => tapP('ride', 3));
  await page.waitForFunction(() => Array.isArray(status.giveWay) && status.giveWay.some((g) => g.vol), null, { timeout: 20000 });
  const row = page.locator('.card[data-key="volume"] .giveWay');
  assert.match(await row.locator('.gwText').textContent(), /^Riding up \d+\.\d dB\. Give way: .+ −\d+\.\d$/);
  await page.screenshot({ path: path.join(artefacts, 'give-way.png') });
  const from = host.lines.length;
  await row.locator('.gwDo').click();
  await host.waitFor((l) => l === '{"page":"giveWay"}', { from, what: 'giveWay' });
  const { line: moved } = await host.waitFor((l) => l.startsWith('{"peer":"value","id":"ride"'), { from, what: 'the peer ride' });
  assert.ok(JSON.parse(moved).value < 0, 'the peer rode down');
  // The peer's own page says who it gave way for.
  const peerPage = await context.newPage();
  peerPage.on('pageerror', (e) => errors.push(e.message));
  await peerPage.goto(peerUrl);
  await peerPage.waitForFunction(() => typeof status.gaveWayFor === 'string' && status.gaveWayFor !== '', null, { timeout: 10000 });
  await peerPage.waitForSelector('.card[data-key="volume"] .giveWay');
  assert.match(await peerPage.locator('.card[data-key="volume"] .gwText').textContent(), /^Gave way −\d+\.\d dB for .+ \(the Volume ride moved\)\.$/);
  assert.equal(await peerPage.locator('.card[data-key="volume"] .gwDo').count(), 0);
  assert.deepEqual(errors, []);
});

test('Inspire applies an idea as a preset with Gain match, keeps a history, Keep saves it; locked, it refuses', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  await page.evaluate(() => { let s = 7; randomSource = () => { s = (s * 16807) % 2147483647; return s / 2147483647; }; });
  await page.locator('#inspireBtn').click();
  await page.locator('#inspire button', { hasText: 'New idea' }).click();
  await page.waitForFunction(() => ideas.length === 1 && curPreset && curPreset.n.startsWith('Inspire: '));
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.join() === openKeys().join(), null, { timeout: 10000 });
  const idea = await page.evaluate(() => ({ mods: ideas[0].mods, name: ideas[0].name, open: openKeys(), gain: state.gainMatch }));
  assert.deepEqual(idea.open.slice().sort(), idea.mods.slice().sort());
  assert.equal(idea.gain, 1, 'Gain match on');
  assert.equal(await page.locator('#inspire .inName').textContent(), idea.name);
  await page.screenshot({ path: path.join(artefacts, 'inspire.png') });
  await page.locator('#inspire button', { hasText: 'New idea' }).click();
  await page.waitForFunction(() => ideas.length === 2 && ideaAt === 1);
  await page.locator('#inspire .inHead button').first().click();
  await page.waitForFunction(() => ideaAt === 0 && curPreset.n === 'Inspire: ' + ideas[0].name);
  await page.locator('#inspire button', { hasText: /^Keep$/ }).click();
  await page.waitForFunction((n) => userPresets.some((p) => p.n === n), idea.name);
  await host.waitFor((l) => l === '{"page":"presetOp"}', { what: 'the kept idea saved' });
  assert.ok(await page.evaluate(() => JSON.parse(localStorage.getItem('vt-inspire-taste')).m[ideas[0].mods[0]] > 0));
  // Back to before: the rack before the first idea, with its Gain match.
  await page.locator('#inspire button', { hasText: 'Back to before' }).click();
  await page.waitForFunction(() => ideas.length === 0 && openKeys().length === 0 && state.gainMatch === 0);
  await page.evaluate(() => setLock(true));
  const from = host.lines.length;
  await page.locator('#inspire button', { hasText: 'New idea' }).click();
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.evaluate(() => ideas.length), 0);
  assert.deepEqual(host.records(from).filter((r) => r.page && ['setParam', 'setRides', 'setOrder'].includes(r.page)), []);
  assert.deepEqual(errors, []);
});

test('group faders drag as one gesture within range; Last follows the last amount moved', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  await page.evaluate(() => { if (!histFull) setHistFull(true); setRides(['press']); });
  const from = host.lines.length;
  const box = await page.locator('.fnFader[data-id="fnSpace"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 20 * i);
  await page.mouse.up();
  await host.waitFor((l) => l === '{"host":"end","id":"fnSpace"}', { from, what: 'the gesture end' });
  const rs = host.records(from).filter((r) => r.host && r.id === 'fnSpace');
  assert.equal(rs[0].host, 'begin');
  assert.equal(rs.filter((r) => r.host === 'begin').length, 1);
  assert.ok(rs.filter((r) => r.host === 'value').every((r) => r.value >= -24 && r.value <= 6));
  assert.ok(Math.abs(rs.filter((r) => r.host === 'value').pop().value - 6) < 1e-3, 'clamped at the top');
  assert.equal(await page.locator('.fnFader[data-id="fnSpace"] .fnVal').textContent(), '+6.0 dB');
  await page.evaluate(() => tapP('press', 0.42));
  await page.waitForFunction(() => document.querySelector('.fnFader.last .fnLabel').textContent === 'Press');
  assert.equal(await page.locator('.fnFader.last .fnVal').textContent(), '42%');
  await page.screenshot({ path: path.join(artefacts, 'group-faders.png') });
  assert.deepEqual(errors, []);
});

test('a save the plug-in refuses is said in the dialog and leaves the file as it was', async () => {
  const userDir = makeUserDir();
  const file = path.join(userDir, 'rack-presets.json');
  const full = JSON.stringify(Array.from({ length: 1000 }, (_, i) => ({ n: 'P' + i, f: 'My presets', p: { press: 0.3 } })));
  fs.writeFileSync(file, full);
  const { page, errors } = await ready({ userDir });
  await page.evaluate(() => setRides(['press']));
  await page.locator('#presetName').click();
  await page.fill('#presetSave', 'One more');
  await page.locator('#presetSaveBtn').click();
  await page.waitForFunction(() => !$('presetWarn').hidden);
  assert.match(await page.locator('#presetWarn').textContent(), /full/);
  assert.equal(await page.evaluate(() => userPresets.some((x) => x.n === 'One more')), false, 'the page follows the answer');
  assert.equal(fs.readFileSync(file, 'utf8'), full);
  assert.deepEqual(errors, []);
});
