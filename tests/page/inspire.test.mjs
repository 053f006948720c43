// Inspire ideas: generation invariants over many seeds, Bold scaling, the track guess and taste.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const I = loadPage(['catalogue.js', 'cards.js', 'factory.js', 'presets.js', 'inspire.js'],
  ['IN_CAT', 'IN_KINDS', 'ONE_ORDER', 'RIDE', 'inGenerate', 'inWeight', 'boldAmount', 'boldDepth', 'ideaPreset', 'trackGuess',
    'readTaste', 'tasteAfter', 'learnTurns', 'trimPlan'],
  { store: { get: () => null, set: () => {} } });
const J = (x) => JSON.parse(JSON.stringify(x));

function seeded(seed) {
  let s = seed >>> 0;
  return () => { s = (s + 0x6D2B79F5) >>> 0; let t = s; t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; };
}
const ctxOf = (over = {}) => Object.assign({ kind: 'vocal', vibe: 'any', bold: 0.5, taste: I.readTaste('{}'), recent: [],
  open: new Set(), keyKnown: true, bpm: 120, style: 'auto', study: false }, over);

test('the catalogue has 70 entries of catalogue modules; stinger and mayhem suit no track', () => {
  const keys = Object.keys(I.IN_CAT);
  assert.equal(keys.length, 70);
  for (const k of keys) assert.ok(I.RIDE[k], k);
  for (const k of ['stinger', 'mayhem']) assert.deepEqual(J(I.IN_CAT[k].s), []);
});

test('ideas over many seeds: two modules or more, three moves at most, moves on their own one-knob modules, amounts in range', () => {
  for (const kind of I.IN_KINDS) for (const study of [false, true]) for (let seed = 1; seed <= 120; seed++) {
    const idea = I.inGenerate(ctxOf({ kind, study, bold: (seed % 5) / 4 }), seeded(seed * 7 + kind.length));
    assert.ok(idea, kind + ' ' + seed);
    assert.ok(idea.mods.length >= 2, 'two modules at least');
    assert.equal(new Set(idea.mods).size, idea.mods.length, 'no repeats');
    for (const k of idea.mods) {
      assert.ok(I.IN_CAT[k].s.includes(kind), k + ' suits ' + kind);
      assert.ok(!['stinger', 'mayhem'].includes(k));
    }
    assert.ok(idea.moves.length >= 1 && idea.moves.length <= 3, 'moves');
    const targets = idea.moves.map((m) => m.k);
    assert.equal(new Set(targets).size, targets.length, 'one move per module');
    for (const m of idea.moves) {
      if (m.k !== 'level') assert.ok(idea.mods.includes(m.k) && I.ONE_ORDER.includes(m.k), m.k);
      assert.ok(m.shape >= 0 && m.shape <= 5 && m.bars >= 0 && m.bars <= 4 && Math.abs(m.depth) <= 1);
    }
    const p = J(I.ideaPreset(idea, 0.5)).p;
    for (const k of idea.mods) assert.ok(p[k] >= 0.03 && p[k] <= 1, k + ' amount');
    for (const m of [1, 2, 3]) assert.ok(p['mv' + m + 'Target'] >= 0 && p['mv' + m + 'Target'] <= 127);
  }
});

test('a new idea shares at most half its union with each of the last 8, while that can be met', () => {
  let kept = 0;
  for (let seed = 1; seed <= 200; seed++) {
    const rand = seeded(seed);
    const a = I.inGenerate(ctxOf(), rand), b = I.inGenerate(ctxOf({ recent: [J(a.mods)] }), rand);
    const union = new Set(a.mods.concat(b.mods)).size;
    if (b.mods.filter((k) => a.mods.includes(k)).length <= union / 2) kept++;
  }
  assert.equal(kept, 200);
});

test('key-needing modules are weighted down while the key is unknown, unless the vibe is weird', () => {
  const t = I.readTaste('{}');
  const w = (over) => I.inWeight('third', ctxOf(over), []);
  assert.ok(Math.abs(w({ keyKnown: false }) / w({ keyKnown: true }) - 0.15) < 1e-9);
  assert.equal(w({ keyKnown: false, vibe: 'weird' }), w({ keyKnown: true, vibe: 'weird' }));
  assert.equal(I.inWeight('third', ctxOf({ kind: 'drums' }), []), 0, 'does not suit drums');
  // And in draws: Harmony 3rd comes up far less often.
  const count = (keyKnown) => { let n = 0; for (let s = 1; s <= 400; s++) if (I.inGenerate(ctxOf({ keyKnown, bold: 1 }), seeded(s)).mods.includes('third')) n++; return n; };
  assert.ok(count(false) * 2 < count(true), count(false) + ' vs ' + count(true));
  assert.ok(t);
});

