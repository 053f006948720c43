// The catalogue, the cards, the history and the rack in headless Chromium against the page host
// and the real processor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { browserSuite, makeUserDir } from './support.mjs';

const suite = browserSuite({ before, after });
const { artefacts } = suite;
const ready = suite.ready;

// Opens modules as a user does: type in the find box, Enter turns the first match on.
async function openModules(page, names) {
  for (const name of names) {
    await page.fill('#find', name);
    await page.keyboard.press('Enter');
  }
  await page.keyboard.press('Escape');
  await page.waitForFunction((n) => document.querySelectorAll('.card').length >= n, names.length);
}

// What the host saw of one parameter from record `from` on: the kinds and the written values.
function seenOf(host, from, id) {
  const rs = host.records(from).filter((r) => r.host && r.id === id);
  return { kinds: rs.map((r) => r.host), values: rs.filter((r) => r.host === 'value').map((r) => r.value) };
}

async function drag(page, selector, dx, dy, { steps = 8, alt = false, at = [0.5, 0.5] } = {}) {
  const box = await page.locator(selector).first().boundingBox();
  const x = box.x + box.width * at[0], y = box.y + box.height * at[1];
  if (alt) await page.keyboard.down('Alt');
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(x + dx * i / steps, y + dy * i / steps);
  await page.mouse.up();
  if (alt) await page.keyboard.up('Alt');
}

const nativeTables = () => JSON.parse(execFileSync(process.env.VT_PAGEHOST, ['--tables'],
  { encoding: 'utf8', env: { ...process.env, VANTREL_USER_DIR: makeUserDir() } }));

test('the page tables are the processor tables', async () => {
  const native = nativeTables();
  const { page, errors } = await ready();
  const t = await page.evaluate(() => ({ RIDE_BITS, ONE_ORDER, DEF_ORDER, STRIP_KEYS, MIX_KEYS, NO_MIX, OWN_KEYS, RETIRED,
    LEARN_ORDER, DEF, BEND_RANGES, CHIP_OPTS, rows: RIDES_ALL.map((r) => r.key) }));

  assert.deepEqual(t.RIDE_BITS, native.rideKeys, 'ride bit order');
  assert.deepEqual(t.ONE_ORDER, native.oneKnob, 'one-knob order: it numbers the trace amounts');
  assert.deepEqual(t.OWN_KEYS, native.ownControl);
  assert.deepEqual(t.DEF_ORDER, native.defaultOrder.filter((k) => !t.RETIRED.includes(k)), 'default rack order');
  assert.deepEqual(t.STRIP_KEYS, native.strip, 'send modules');
  assert.deepEqual(t.BEND_RANGES, native.bendRanges);
  assert.deepEqual([...t.rows].sort(), [...native.rideKeys].sort(), 'one catalogue row per ride key');

  // The Mix parameters without a page control are exactly the ones the page never sends.
  const unsent = native.mix.filter((k) => !t.MIX_KEYS.includes(k));
  assert.deepEqual(unsent.sort(), ['bright', 'candy', 'deess', 'fat', 'muffle', 'sexy', 'smack', 'stinger', 'sunshine', 'taco', 'tame']);
  assert.ok(t.MIX_KEYS.every((k) => native.mix.includes(k)));
  assert.ok(unsent.every((k) => t.NO_MIX.includes(k)));

  // Defaults: every native parameter but those unsent Mix levels, with the native default.
  const unsentIds = unsent.map((k) => k + 'Mix');
  assert.deepEqual(Object.keys(t.DEF).sort(), Object.keys(native.params).filter((id) => !unsentIds.includes(id)).sort());
  for (const [id, v] of Object.entries(t.DEF)) {
    const p = native.params[id];
    assert.ok(Math.abs(p.default - v) < 1e-6, id + ': page ' + v + ', native ' + p.default);
    if (p.choices && t.CHIP_OPTS[id]) assert.equal(t.CHIP_OPTS[id].length, p.choices, id + ' choice count');
  }
  const choiceIds = Object.keys(native.params).filter((id) => native.params[id].choices);
  // The Auto speed is three buttons and the phrase moves have no chips here.
  assert.deepEqual(choiceIds.filter((id) => !t.CHIP_OPTS[id]), ['autoSpeed', 'mv1Shape', 'mv1Bars', 'mv2Shape', 'mv2Bars', 'mv3Shape', 'mv3Bars']);
  assert.ok(Object.keys(t.CHIP_OPTS).every((id) => choiceIds.includes(id)), 'every chip is a choice parameter');

  // Learnable: the native list but the unsent Mix levels and the two switches without a control.
  assert.deepEqual([...t.LEARN_ORDER].sort(), native.learnable.filter((id) => !unsentIds.includes(id) && id !== 'mvFollow' && id !== 'keyAuto').sort());
  assert.deepEqual(errors, []);
});

