// Presets, sections and mix aids: the pure parts, loaded from the area files as the page runs them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const P = loadPage(['catalogue.js', 'cards.js', 'factory.js', 'presets.js', 'sections.js', 'aids.js'],
  ['DEF', 'OWNER', 'ONE_ORDER', 'DEF_ORDER', 'RIDE', 'STRIP_KEYS', 'planPreset', 'rackAsPreset', 'stepIndex', 'surpriseRack',
    'addPass', 'cleanPreset', 'parsePresetList', 'findSections', 'heardLevels', 'readSections', 'addSection',
    'sweetState', 'giveWayRow', 'heavyText', 'FACTORY'],
  { store: { get: () => null, set: () => {} } });

// Values made in the page's context compare by their JSON form.
const J = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const eq = (a, b, m) => assert.deepEqual(J(a), J(b), m);

// A seeded source, so a failing draw can be replayed.
function seeded(seed) {
  let s = seed >>> 0;
  return () => { s = (s + 0x6D2B79F5) >>> 0; let t = s; t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; };
}

test('applying a preset: Volume stays, other modules close, owned settings reset, moves it lacks end', () => {
  const values = Object.assign({}, P.DEF, { grit: 0.9, wetHp: 0.5, wetDuck: 0.1, mv1Target: 12, mv3Target: 5, ride: -3 });
  const plan = P.planPreset({ n: 'Big Hall', f: 'Spaces & Delays', p: { wet: 0.6, wetHp: 0.2, wetDuck: 0.4 } }, values, new Set(['volume', 'grit', 'wet']));
  eq(plan.open.sort(), ['volume', 'wet']);
  const sets = Object.fromEntries(plan.sets);
  eq(sets, { mv1Target: 0, mv3Target: 0, wet: 0.6, wetHp: 0.2, wetDuck: 0.4 }, 'Grit and Volume keep their values; wetLp stays at default');
  eq(plan.order, P.DEF_ORDER);
  // A preset that names Volume and a move keeps it, and sets Volume's own parameters.
  const plan2 = P.planPreset({ n: 'x', f: '', p: { volume: 1, auto: 1, mv1Target: 3, mv1Depth: 0.4 }, o: ['wet', 'volume'] }, values, new Set());
  eq(Object.fromEntries(plan2.sets), { mv1Target: 3, mv3Target: 0, auto: 1, mv1Depth: 0.4 });
  eq(plan2.order.slice(0, 3), ['wet', 'volume', P.DEF_ORDER.filter((k) => k !== 'wet' && k !== 'volume')[0]]);
  assert.equal(plan2.order.length, P.DEF_ORDER.length);
});

test('the current rack as a preset round-trips through applying it', () => {
  const open = new Set(['volume', 'press', 'filter', 'wet']);
  const values = Object.assign({}, P.DEF, { press: 0.4, lowpass: 0.3, wetDuck: 0.5, mv2Target: 7, mv2Depth: -0.3, ride: 4 });
  const order = ['wet'].concat(P.DEF_ORDER.filter((k) => k !== 'wet'));
  const preset = P.rackAsPreset('Mine', values, open, order);
  eq(preset.p, { press: 0.4, filter: 1, wet: 0, lowpass: 0.3, wetDuck: 0.5, mv2Target: 7, mv2Shape: 0, mv2Bars: 2, mv2Depth: -0.3 });
  assert.equal(preset.f, 'My presets');
  const plan = P.planPreset(preset, values, open);
  assert.equal(plan.sets.size, 0, 'applying the rack to itself changes nothing');
  eq(plan.open.sort(), Array.from(open).sort());
  eq(plan.order, order);
});

test('preset steps wrap and start from the folder without a current preset', () => {
  const list = [{ n: 'a', f: 'X' }, { n: 'b', f: 'X' }, { n: 'c', f: 'Y' }, { n: 'd', f: 'My presets' }];
  const cases = [
    [{ n: 'a', f: 'X' }, 'X', 1, 1], [{ n: 'd', f: 'My presets' }, 'X', 1, 0], [{ n: 'a', f: 'X' }, 'X', -1, 3],
    [null, 'Y', 1, 2], [null, 'Y', -1, 1], [null, 'X', -1, 3], [{ n: 'gone', f: 'Y' }, 'Y', 1, 2],
  ];
  for (const [cur, folder, dir, want] of cases) assert.equal(P.stepIndex(list, cur, folder, dir), want, JSON.stringify([cur, folder, dir]));
});

