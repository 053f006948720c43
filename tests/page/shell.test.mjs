import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.mjs';

test('the page mirror starts from the defaults', () => {
  const page = loadPage(['catalogue.js', 'shell.js'], ['DEF', 'state', 'chain', 'DEF_ORDER']);
  assert.deepEqual({ ...page.state }, { ...page.DEF });
  assert.deepEqual([...page.chain], [...page.DEF_ORDER]);
});