test('every widget drag is one gesture with writes in range; Alt is fine, keys step, double-click resets', async () => {
  const native = nativeTables();
  const { host, page, errors } = await ready({ viewport: { width: 1600, height: 900 } });
  await openModules(page, ['Volume', 'Filter', 'Tremolo', 'Stutter', 'Pitch bend']);
  await page.evaluate(() => setHistFull(true));

  const cases = [
    { what: 'volume fader', sel: '.vfader', ids: ['ride'], dx: 0, dy: -60 },
    { what: 'drag number', sel: '.dragNum[data-param="autoRange"]', ids: ['autoRange'], dx: 0, dy: -40 },
    { what: 'knob', sel: '.knob[data-param="trem"]', ids: ['trem'], dx: 0, dy: -60 },
    { what: 'slider', sel: '.slider[data-param="filterRes"]', ids: ['filterRes'], dx: 60, dy: 0, at: [0.2, 0.5] },
    { what: 'filter knob', sel: '.filterKnob', ids: ['lowpass', 'highpass'], dx: 0, dy: 50 },
    { what: 'bend wheel', sel: '.wheel', ids: ['bend'], dx: 0, dy: -30 },
    { what: 'slider past its end', sel: '.slider[data-param="stutterLength"]', ids: ['stutterLength'], dx: -400, dy: 0 },
    { what: 'history drag rides the Volume', sel: '#historyCanvas', ids: ['ride'], dx: 0, dy: 40 },
  ];
  for (const c of cases) {
    const from = host.lines.length;
    await drag(page, c.sel, c.dx, c.dy, { at: c.at });
    for (const id of c.ids) await host.waitFor((l) => l === '{"host":"end","id":"' + id + '"}', { from, what: c.what + ' gesture end of ' + id });
    for (const id of c.ids) {
      const { kinds, values } = seenOf(host, from, id);
      assert.equal(kinds[0], 'begin', c.what + ' ' + id + ': ' + kinds.join(' '));
      assert.equal(kinds.filter((k) => k === 'begin').length, 1, c.what + ' ' + id + ': one start');
      assert.equal(kinds.filter((k) => k === 'end').length, 1, c.what + ' ' + id + ': one end');
      assert.equal(kinds[kinds.length - 1], 'end', c.what + ' ' + id);
      const { min, max } = native.params[id];
      assert.ok(values.every((v) => v >= min - 1e-6 && v <= max + 1e-6), c.what + ' ' + id + ' in range: ' + values.join(' '));
    }
    assert.ok(seenOf(host, from, c.ids[0]).values.length >= 1, c.what + ' writes');
  }

  // The wheel springs back to 0 before its gesture ends; the pad holds 1 then 0 in one gesture.
  const pad = host.lines.length;
  const box = await page.locator('.pad').boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
  await host.waitFor((l) => l === '{"host":"end","id":"stutter"}', { from: pad, what: 'pad release' });
  assert.deepEqual(seenOf(host, pad, 'stutter'), { kinds: ['begin', 'value', 'value', 'end'], values: [1, 0] });
  // The wheel sprang back to 0 (an echo of one of its last moves may still arrive once; the
  // mirror settles on what was sent last).
  await page.waitForFunction(() => state.bend === 0, null, { timeout: 10000 });

  // Alt: the same travel moves a knob a fifth as far. Each run starts once the processor has
  // taken the reset and its echo is back.
  const settle = async (id, v) => {
    const at = host.lines.length;
    await page.evaluate(([i, x]) => tapP(i, x), [id, v]);
    await host.waitFor((l) => l === '{"host":"end","id":"' + id + '"}', { from: at, what: 'the reset of ' + id });
    await page.waitForTimeout(200);
    assert.ok(Math.abs(await page.evaluate((i) => state[i], id) - v) < 1e-5);
  };
  await settle('trem', 0);
  await drag(page, '.knob[data-param="trem"]', 0, -45, { steps: 9 });
  const coarse = await page.evaluate(() => state.trem);
  await settle('trem', 0);
  await drag(page, '.knob[data-param="trem"]', 0, -45, { steps: 9, alt: true });
  const fine = await page.evaluate(() => state.trem);
  assert.ok(Math.abs(coarse - 0.25) < 0.03 && fine > 0.035 && fine < 0.06, 'coarse ' + coarse + ', fine ' + fine);

  // Keys: arrows step, Shift steps further, each step one tapped change; double-click resets.
  const keyCases = [
    ['.knob[data-param="trem"]', 'trem', 'ArrowUp', 0.02], ['.knob[data-param="trem"]', 'trem', 'Shift+ArrowUp', 0.1],
    ['.slider[data-param="filterRes"]', 'filterRes', 'ArrowRight', 0.01], ['.slider[data-param="filterRes"]', 'filterRes', 'Shift+ArrowLeft', -0.1],
    ['.vfader', 'ride', 'ArrowUp', 0.5], ['.vfader', 'ride', 'Shift+ArrowDown', -3],
    ['.dragNum[data-param="autoRange"]', 'autoRange', 'ArrowUp', 2.5], ['.wheel', 'bend', 'ArrowDown', -0.05],
  ];
  for (const [sel, id, key, step] of keyCases) {
    await settle(id, id === 'ride' ? -6 : id === 'bend' ? 0.25 : id === 'autoRange' ? 4 : 0.5);
    const before = await page.evaluate((i) => state[i], id);
    const from = host.lines.length;
    await page.locator(sel).first().focus();
    await page.keyboard.press(key);
    await host.waitFor((l) => l === '{"host":"end","id":"' + id + '"}', { from, what: key + ' on ' + id });
    const after = await page.evaluate((i) => state[i], id);
    assert.ok(Math.abs(after - before - step) < 1e-6, id + ' ' + key + ': ' + before + ' -> ' + after);
    assert.deepEqual(seenOf(host, from, id).kinds, ['begin', 'value', 'end'], id + ' ' + key);
  }
  for (const [sel, id] of [['.knob[data-param="trem"]', 'trem'], ['.slider[data-param="filterRes"]', 'filterRes'], ['.vfader', 'ride'], ['.dragNum[data-param="autoRange"]', 'autoRange']]) {
    await page.locator(sel).first().dblclick();
    await page.waitForFunction((i) => state[i] === DEF[i], id);
  }
  // Double-click on the filter knob turns both filters off.
  await page.evaluate(() => { tapP('lowpass', 0.4); tapP('highpass', 0.3); });
  await page.locator('.filterKnob').dblclick();
  await page.waitForFunction(() => state.lowpass === 0 && state.highpass === 0);

  // A chip opens the in-page menu; a pick sends the index.
  const from = host.lines.length;
  await page.locator('.chip[data-param="tremRate"]').click();
  await page.locator('#menu button', { hasText: '2 bars' }).click();
  await host.waitFor((l) => l === '{"host":"end","id":"tremRate"}', { from, what: 'the chip pick' });
  assert.deepEqual(seenOf(host, from, 'tremRate').values, [5]);
  assert.deepEqual(errors, []);
});