test('Surprise me draws 3 to 5 modules within the class caps, over many seeds', () => {
  const sizes = new Set();
  for (let seed = 1; seed <= 400; seed++) {
    const s = P.surpriseRack(seeded(seed));
    const keys = Object.keys(s.p).filter((k) => P.RIDE[k]);
    sizes.add(keys.length);
    assert.ok(keys.length >= 3 && keys.length <= 5, 'seed ' + seed);
    const per = {};
    for (const k of keys) {
      const r = P.RIDE[k];
      assert.ok(r.one && r.g !== 'repair' && !['tapestop', 'riser', 'hardtune', 'talkbox', 'deroom', 'makeroom', 'basslock'].includes(k), k);
      assert.ok(s.p[k] >= 0.25 && s.p[k] <= 0.65, k + ' amount');
      const c = P.STRIP_KEYS.includes(k) && r.g !== 'delay' && r.g !== 'space' ? 'verb' : r.g;
      per[c] = (per[c] || 0) + 1;
      if (P.STRIP_KEYS.includes(k)) assert.ok(s.p[k + 'Duck'] === 0.4 && s.p[k + 'Hp'] === 0.2);
    }
    for (const c of ['verb', 'space', 'delay', 'pitch', 'lofi']) assert.ok((per[c] || 0) <= 1, c + ' cap, seed ' + seed);
    for (const c of Object.keys(per)) assert.ok(per[c] <= 2, c + ' cap, seed ' + seed);
    assert.ok(s.n.startsWith('Surprise: ') && s.f === '');
  }
  eq([...sizes].sort(), [3, 4, 5]);
});

test('ride passes keep the newest 30, numbered on; stored records are cleaned', () => {
  let passes = [];
  for (let i = 0; i < 31; i++) passes = P.addPass(passes, { n: 'Pass', f: 'Ride passes', p: { press: i / 100 } });
  assert.equal(passes.length, 30);
  assert.equal(passes[0].k, 2, 'the oldest went');
  assert.equal(passes[29].k, 31);
  assert.equal(P.cleanPreset({ n: '', p: {} }), null);
  assert.equal(P.cleanPreset({ n: 'x' }), null);
  eq(P.cleanPreset({ n: 'x', p: { press: 0.2, nope: 1, wet: 'a' }, o: ['wet', 'bogus'] }), { n: 'x', f: '', p: { press: 0.2 }, o: ['wet'] });
  assert.equal(P.parsePresetList('{"n":1}'), null);
  eq(P.parsePresetList('[{"n":"a","p":{}}, 3]').map((x) => x.n), ['a']);
});

// Per-bar levels from runs of [bars, dB].
const levels = (...runs) => runs.flatMap(([n, db]) => Array(n).fill(db));

test('findSections', () => {
  const cases = [
    ['15 bars give none', levels([15, -20]), []],
    ['16 even bars give one section', levels([16, -20]), [[0, '']]],
    // Two sections: the median is the louder, so the step reads as calm, then no word.
    ['a 3 dB step at bar 16 of 32 cuts there', levels([16, -20], [16, -17]), [[0, 'calm'], [16, '']]],
    ['candidates four bars apart keep the stronger', levels([12, -20], [4, -17], [16, -12]), [[0, 'far'], [16, '']]],
    ['quiet intro, verse, chorus, outro', levels([8, -30], [16, -20], [16, -14], [8, -30]), [[0, 'far'], [8, ''], [24, 'bigger'], [40, 'far']]],
  ];
  for (const [what, L, want] of cases) {
    const got = P.findSections(L);
    eq(got.map((s) => [s.start, s.w]), want, what);
  }
  const named = P.findSections(levels([8, -30], [16, -20], [16, -14], [8, -30]));
  eq(named.map((s) => s.n), ['Intro', 'Verse', 'Chorus', 'Outro']);
  // Only the song's first section can be its intro, and only its last its outro: a quiet
  // stretch in the middle is no intro (it is a break), a loud start no intro at all.
  for (const [what, L, names] of [
    ['verse first, then a quiet stretch', levels([16, -18], [16, -26], [16, -14], [16, -18]), ['Verse', 'Break', 'Chorus', 'Verse']],
    ['a loud start and a quiet end', levels([16, -14], [16, -18], [16, -24]), ['Chorus', 'Verse', 'Outro']],
    ['quiet at both ends', levels([16, -26], [16, -14], [16, -18], [16, -26]), ['Intro', 'Chorus', 'Verse', 'Outro']],
  ]) eq(P.findSections(L).map((s) => s.n), names, what);
  // A rising section before a louder one is a build.
  const ramp = levels([16, -24]).concat(Array.from({ length: 8 }, (_, i) => -24 + i), levels([16, -12]));
  const built = P.findSections(ramp);
  assert.ok(built.some((s) => s.w === 'build' && s.n === 'Pre-chorus'), JSON.stringify(built.map((s) => [s.start, s.w])));
  // Two neighbours with one word and levels within 2 dB join.
  const joined = P.findSections(levels([16, -20], [8, -14], [8, -13], [16, -20]));
  eq(joined.map((s) => [s.start, s.end, s.w, s.n]), [[0, 16, '', 'Verse'], [16, 32, 'bigger', 'Chorus'], [32, 48, '', 'Verse']]);
  assert.equal(joined[1].lvl, -13.5, 'the joined level is length-weighted');
});

