import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const h = loadPage(['catalogue.js', 'shell.js', 'cards.js', 'history.js'],
  ['visibleCount', 'rulerStep', 'rulerLines', 'secondLines', 'rankLanes', 'laneLayout', 'laneMovement', 'laneY', 'ONE_ORDER', 'state']);

// A trace point with the given song position and module amounts.
const point = (ppq, amounts = {}, fields = {}) => {
  const p = new Array(126).fill(0);
  p[7] = 1;
  for (const [k, v] of Object.entries(amounts)) p[12 + h.ONE_ORDER.indexOf(k)] = v;
  for (const [i, v] of Object.entries(fields)) p[i] = v;
  p[124] = ppq;
  return p;
};

test('ruler steps: every beat at 120 bpm, every bar at 180, wider when slower', () => {
  for (const [bpm, bpb, pxBeat, every] of [
    [120, 4, 49.5, 1], [180, 4, 33, 4], [180, 3, 33, 3], [300, 4, 19.8, 4], [600, 4, 9.9, 8], [1200, 4, 4.95, 16],
    [0, 4, 49.5, 1], [120, undefined, 49.5, 1], [90, 0, 66, 1],
  ]) {
    const s = h.rulerStep(bpm, bpb);
    assert.ok(Math.abs(s.pxBeat - pxBeat) < 1e-9, bpm + ' bpm: ' + s.pxBeat);
    assert.equal(s.every, every, bpm + ' bpm in ' + bpb);
  }
});

test('ruler lines at beat starts, strong on the bar, labelled on the step', () => {
  const step = h.rulerStep(180, 4); // a beat every 10 points
  const positions = Array.from({ length: 200 }, (_, i) => i * 0.1 + 0.05);
  const xs = positions.map((_, i) => 100 + i * 3.3);
  const lines = h.rulerLines(positions, xs, step, 800);
  assert.equal(lines.length, 19);
  const labels = [...lines.filter((l) => l.label).map((l) => l.label)];
  assert.deepEqual(labels, ['2.1', '3.1', '4.1', '5.1']);
  assert.ok(lines.every((l) => l.strong === (l.label !== null || Math.round((l.x - 100) / 3.3 / 10) % 4 === 0)));
  // The first bar's line lies within 14 px of the label column: no label.
  const step120 = h.rulerStep(120, 4);
  const at120 = h.rulerLines([0.9, 1.05, 1.95, 2.05], [95, 98.3, 300, 303.3], step120, 800);
  assert.deepEqual([...at120.map((l) => l.label)], [null, '1.3']);
});

test('a stopped host: no positions, one line a second', () => {
  const xs = [100, 103.3, 106.6];
  assert.equal(h.rulerLines([-1, -1, -1], xs, h.rulerStep(120, 4), 800), null);
  assert.equal(h.rulerLines([], [], h.rulerStep(120, 4), 800), null);
  const lines = h.secondLines(800);
  assert.equal(lines.length, 8);
  assert.ok(Math.abs(lines[1] - (800 - 99)) < 1e-9);
  // A repeated position (a paused host) still counts as known: no fallback, no lines.
  assert.equal(h.rulerLines([4, 4, 4], xs, h.rulerStep(120, 4), 800).length, 0);
});

test('visible points', () => {
  for (const [held, x1, n] of [[700, 990, 274], [700, 92, 1], [10, 990, 10], [0, 990, 0], [700, 1590, 455], [300, 630, 165]])
    assert.equal(h.visibleCount(held, x1), n, held + ' held, playhead at ' + x1);
});

test('lane ranking in the slim layout', () => {
  const flat = [point(0, { press: 0.3, wet: 0.5 }), point(0, { press: 0.3, wet: 0.5 })];
  const cases = [
    // Only Volume moves: Volume and the second-ranked lane, three steady.
    [['volume', 'press', 'wet', 'pump', 'chorus'], flat, ['volume', 'press'], 3],
    // The two that move are kept with Volume, in rack order.
    [['volume', 'press', 'wet', 'pump', 'chorus'], [point(0, { press: 0.1, chorus: 0.2 }), point(0, { press: 0.6, chorus: 0.9 })], ['volume', 'press', 'chorus'], 2],
    [['press', 'wet', 'pump', 'chorus'], [point(0, { press: 0.1, chorus: 0.2 }), point(0, { press: 0.6, chorus: 0.9 })], ['press', 'chorus'], 2],
    [['press', 'wet', 'pump', 'chorus'], [point(0, { pump: 0.1, chorus: 0.2, wet: 0.3 }), point(0, { pump: 0.6, chorus: 0.9, wet: 0.5 })], ['wet', 'pump', 'chorus'], 1],
    // Three lanes or fewer are all drawn.
    [['volume', 'press', 'wet'], flat, ['volume', 'press', 'wet'], 0],
  ];
  for (const [keys, pts, kept, steady] of cases) {
    const r = h.rankLanes(keys, pts);
    assert.deepEqual([...r.kept], kept, keys.join(','));
    assert.equal(r.steady, steady, keys.join(','));
  }
});

test('lane movement reads every thread; the high-pass thread is dashed', () => {
  const pts = [point(0, {}, { 5: 0.2 }), point(0, {}, { 5: 0.7 })];
  assert.ok(Math.abs(h.laneMovement('filter', pts) - 0.5) < 1e-9);
  assert.equal(h.laneMovement('pan', [point(0), point(0)]), 0);
  h.state.bendRange = 1; // 2 semitones
  assert.ok(Math.abs(h.laneMovement('bend', [point(0, {}, { 3: -2 }), point(0, {}, { 3: 2 })]) - 1) < 1e-9);
});

test('lane layout: fit, scroll and sizes', () => {
  for (const [height, count, full, scroll, want] of [
    [244, 9, true, 0, { fit: 8, first: 0, shown: 8, laneH: 27.5, scrolls: true }],
    [244, 9, true, 5, { fit: 8, first: 1, shown: 8, laneH: 27.5, scrolls: true }],
    [74, 2, false, 0, { fit: 3, first: 0, shown: 2, laneH: 25, scrolls: false }],
    [30, 4, false, 2, { fit: 1, first: 2, shown: 1, laneH: 6, scrolls: true }],
  ]) {
    const l = h.laneLayout(height, count, full, scroll);
    for (const [k, v] of Object.entries(want)) assert.ok(Math.abs(l[k] - v) < 1e-9, k + ': ' + l[k] + ' for ' + height + '/' + count);
    assert.ok(l.font >= 11 && l.font <= 14);
  }
  assert.equal(h.laneY(100, 40, 1), 100 + 6);
  assert.equal(h.laneY(100, 40, -1), 100 + 34);
});