test('rides and order the page sends equal the native status after the round trip', async () => {
  const { host, page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  const roundTrip = () => page.waitForFunction(() =>
    Array.isArray(status.rides) && status.rides.join() === openKeys().join() &&
    status.order.filter((k) => DEF_ORDER.includes(k)).join() === chain.join() &&
    Array.from(document.querySelectorAll('.card')).map((c) => c.dataset.key).join() === rackKeys().join(), null, { timeout: 10000 });

  // The start screen until a module opens; the picker opens modules of its group.
  assert.equal(await page.locator('#startScreen').count(), 1);
  await page.locator('.group[data-group="space"]').dispatchEvent('pointerdown', { button: 0 });
  for (const name of ['Wet', 'Slapper', 'Depth']) await page.locator('.pick', { hasText: name }).first().click();
  await page.locator('.group[data-group="dyn"]').dispatchEvent('pointerdown', { button: 0 });
  await page.locator('.pick', { hasText: 'Press' }).click();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#startScreen').count(), 0);
  await roundTrip();
  assert.deepEqual(await page.evaluate(() => rackKeys()), ['depth', 'press', 'slap', 'wet'], 'pinned first, then the rack order');

  // A drag shorter than 5 px is no move; a longer one moves Wet before Press, never before Depth.
  const order0 = await page.evaluate(() => chain.join());
  await drag(page, '.card[data-key="wet"] .cardName', -3, 0, { steps: 3 });
  assert.equal(await page.evaluate(() => chain.join()), order0);
  const sent = host.lines.length;
  // Dropped left of Press's middle, and further left, over the pinned Depth card.
  const press = await page.locator('.card[data-key="press"]').boundingBox();
  const wet = await page.locator('.card[data-key="wet"] .cardName').boundingBox();
  await drag(page, '.card[data-key="wet"] .cardName', press.x + 20 - wet.x - wet.width / 2, 0, { steps: 20 });
  await host.waitFor((l) => l === '{"page":"setOrder"}', { from: sent, what: 'setOrder' });
  assert.deepEqual(await page.evaluate(() => rackKeys()), ['depth', 'wet', 'press', 'slap']);
  const depth = await page.locator('.card[data-key="depth"]').boundingBox();
  const slap = await page.locator('.card[data-key="slap"] .cardName').boundingBox();
  await drag(page, '.card[data-key="slap"] .cardName', depth.x + 10 - slap.x, 0, { steps: 20 });
  await page.waitForFunction(() => rackKeys().join() === 'depth,slap,wet,press');
  await roundTrip();
  // The closed keys kept their places.
  const moved = await page.evaluate(() => chain.filter((k) => !['wet', 'press', 'slap'].includes(k)).join() ===
    DEF_ORDER.filter((k) => !['wet', 'press', 'slap'].includes(k)).join());
  assert.ok(moved);

  // A search's "Turn these off" closes only the hits.
  await page.fill('#find', 'sla');
  await page.locator('.pickOff').click();
  await page.keyboard.press('Escape');
  await roundTrip();
  assert.deepEqual(await page.evaluate(() => openKeys()), ['press', 'wet', 'depth']);

  // The order reset and closing everything, each one "setOrder"/"setRides" the processor follows.
  await page.evaluate(() => { setOrder(DEF_ORDER); buildCards(); });
  await roundTrip();
  for (const key of ['press', 'wet', 'depth']) await page.locator('.card[data-key="' + key + '"] .close').click();
  await roundTrip();
  assert.equal(await page.locator('#startScreen').count(), 1, 'closing the last card brings the start screen back');
  const recent = await page.locator('.recentBtn').allTextContents();
  assert.deepEqual(recent.slice(0, 3).sort(), ['Depth', 'Press', 'Wet'].sort(), 'recent modules');
  assert.deepEqual(errors, []);
});

test('a status adopts its rides only 800 ms after a local change; opening a module is one undo step', async () => {
  const { page, errors } = await ready();
  const at = await page.evaluate(async () => {
    setRide('wet', true);
    const foreign = (rides) => { Object.assign(status, { rides }); renderStatus(); return openKeys().join(); };
    const early = foreign(['press']);
    await new Promise((r) => setTimeout(r, 850));
    const late = foreign(['press']);
    // The processor holds Wet: its status (sent when its rides change) brings the page back.
    const back = foreign(['wet']);
    return { early, late, back };
  });
  assert.deepEqual(at, { early: 'wet', late: 'press', back: 'wet' });
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => openKeys().length === 0 && document.getElementById('startScreen'));
  await page.keyboard.press('Control+Shift+z');
  await page.waitForFunction(() => openKeys().join() === 'wet' && status.rides.join() === 'wet');
  assert.deepEqual(errors, []);
});

