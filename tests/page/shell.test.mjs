import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

const page = loadPage(['catalogue.js', 'shell.js'], ['RIDE_KEYS', 'DEFAULT_ORDER', 'DEF', 'state', 'RETIRED']);

test('the page mirror starts from the defaults and leaves the retired modules out', () => {
  assert.deepEqual({ ...page.state }, { ...page.DEF });
  for (const k of page.RETIRED) {
    assert.ok(!page.RIDE_KEYS.includes(k), k);
    assert.ok(!page.DEFAULT_ORDER.includes(k), k);
  }
  assert.equal(page.DEFAULT_ORDER.length, 113);
});

test('the hand ride reads as the host shows it', () => {
  const { dbText } = loadPage(['cards.js'], ['dbText']);
  for (const [db, text] of [[-30, '-inf dB'], [-29.99995, '-inf dB'], [-29.9, '-29.9 dB'], [0, '0.0 dB'], [0.04, '+0.0 dB'], [12, '+12.0 dB']])
    assert.equal(dbText(db), text, String(db));
});
