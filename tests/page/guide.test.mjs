import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const g = loadPage(['catalogue.js', 'shell.js', 'learn.js', 'guide.js'],
  ['learnTagView', 'learnAllIds', 'midiRowText', 'tourPlace', 'guideModules', 'TOUR', 'OUT_IDS', 'LEARN_ORDER', 'OWNER', 'GROUPS']);

test('a learn tag: waiting while its ID learns, else the binding without " ch 1", else empty', () => {
  for (const [midi, view] of [
    [{ map: { ride: 'CC 7 ch 1' }, learning: 'ride' }, { text: 'move a control', mode: 'wait', label: 'MIDI Learn' }],
    [{ map: { ride: 'CC 7 ch 1' }, learning: 'bend' }, { text: 'CC 7', mode: 'mapped', label: 'MIDI: CC 7' }],
    [{ map: { ride: 'CC 7 ch 10' } }, { text: 'CC 7 ch 10', mode: 'mapped', label: 'MIDI: CC 7 ch 10' }],
    [{ map: { ride: 'Pitch wheel' } }, { text: 'Pitch wheel', mode: 'mapped', label: 'MIDI: Pitch wheel' }],
    [{ map: { bend: 'CC 1 ch 1' }, learning: '' }, { text: '', mode: '', label: 'MIDI Learn' }],
    [undefined, { text: '', mode: '', label: 'MIDI Learn' }],
  ]) assert.deepEqual({ ...g.learnTagView('ride', midi) }, view, JSON.stringify(midi));
});

test('Learn All with only Volume open: its IDs in learn order, then the seven output and group-fader IDs', () => {
  const ids = [...g.learnAllIds(new Set(['volume']))];
  const volume = ids.filter((id) => !g.OUT_IDS.includes(id));
  assert.deepEqual(volume, ['ride', 'autoRange', 'auto']);
  assert.deepEqual(ids.filter((id) => g.OUT_IDS.includes(id)).sort(), [...g.OUT_IDS].sort());
  assert.deepEqual(ids, [...g.LEARN_ORDER.filter((id) => ids.includes(id))], 'in learn order');
  // A closed module offers nothing of its own.
  assert.ok(![...g.learnAllIds(['volume'])].some((id) => g.OWNER[id] === 'filter'));
  assert.ok([...g.learnAllIds(['volume', 'filter'])].includes('lowpass'));
});

test('the MIDI row text per build and width', () => {
  assert.equal(g.midiRowText(true, 1600), 'MIDI pickup');
  assert.equal(g.midiRowText(false, 1401), 'Logic Learn (Cmd-L)');
  assert.equal(g.midiRowText(false, 1400), 'Learn');
});

test('a tour card goes below its element, else above, else centred; always 10 px inside the window', () => {
  const win = { w: 640, h: 520 }, card = { w: 360, h: 150 };
  const rect = (left, top, width, height) => ({ left, top, width, height, bottom: top + height });
  for (const [target, want] of [
    [null, { left: 140, top: 185 }],
    [rect(100, 40, 200, 30), { left: 20, top: 86 }],          // below, centred on it
    [rect(500, 460, 130, 40), { left: 270, top: 294 }],       // above; kept inside on the right
    [rect(0, 60, 640, 400), { left: 140, top: 185 }],         // neither fits: centred vertically
    [rect(0, 0, 20, 20), { left: 10, top: 36 }],              // kept 10 px from the left
  ]) assert.deepEqual({ ...g.tourPlace(target, card, win) }, want, JSON.stringify(target));
  // A tall card in a short window stays 10 px from the top.
  assert.equal(g.tourPlace(rect(0, 60, 640, 400), { w: 360, h: 510 }, win).top, 10);
});

test('the tour has seven steps, the first pointing at nothing and saying so', () => {
  assert.equal(g.TOUR.length, 7);
  const counts = { five: 5, six: 6, seven: 7, eight: 8 };
  const said = Object.keys(counts).filter((w) => new RegExp('\\b' + w + '\\b').test(g.TOUR[0].x));
  assert.deepEqual(said.map((w) => counts[w]), [g.TOUR.length], g.TOUR[0].x);
  assert.equal(g.TOUR[0].sel, undefined);
  assert.ok(g.TOUR.slice(1).every((s) => s.sel));
});

test('the guide module list: groups in order, no fixed modules, latency where one is', () => {
  const list = g.guideModules();
  const order = g.GROUPS.map((x) => x.label);
  assert.deepEqual(list.map((x) => x.label), order.filter((l) => list.some((x) => x.label === l)));
  const all = list.flatMap((x) => x.items);
  assert.ok(!all.some((i) => ['Volume', 'Pitch bend', 'Filter', 'Width'].includes(i.name)));
  // The delay is filled in from what the plug-in reports when the guide opens.
  assert.ok(all.find((i) => i.name === 'De-click').text.startsWith(' (+{declick} ms): '));
  assert.ok(all.find((i) => i.name === 'Tape Stop').text.startsWith(': '));
});