test('a processor that plays nothing sends one status: the page takes it whole and is still then; a status held back is taken once its guard passes', async () => {
  // As a Standalone without an audio device or a host that never ran a block: nothing changes
  // after the first status, so no other follows.
  const userDir = makeUserDir();
  fs.writeFileSync(path.join(userDir, 'default-rides.txt'), 'volume,wet');
  const { page, errors } = await ready({ userDir, args: ['--silent'] });
  await page.waitForTimeout(1500);
  const shown = await page.evaluate(() => ({ open: openKeys(), cards: document.querySelectorAll('.card').length,
    start: !!document.getElementById('startScreen'), mode: document.getElementById('mode').textContent }));
  assert.deepEqual(shown, { open: ['volume', 'wet'], cards: 2, start: false, mode: 'Waiting for audio' });

  // The page is still then: nothing is written to it or drawn, not even when the status it
  // already shows is rendered again.
  const still = await page.evaluate(async () => {
    let draws = 0;
    const real = drawHistory;
    drawHistory = () => { draws++; real(); };
    const changes = [];
    const watch = new MutationObserver((list) => changes.push(...list.map((m) => m.type + ' ' + (m.attributeName || '') + ' ' + (m.target.id || m.target.nodeName))));
    watch.observe(document.body, { subtree: true, attributes: true, characterData: true, childList: true });
    renderStatus();
    renderStatus();
    await new Promise((r) => setTimeout(r, 1500));
    watch.disconnect();
    drawHistory = real;
    return { draws, changes: changes.slice(0, 5) };
  });
  assert.deepEqual(still, { draws: 0, changes: [] });

  // A status that differs from a local change of a moment ago waits for the guard, then wins
  // though nothing more arrives (as when the processor keeps a set other than the one asked for).
  const held = await page.evaluate(async () => {
    ridesLocalAt = nowMs();
    Object.assign(status, { rides: ['wet'] });
    renderStatus();
    const early = openKeys().join();
    await new Promise((r) => setTimeout(r, 1000));
    return { early, late: openKeys().join() };
  });
  assert.deepEqual(held, { early: 'volume,wet', late: 'wet' });
  assert.deepEqual(errors, []);
});

