import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const r = loadPage(['catalogue.js', 'shell.js', 'rack.js'], ['rackKeysOf', 'reorderChain', 'searchRides', 'readRecent', 'mergeRecent', 'DEF_ORDER', 'STARTERS', 'RIDE']);

test('rack keys: pinned first in their own order, then the chain order', () => {
  const keys = r.rackKeysOf(new Set(['wet', 'depth', 'volume', 'declick', 'press']), r.DEF_ORDER);
  assert.deepEqual([...keys], ['declick', 'depth', 'volume', 'press', 'wet']);
});

test('a drag writes the open keys back into the places open keys held', () => {
  const order = ['a', 'b', 'c', 'd', 'e', 'declick'];
  const open = new Set(['b', 'd', 'e', 'declick']);
  assert.deepEqual([...r.reorderChain(order, open, ['e', 'b', 'd'])], ['a', 'e', 'c', 'b', 'd', 'declick']);
  assert.deepEqual([...r.reorderChain(order, open, ['b', 'd', 'e'])], order, 'unchanged order');
});

test('search by name or key, any case, in catalogue order', () => {
  for (const [q, want] of [['ECHO', ['tapeecho', 'revecho']], ['lift', ['sectionlift', 'choruslift', 'lift']], ['zzz', []], ['  wet ', ['wet']]])
    assert.deepEqual([...r.searchRides(q).map((x) => x.key)], want, q);
});

test('recent modules: newest first, six at most, unknown and retired keys dropped', () => {
  assert.deepEqual([...r.readRecent('["wet","nope","tuck",3,"press"]')], ['wet', 'press']);
  for (const bad of ['{', '{"a":1}', null, '']) assert.deepEqual([...r.readRecent(bad)], []);
  assert.deepEqual([...r.mergeRecent(['a', 'b', 'c', 'd', 'e', 'f'], ['volume', 'c', 'x'])], ['c', 'x', 'a', 'b', 'd', 'e']);
});

test('starter racks name only catalogue modules', () => {
  for (const rack of Object.values(r.STARTERS)) for (const [k, v] of Object.entries(rack)) { assert.ok(r.RIDE[k], k); assert.ok(v > 0 && v < 1); }
});
