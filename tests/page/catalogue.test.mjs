import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const c = loadPage(['catalogue.js'], ['GROUPS', 'RIDES', 'RIDES_ALL', 'RIDE', 'RETIRED', 'ONE_ORDER', 'NO_MIX', 'MIX_KEYS',
  'DEF_ORDER', 'DEF', 'LEARN_ORDER', 'OWNER', 'CHIP_OPTS', 'CHIP_ORDER', 'X_TIP', 'ICON', 'PINNED', 'rideColor', 'RIDE_KEYS']);

test('the catalogue sizes', () => {
  for (const [what, got, want] of [
    ['rows', c.RIDES_ALL.length, 122], ['rows without the retired', c.RIDES.length, 119], ['groups', c.GROUPS.length, 11],
    ['one-knob modules', c.RIDES_ALL.filter((r) => r.one).length, 112], ['one-knob order', c.ONE_ORDER.length, 112],
    ['no Mix', c.NO_MIX.length, 79], ['with Mix', c.MIX_KEYS.length, 43], ['default order', c.DEF_ORDER.length, 113],
    ['defaults', Object.keys(c.DEF).length, 313], ['extra-control tips', Object.keys(c.X_TIP).length, 43],
  ]) assert.equal(got, want, what);
});

test('every module has a group, a tip of its own and an icon; keys are unique', () => {
  const groups = new Set(c.GROUPS.map((g) => g.key));
  assert.equal(new Set(c.RIDES_ALL.map((r) => r.key)).size, c.RIDES_ALL.length);
  const tips = new Set();
  for (const r of c.RIDES_ALL) {
    assert.ok(groups.has(r.g), r.key);
    assert.ok(r.tip.length > 15 && /[.!]$/.test(r.tip), r.key + ': ' + r.tip);
    assert.ok(!tips.has(r.tip), 'a repeated tip: ' + r.tip);
    tips.add(r.tip);
    assert.match(c.ICON[r.key], /^M[\d. ]/, r.key);
    if (r.x) assert.ok(c.CHIP_OPTS[r.x.chip] || r.x.tog, r.key);
  }
  for (const g of c.GROUPS) assert.ok(c.RIDES.some((r) => r.g === g.key), g.key + ' has modules');
});

test('retired modules resolve to their rows but appear in no list', () => {
  for (const k of c.RETIRED) {
    assert.ok(c.RIDE[k].name);
    for (const list of [c.RIDES.map((r) => r.key), c.DEF_ORDER, c.RIDE_KEYS]) assert.ok(!list.includes(k), k);
  }
  assert.ok(c.ONE_ORDER.includes('highlight'), 'the trace keeps its slot');
});

test('choice menus: wobble lists the slowest first and every entry once', () => {
  const order = c.CHIP_ORDER.wobbleRate;
  assert.equal(c.CHIP_OPTS.wobbleRate[order[0]], '2 bars');
  assert.equal(order[0], 11);
  assert.deepEqual([...order].sort((a, b) => a - b), [...c.CHIP_OPTS.wobbleRate.keys()]);
  for (const [id, texts] of Object.entries(c.CHIP_OPTS)) assert.ok(c.DEF[id] < texts.length, id + ' default in range');
});

test('learnable and owned parameters are all known defaults', () => {
  assert.equal(new Set(c.LEARN_ORDER).size, c.LEARN_ORDER.length, 'no repeats');
  for (const id of c.LEARN_ORDER) assert.ok(id in c.DEF, id);
  for (const [id, key] of Object.entries(c.OWNER)) { assert.ok(id in c.DEF, id); assert.ok(c.RIDE[key], key); }
  for (const id of ['autoSpeed', 'backDark', 'outGain', 'keyAuto', 'mvFollow', 'mv1Target', 'driveSqueeze']) assert.ok(!(id in c.OWNER), id);
  assert.equal(c.OWNER.songKey, 'hardtune');
  assert.equal(c.OWNER.wetDuck, 'wet');
});

test('module colours follow the look', () => {
  for (const [key, dark, want] of [
    ['volume', false, 'hsl(32 72% 31%)'], ['volume', true, 'hsl(32 85% 72%)'],
    ['trem', false, 'hsl(140 72% 27%)'], ['press', false, 'hsl(215 32% 33%)'], ['sub', true, 'hsl(250 35% 72%)'],
    ['strip', false, 'hsl(200 27% 33%)'],
  ]) assert.equal(c.rideColor(key, dark), want, key + (dark ? ' dark' : ' light'));
});