test('latency badges and the top bar show what the plug-in reports; solo follows the cards', async () => {
  const { host, page, errors } = await ready();
  await openModules(page, ['Pitch bend', 'Cleaner', 'De-click']);
  // Once the status carries all three, the reported latency is exactly their sum.
  await page.waitForFunction(() => ['bend', 'clean', 'declick'].every((k) => status.rides.includes(k)) && status.latencyOf &&
    Math.abs(status.latencyMs - (status.latencyOf.pitch + status.latencyOf.clean + status.latencyOf.declick)) < 1e-6, null, { timeout: 10000 });
  // The top bar shows it with the next frame of the status.
  await page.waitForFunction(() => document.getElementById('latency').textContent === 'Latency ' + Math.round(status.latencyMs) + ' ms');
  const got = await page.evaluate(() => ({ ms: status.latencyMs, of: status.latencyOf,
    top: document.getElementById('latency').textContent,
    badges: Object.fromEntries(Array.from(document.querySelectorAll('.card')).map((c) => [c.dataset.key, c.querySelector('.lat').textContent])) }));
  // 48 kHz: the pitch look-ahead is the stretcher's own, far from a fixed 72 ms.
  assert.equal(got.top, 'Latency ' + Math.round(got.ms) + ' ms');
  assert.ok(Math.abs(got.ms - (got.of.pitch + got.of.clean + got.of.declick)) < 1e-6, JSON.stringify(got));
  assert.deepEqual(got.badges, { declick: '+3 ms', clean: '+21 ms', bend: '+' + Math.round(got.of.pitch) + ' ms' });
  assert.notEqual(Math.round(got.of.pitch), 72);

  // Solo: clicks add, Alt-click solos only one or clears; a closed card leaves the set.
  const soloed = () => page.evaluate(() => Array.from(solo).sort());
  await page.locator('.card[data-key="bend"] .solo').click();
  await page.locator('.card[data-key="clean"] .solo').click();
  assert.deepEqual(await soloed(), ['bend', 'clean']);
  assert.ok(await page.locator('.card[data-key="declick"]').evaluate((c) => c.classList.contains('soloOff')));
  await page.locator('.card[data-key="clean"] .solo').click({ modifiers: ['Alt'] });
  assert.deepEqual(await soloed(), ['clean']);
  await page.locator('.card[data-key="clean"] .solo').click({ modifiers: ['Alt'] });
  assert.deepEqual(await soloed(), []);
  await page.locator('.card[data-key="bend"] .solo').click();
  assert.ok(await page.locator('#soloBar').isVisible());
  const from = host.lines.length;
  await page.locator('.card[data-key="bend"] .close').click();
  await host.waitFor((l) => l === '{"page":"setSolo"}', { from, what: 'the solo set after closing' });
  assert.deepEqual(await soloed(), []);
  assert.ok(!(await page.locator('#soloBar').isVisible()));
  assert.deepEqual(errors, []);
});

