import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const p = loadPage(['catalogue.js', 'shell.js', 'cards.js'], ['dbToPos', 'posToDb', 'READ', 'filterKnobSet', 'filterKnobValue', 'dbText']);
const M = '\u2212';

test('the Volume scale: positions and dB both ways', () => {
  for (const [pos, db] of [[0, -30], [0.04, -30], [0.18, -20], [0.34, -12], [0.52, -6], [0.72, 0], [0.86, 6], [1, 12], [0.62, -3], [1.5, 12], [-1, -30]])
    assert.ok(Math.abs(p.posToDb(pos) - db) < 1e-9, pos + ' -> ' + p.posToDb(pos));
  for (const [db, pos] of [[-100, 0], [-41.9, 0], [-36, 0.02], [-30, 0.04], [-6, 0.52], [0, 0.72], [12, 1], [20, 1], [-3, 0.62]])
    assert.ok(Math.abs(p.dbToPos(db) - pos) < 1e-9, db + ' -> ' + p.dbToPos(db));
  for (let x = 0.05; x < 1; x += 0.01) assert.ok(Math.abs(p.dbToPos(p.posToDb(x)) - x) < 1e-9, 'round trip at ' + x);
});

test('readouts', () => {
  const cases = [
    [p.READ.volume(-30), M + '∞ dB'], [p.READ.volume(-6), M + '6.0 dB'], [p.READ.volume(3.25), '+3.3 dB'], [p.READ.volume(0), '0.0 dB'],
    [p.READ.autoLine(false, 2), ''], [p.READ.autoLine(true, 0.04), 'Auto ±0.0 dB'], [p.READ.autoLine(true, -1.26), 'Auto ' + M + '1.3 dB'],
    [p.READ.bend(0.5, 2), '+1.0 st'], [p.READ.bend(-0.25, 12), M + '3.0 st'], [p.READ.bend(0, 2), '0.0 st'],
    [p.READ.cutoff(0.001, true), 'Off'], [p.READ.cutoff(1, true), '60 Hz'], [p.READ.cutoff(1, false), '9.0 kHz'], [p.READ.cutoff(0.5, true), '889 Hz'], [p.READ.cutoff(0.5, false), '528 Hz'],
    [p.READ.filter(0, 0), 'Off'], [p.READ.filter(0.5, 0), 'LP 889'], [p.READ.filter(0, 1), 'HP 9.0k'], [p.READ.filter(1, 0.2), '84–60'],
    [p.READ.pan(0), 'C'], [p.READ.pan(-0.5), '50 L'], [p.READ.pan(0.333), '33 R'],
    [p.READ.width(1.5), '150%'], [p.READ.trem(0.004), 'Off'], [p.READ.amount(0.0005), 'Off'], [p.READ.amount(0.42), '42%'],
    [p.READ.makeroom(0.5, true), M + '3.0 dB mid'], [p.READ.makeroom(0, false), 'Off'], [p.READ.basslock(0.5, true), '2.00 ms ⇅'],
    [p.READ.kill(0, 0, 0), 'All up'], [p.READ.kill(1, 0.5, 0), 'Low gone · Mid ' + M + '50%'],
    [p.dbText(-30), '-inf dB'], [p.dbText(1.5), '+1.5 dB'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('the filter knob rides the low-pass and keeps a band’s high-pass', () => {
  const set = (v, kept) => ({ ...p.filterKnobSet(v, kept) });
  assert.deepEqual(set(-0.6, 0.2), { lowpass: 0.6, highpass: 0.2 }, 'left of centre keeps the band');
  assert.deepEqual(set(0.4, 0.2), { lowpass: 0, highpass: 0.4 }, 'right of centre is the high-pass alone');
  assert.deepEqual(set(0.005, 0.3), { lowpass: 0, highpass: 0 }, 'the dead zone at the centre');
  assert.deepEqual(set(-3, 0), { lowpass: 1, highpass: 0 }, 'clamped');
  assert.equal(p.filterKnobValue(0.5, 0.2), -0.5);
  assert.equal(p.filterKnobValue(0, 0.3), 0.3);
});