test('heard bars, stored sections and adding by hand', () => {
  const bars = new Map([[0, { sum: 4 * 0.01, count: 4 }], [1, { sum: 0.01, count: 2 }], [2, { sum: 4 * 0.001, count: 4 }]]);
  const h = P.heardLevels(bars);
  assert.equal(h.have, 2);
  eq(h.L.map((v) => Math.round(v)), [-20, -20, -30], 'a bar of too few readings takes the one before');
  eq(P.readSections('[{"b":8,"n":"<i>x</i>","w":"loud"},{"b":"4"},{"b":0}]'), [{ b: 0, n: 'Section', w: '' }, { b: 8, n: '<i>x</i>', w: '' }]);
  eq(P.readSections('nope'), []);
  assert.equal(P.addSection([], -1, 4).say, 'Play the song, stop where a section starts, then add it.');
  assert.equal(P.addSection([{ b: 16, n: 'Verse', w: '' }], 15.95, 4).say, 'There is a section on bar 5 already.');
  const r = P.addSection([{ b: 0, n: 'Intro', w: '' }], 33.5, 4);
  eq(r.made, { b: 32, n: 'Verse', w: '' });
  eq(r.list.map((s) => s.b), [0, 32]);
});

test('sweet range, give-way row and the heavy-saturation warning', () => {
  for (const [level, out, faded] of [[-22, false, false], [-24, true, false], [-5, true, false], [-61, false, true], [-12, false, false]]) {
    const s = P.sweetState([-20, -6], level);
    assert.equal(s.out, out, 'out at ' + level);
    assert.equal(s.faded, faded, 'faded at ' + level);
    assert.ok(s.at >= 0 && s.at <= 1);
  }
  assert.equal(P.giveWayRow({}), null);
  const off = P.giveWayRow({ rise: 3.04, giveWay: [{ slot: 2, name: 'Keys', db: -2, vol: false }] });
  assert.equal(off.text, 'Riding up 3.0 dB. Give way: Keys −2.0 (Volume off there)');
  eq(off.ask, []);
  const on = P.giveWayRow({ rise: 2, giveWay: [{ slot: 2, name: 'Keys', db: -2, vol: true }, { slot: 4, name: 'Pad', db: -1.5, vol: false }] });
  eq(on.ask.map((g) => g.slot), [2]);
  assert.equal(P.giveWayRow({ gaveWayFor: 'Lead', gaveWayDb: -2.5, giveWay: [] }).text, 'Gave way −2.5 dB for Lead (the Volume ride moved).');
  const values = Object.assign({}, P.DEF, { drive: 0.6, grit: 0.59, cassette: 0.8 });
  assert.equal(P.heavyText({ fullMix: false }, values, new Set(['drive'])), '');
  assert.equal(P.heavyText({ fullMix: true }, values, new Set(['drive', 'grit', 'cassette'])),
    'Heavy Dirty + Cassette on what sounds like a whole mix: check it still sounds full (a little goes a long way on the mix).');
});