test('texts from the native side and the MIDI build show as text', async () => {
  const { page, errors } = await ready({ args: ['--midi'] });
  await openModules(page, ['Make room', 'Bass Lock']);
  const markup = '<img src=x onerror="window.__injected=1">';
  const got = await page.evaluate((m) => {
    status.midi = { map: { makeroom: m + ' ch 1' }, learning: '', queue: 0, seen: m };
    renderStatus();
    return { tag: document.querySelector('[data-learn="makeroom"]').textContent,
      row: document.getElementById('midiRow').dataset.tip,
      imgs: document.querySelectorAll('#midiRow img, .learnTag img').length,
      notes: Array.from(document.querySelectorAll('.sideNote')).map((n) => n.textContent),
      readouts: [document.getElementById('rd-makeroom').textContent, document.getElementById('rd-basslock').textContent] };
  }, markup);
  assert.equal(got.tag, markup);
  assert.ok(got.row.endsWith(' Last seen: ' + markup + '.'), got.row);
  assert.equal(got.imgs, 0);
  assert.deepEqual(got.notes, ['Needs Vantrel in an Audio FX slot (its Side Chain is the key).', 'Needs Vantrel in an Audio FX slot (its Side Chain is the key).']);
  assert.deepEqual(got.readouts, ['Off', '0.00 ms']);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(errors, []);
});

test('the history draws once per frame however many points arrive, and the start hint fades', async () => {
  const { page, errors } = await ready();
  await openModules(page, ['Volume', 'Wet']);
  const counts = await page.evaluate(async () => {
    let draws = 0;
    const real = drawHistory;
    drawHistory = () => { draws++; real(); };
    const p = new Array(126).fill(0);
    p[124] = -1;
    for (let i = 0; i < 400; i++) addTrace([p.slice(), p.slice()]);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    drawHistory = real;
    return { draws, held: trace.length, hint: document.getElementById('histHint').classList.contains('gone') };
  });
  assert.ok(counts.draws <= 2, 'draws: ' + counts.draws);
  assert.equal(counts.held, 700, 'the newest 700 points are kept');
  assert.equal(counts.hint, true);
  assert.deepEqual(errors, []);
});

test('while the host plays, all that moves is drawn together in at most twelve frames a second, and it moves', async () => {
  // Each frame painted costs the helper's web view about the same whatever it changes, so the
  // history, the meter, the amount lines and the scope share one frame per feed tick.
  const { page, errors } = await ready();
  await openModules(page, ['Volume', 'Width', 'Filter']);
  await page.waitForFunction(() => status.playing === true && trace.length > 20);
  const seen = await page.evaluate(async () => {
    const real = { frame, drawHistory, renderStatus, drawScope };
    let drew = '';
    const frames = [];
    drawHistory = () => { drew += 'h'; real.drawHistory(); };
    renderStatus = (...a) => { drew += 's'; real.renderStatus(...a); };
    drawScope = () => { drew += 'c'; real.drawScope(); };
    frame = () => { drew = ''; real.frame(); if (drew) frames.push(drew); };
    const meter = document.querySelector('#volMeter i');
    const meters = new Set(), from = traceCount;
    const watch = setInterval(() => meters.add(meter.style.transform), 50);
    await new Promise((r) => setTimeout(r, 3000));
    clearInterval(watch);
    Object.assign(window, real);
    const count = (c) => frames.filter((f) => f.includes(c)).length;
    return { frames: frames.length, history: count('h'), status: count('s'), scope: count('c'), meters: meters.size, points: traceCount - from };
  });
  assert.ok(seen.frames <= 36, 'frames in 3 s: ' + JSON.stringify(seen));
  // It still reads as live: the history, the status and the scope are drawn about ten times a
  // second, nearly always in the same frames, and the meter moves.
  for (const k of ['history', 'status', 'scope']) assert.ok(seen[k] >= 15, k + ': ' + JSON.stringify(seen));
  assert.ok(seen.history >= seen.frames - 3 && seen.status >= seen.frames - 3, 'apart: ' + JSON.stringify(seen));
  assert.ok(seen.meters >= 5 && seen.points >= 45, 'moved: ' + JSON.stringify(seen));
  assert.deepEqual(errors, []);
});