test('Bold scaling and the kind caps', () => {
  assert.ok(Math.abs(I.boldAmount('wet', 0.5, 0, 'vocal') - 0.225) < 1e-9);
  assert.ok(Math.abs(I.boldAmount('wet', 0.5, 1, 'vocal') - 0.775) < 1e-9);
  assert.ok(Math.abs(I.boldAmount('gapduck', 0.6, 1, 'vocal') - 0.75) < 1e-9, 'glue: ×(0.75 + 0.5·Bold), at most 0.8');
  assert.equal(I.boldAmount('gapduck', 0.7, 1, 'vocal'), 0.8);
  for (const a of [0.2, 0.3, 0.4]) {
    assert.ok(I.boldAmount('moon', a, 0.5, 'vocal') <= 0.4 + 1e-9);
    assert.ok(I.boldAmount('moon', a, 1, 'vocal') <= 0.6 + 1e-9);
  }
  assert.equal(I.boldDepth(0.7, 1), 1);
  assert.equal(I.boldDepth(-0.5, 0.5), -0.5);
});

test('the track guess from the status sense', () => {
  const st = (sense, over = {}) => Object.assign({ playing: true, sense: Object.assign({ all: -20, lo: -30, mid: -25, hi: -30, onsets: 1, gaps: 0.1 }, sense) }, over);
  const cases = [
    [{ playing: false, sense: { all: -20 } }, ''], [st({ all: -70 }), ''], [st({}, { fullMix: true }), 'mix'],
    [st({ lo: -22, hi: -50 }), 'bass'], [st({ onsets: 4 }), 'drums'], [st({ onsets: 3, gaps: 0.5, hi: -40 }), 'drums'],
    [st({ gaps: 0.3, lo: -30, mid: -26, hi: -30 }), 'vocal'], [st({ hi: -30, onsets: 2 }), 'guitar'], [st({}), 'keys'],
  ];
  for (const [s, want] of cases) assert.equal(I.trackGuess(s), want, JSON.stringify(s));
});

test('taste: keep and not-for-me move scores within ±4, knob turns lean the amounts, old taste reads', () => {
  const idea = { src: 'vocal', mods: ['wet', 'press'], moves: [{ k: 'wet', shape: 2, bars: 3, depth: 0.4 }] };
  let t = I.readTaste('{"m":{"wet":3.8},"p":{}}');
  t = I.tasteAfter(t, idea, true);
  assert.equal(t.m.wet, 4);
  assert.equal(t.m.press, 0.5);
  assert.equal(t.s.vocal.wet, 0.6);
  assert.equal(t.v[2], 0.4);
  assert.equal(t.p['press|wet'], 1);
  t = I.tasteAfter(t, idea, false);
  assert.ok(Math.abs(t.m.press + 0.1) < 1e-9 && t.p['press|wet'] === 0);
  const a = I.learnTurns(I.readTaste('{}'), { wet: 0.4, press: 0.5, far: 0.3 }, { wet: 0.8, press: 0.51, far: 0.9 }, new Set(['wet', 'press']));
  assert.ok(Math.abs(a.a.wet - 0.3 * Math.log(2)) < 1e-9);
  assert.equal(a.a.press, undefined, 'a small turn teaches nothing');
  assert.equal(a.a.far, undefined, 'a closed module teaches nothing');
  assert.deepEqual(J(I.readTaste('[1]')), { m: {}, p: {}, s: {}, v: {}, a: {} });
});

test('self-trim eases the suspects the taste names', () => {
  const idea = { src: 'bass', mods: ['wobble', 'fat', 'sectionlift'] };
  assert.equal(I.trimPlan(idea, { harsh: 1, mud: 1, low: 0 }), null);
  assert.deepEqual(J(I.trimPlan(idea, { harsh: 4, mud: 0, low: -5 })), { reasons: ['harsh', 'low'], suspects: ['wobble'] });
  assert.deepEqual(J(I.trimPlan({ src: 'vocal', mods: ['wet', 'sexy', 'depth'] }, { harsh: 0, mud: 5, low: -9 })), { reasons: ['mud'], suspects: ['sexy'] });
  assert.deepEqual(J(I.trimPlan({ src: 'vocal', mods: ['wet', 'depth'] }, { harsh: 5, mud: 0, low: 0 })).suspects, ['wet']);
});