test('the full history is painted in a frame of its own, the cards\' moving parts in the next', async () => {
  // Changed in one frame, the history at the top and the meters in the cards would have the web
  // view paint all the cards between them.
  const { page, errors } = await ready();
  await openModules(page, ['Volume', 'Width', 'Filter']);
  await page.evaluate(() => setHistFull(true));
  await page.waitForFunction(() => histFull && status.playing === true && trace.length > 20);
  const frames = await page.evaluate(async () => {
    const real = { frame, paintRest, drawHistory, renderStatus, drawScope };
    let drew = '', inFrame = false;
    const frames = [];
    drawHistory = () => { drew += 'h'; real.drawHistory(); };
    renderStatus = (...a) => { drew += 's'; real.renderStatus(...a); };
    drawScope = () => { drew += 'c'; real.drawScope(); };
    frame = () => { inFrame = true; drew = ''; real.frame(); inFrame = false; if (drew) frames.push(drew); };
    paintRest = () => {
      if (inFrame) { real.paintRest(); return; }
      drew = ''; real.paintRest(); if (drew) frames.push(drew);
    };
    await new Promise((r) => setTimeout(r, 3000));
    Object.assign(window, real);
    return frames;
  });
  const seen = (c) => frames.filter((f) => f.includes(c)).length;
  assert.ok(seen('h') >= 15 && seen('s') >= 15 && seen('c') >= 15, 'drawn: ' + JSON.stringify(frames));
  assert.ok(frames.every((f) => !(f.includes('h') && /[sc]/.test(f))), 'together: ' + JSON.stringify(frames));
  assert.deepEqual(errors, []);
});

test('the scope is drawn only while its card is in view', async () => {
  const { page, errors } = await ready();
  await openModules(page, ['Width', 'Volume', 'Taco', 'Fat', 'Filter', 'Pump', 'Tape Echo', 'Wet']);
  await page.waitForFunction(() => status.playing === true && document.getElementById('scopeCanvas'));
  const drawsOver = (ms) => page.evaluate(async (ms) => {
    const canvas = document.getElementById('scopeCanvas');
    const real = canvas.getContext;
    let draws = 0;
    canvas.getContext = (...a) => { draws++; return real.apply(canvas, a); };
    await new Promise((r) => setTimeout(r, ms));
    delete canvas.getContext;
    return draws;
  }, ms);
  const scrollTo = (left) => page.evaluate((left) => { $('cards').scrollLeft = left; }, left);
  const inView = () => page.evaluate(() => {
    const a = document.getElementById('scopeCanvas').getBoundingClientRect(), b = $('cards').getBoundingClientRect();
    return a.right > b.left && a.left < b.right;
  });
  // Scrolled to the far end, then back to the start: one of them leaves the Width card out.
  await scrollTo(1e6);
  await page.waitForTimeout(400);
  if (await inView()) { await scrollTo(0); await page.waitForTimeout(400); }
  assert.equal(await inView(), false);
  assert.equal(await drawsOver(1500), 0);
  await page.evaluate(() => document.getElementById('scopeCanvas').scrollIntoView({ inline: 'nearest' }));
  await page.waitForTimeout(300);
  assert.ok(await drawsOver(1500) >= 6);
  assert.deepEqual(errors, []);
});

test('screenshots: the page fits its window and cards, light and dark, at 1000x700 and 640x520', async () => {
  for (const [w, h] of [[1000, 700], [640, 520]]) {
    for (const look of ['light', 'dark']) {
      const { page, errors } = await ready({ viewport: { width: w, height: h } });
      await page.evaluate((t) => setTheme(t), look);
      await openModules(page, ['Volume', 'Filter', 'Wet', 'Press', 'Tremolo', 'Pitch bend', 'Tape Echo']);
      await page.evaluate(() => { tapP('filterMod', 0.4); tapP('lowpass', 0.35); tapP('wet', 0.6); tapP('press', 0.4); tapP('trem', 0.5); });
      for (const full of [false, true]) {
        await page.evaluate((f) => setHistFull(f), full);
        await page.waitForFunction(() => trace.length > 90 && status.playing, null, { timeout: 20000 });
        await page.waitForTimeout(300);
        const overflow = await page.evaluate(findOverflow);
        assert.deepEqual(overflow, [], w + 'x' + h + ' ' + look + (full ? ' full' : ' slim'));
        await page.screenshot({ path: path.join(artefacts, `page-${w}x${h}-${look}-${full ? 'full' : 'slim'}.png`) });
      }
      assert.deepEqual(errors, []);
    }
  }
});

test('every module card fits at both sizes and in both layouts', async () => {
  const { page, errors } = await ready({ viewport: { width: 640, height: 520 } });
  await page.evaluate(() => setRides(RIDE_KEYS));
  for (const [w, h] of [[640, 520], [1000, 700]]) {
    await page.setViewportSize({ width: w, height: h });
    for (const full of [false, true]) {
      await page.evaluate((f) => setHistFull(f), full);
      await page.waitForTimeout(250);
      const result = await page.evaluate(findOverflow);
      assert.deepEqual(result, [], w + 'x' + h + (full ? ' full' : ' slim'));
    }
  }
  assert.equal(await page.locator('.card').count(), 119);
  assert.deepEqual(errors, []);
});

// Every visible element inside its card or panel, and everything outside the scrolling rows
// inside the window.
function findOverflow() {
  const bad = [];
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return null;
    for (let n = e; n; n = n.parentElement) { const cs = getComputedStyle(n); if (cs.display === 'none' || cs.visibility === 'hidden') return null; }
    return r;
  };
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (typeof e.className === 'string' && e.className ? '.' + e.className.split(' ')[0] : '');
  const out = (r, b) => r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5;
  for (const card of document.querySelectorAll('.card')) {
    const c = card.getBoundingClientRect();
    for (const e of card.querySelectorAll('*')) { const r = visible(e); if (r && out(r, c)) bad.push(card.dataset.key + ': ' + name(e)); }
  }
  // The other panels hold their own controls (the scrolling rows may run past theirs).
  for (const panel of document.querySelectorAll('.panel:not(.card)')) {
    const b = panel.getBoundingClientRect();
    for (const e of panel.querySelectorAll('*')) {
      if (e.closest('#cards, #groupBar')) continue;
      const r = visible(e);
      if (r && out(r, b)) bad.push((panel.id || 'panel') + ': ' + name(e));
    }
  }
  const win = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  for (const e of document.querySelectorAll('body *')) {
    if (e.closest('#cards, #groupBar')) continue;
    const r = visible(e);
    if (r && out(r, win)) bad.push('window: ' + name(e));
  }
  return bad;
}

test('the start screen\'s Inspire me opens Inspire with an idea playing', async () => {
  const { page, errors } = await ready({ viewport: { width: 1400, height: 800 } });
  await page.locator('#startScreen .tile', { hasText: 'Inspire me' }).click();
  await page.waitForFunction(() => !document.getElementById('inspire').hidden);
  // An idea has at least two modules, and they are open and riding.
  await page.waitForFunction(() => openKeys().filter((k) => k !== 'volume').length >= 2, null, { timeout: 10000 });
  await page.waitForFunction(() => Array.isArray(status.rides) && status.rides.filter((k) => k !== 'volume').length >= 2,
    null, { timeout: 10000 });
  assert.equal(await page.locator('#startScreen').count(), 0);
  assert.deepEqual(errors, []);
});
