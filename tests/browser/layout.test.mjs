// The page's layout at the smallest, the default and the largest window, in every view: every
// control in the window and in its box, no control over another, no control's text cut or
// wrapped. Screenshots of each view land in the artefacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { browserSuite, makeUserDir } from './support.mjs';

const suite = browserSuite({ before, after });
const SIZES = [[640, 520], [1000, 700], [1800, 1300]];
// Eight modules of every kind of card: a latency badge, the Volume card, the Filter card, chips,
// a send strip, the Width card's scope, one-knob cards.
const MODULES = ['declick', 'volume', 'filter', 'taco', 'fat', 'tapeecho', 'width', 'pump'];

// In the page: what is wrong with the layout of the controls inside `scope`.
function layoutFaults({ scope, wraps }) {
  const faults = [];
  const CONTROLS = 'button, input, [role="slider"], [role="button"], [role="menuitem"], [role="menuitemcheckbox"], .chip, ' +
    '.lat, .moveTag, .cardName, .readout, .presetItemName, .fnLabel, .fnVal, .dnValue, .secNotes, .knobLabel, #lockBar, #heavyWarn';
  // What lies beyond the visible part of these is reached by scrolling them.
  const SCROLLERS = '#cards, #presetGrid, #picker, .guideBody, #inspire, #secLane, #menu';
  const root = scope ? document.querySelector(scope) : document.body;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\s+/).join('.') : '')
    + (e.closest('.card') ? ' in ' + e.closest('.card').dataset.key : '') + ' "' + (e.textContent || e.value || '').trim().slice(0, 24) + '"';
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return null;
    for (let n = e; n; n = n.parentElement) {
      const cs = getComputedStyle(n);
      if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return null;
    }
    return r;
  };
  const inside = (r, b, slack = 0.75) => r.left >= b.left - slack && r.top >= b.top - slack && r.right <= b.right + slack && r.bottom <= b.bottom + slack;
  const controls = [];
  for (const e of root.querySelectorAll(CONTROLS)) {
    const r = shown(e);
    if (!r) continue;
    const scroller = e.parentElement && e.parentElement.closest(SCROLLERS);
    if (scroller && !inside(r, scroller.getBoundingClientRect())) continue; // scrolled out of view, or partly
    controls.push({ e, r });
    if (!inside(r, { left: 0, top: 0, right: innerWidth, bottom: innerHeight })) faults.push('outside the window: ' + name(e));
    // Inside every box that clips it.
    for (let n = e.parentElement; n && n !== document.body; n = n.parentElement) {
      const cs = getComputedStyle(n);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      if (!inside(r, n.getBoundingClientRect())) { faults.push('cut by ' + name(n).split(' "')[0] + ': ' + name(e)); break; }
    }
    // Its text whole: nothing cut off by its own box.
    const cs = getComputedStyle(e);
    // (The top bar's preset name may be shortened: its tip is the whole name.)
    if ((cs.overflowX !== 'visible' || cs.textOverflow === 'ellipsis') && e.scrollWidth > e.clientWidth + 1 && e.tagName !== 'INPUT'
      && !e.closest('#presetName'))
      faults.push('text cut: ' + name(e));
    for (const c of e.querySelectorAll('.chipValue, .cardName, .pickName')) {
      if (shown(c) && c.scrollWidth > c.clientWidth + 1) faults.push('text cut: ' + name(c));
    }
  }
  // One line where a control is a line: its texts (a learn tag in its corner aside) side by side.
  for (const e of root.querySelectorAll(wraps)) {
    if (!shown(e)) continue;
    const rects = [];
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      if (!t.textContent.trim() || t.parentElement.closest('.learnTag')) continue;
      const range = document.createRange();
      range.selectNodeContents(t);
      rects.push(...Array.from(range.getClientRects()).filter((q) => q.width > 0));
    }
    rects.sort((p, q) => p.top - q.top);
    if (rects.some((q) => q.top >= rects[0].bottom - 2)) faults.push('wrapped: ' + name(e));
  }
  // No control over another (a control and what it holds are one).
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i], b = controls[j];
      if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) faults.push('overlap: ' + name(a.e) + ' / ' + name(b.e));
    }
  }
  return faults;
}

// The views of the page, each opened from the one before; "scope" limits the check to an
// overlay that covers the page.
const VIEWS = [
  { name: 'start', setup: async () => {} },
  { name: 'slim', setup: async (page) => {
    await page.evaluate((keys) => { setRides(keys); tapP('tapeecho', 0.4); tapP('mv1Target', ONE_ORDER.indexOf('tapeecho') + 1); tapP('mv1Depth', 0.6); setHistFull(false); }, MODULES);
    await page.waitForFunction((n) => document.querySelectorAll('.card').length === n && document.querySelector('.moveTag'), MODULES.length);
  } },
  { name: 'full', setup: async (page) => { await page.evaluate(() => setHistFull(true)); } },
  { name: 'menu', scope: '#menu', setup: async (page) => { await page.click('#more'); } },
  { name: 'presets', scope: '#presetDialog', setup: async (page) => {
    await page.keyboard.press('Escape');
    await page.click('#presetName');
    await page.locator('.presetFolder', { hasText: 'Motion' }).click();
  } },
  { name: 'compare', scope: '#comparePop', setup: async (page) => { await page.keyboard.press('Escape'); await page.click('#compareBtn'); } },
  { name: 'picker', scope: '#picker', setup: async (page) => { await page.keyboard.press('Escape'); await page.locator('.group', { hasText: 'Delay' }).dispatchEvent('pointerdown', { button: 0 }); } },
  { name: 'inspire', scope: '#inspire', setup: async (page) => {
    await page.keyboard.press('Escape');
    await page.click('#inspireBtn');
    await page.locator('#inspire button', { hasText: 'New idea' }).click();
  } },
  { name: 'guide', scope: '#guide', setup: async (page) => { await page.keyboard.press('Escape'); await page.click('#more'); await page.click('#menu button:has-text("Guide")'); } },
  { name: 'tour', scope: '#tourCard', setup: async (page) => { await page.keyboard.press('Escape'); await page.evaluate(() => { startTour(); tourStep(1); }); } },
  { name: 'locked', setup: async (page) => { await page.keyboard.press('Escape'); await page.evaluate(() => { setRides(MODULES); setLock(true); }); } },
];
const WRAPS = '#top button:not(#presetName), #bottom button, .cardHead button, #menu button, .group, .chip, .switch, .seg button, .presetFolder, .pick, #inspire button, .secChip, #lockBar';

test('at 640x520, 1000x700 and 1800x1300 no control of any view is outside its box, over another, cut or wrapped', { timeout: 300000 }, async () => {
  const found = [];
  for (const [width, height] of SIZES) {
    const { page, errors } = await suite.ready({ viewport: { width, height }, userDir: makeUserDir() });
    await page.evaluate((m) => { window.MODULES = m; }, MODULES);
    await page.waitForFunction(() => status.playing === true);
    for (const view of VIEWS) {
      await view.setup(page);
      await page.waitForTimeout(400);
      const faults = await page.evaluate(layoutFaults, { scope: view.scope, wraps: WRAPS });
      found.push(...faults.map((f) => `${width}x${height} ${view.name}: ${f}`));
      await page.screenshot({ path: path.join(suite.artefacts, `layout-${width}x${height}-${view.name}.png`) });
    }
    assert.deepEqual(errors, []);
  }
  assert.deepEqual(found, []);
});

test('the full history keeps its lanes clear of the section row and its group faders whole', async () => {
  for (const [width, height] of SIZES) {
    const { page } = await suite.ready({ viewport: { width, height } });
    await page.evaluate((keys) => { setRides(keys); setHistFull(true); }, MODULES);
    await page.waitForTimeout(400);
    const got = await page.evaluate(() => {
      const canvas = document.getElementById('historyCanvas').getBoundingClientRect();
      const lanesBottom = canvas.top + (canvas.height / uiScale - SEC_ROW) * uiScale;
      const box = document.getElementById('fnBox');
      return { lanesBottom, secTop: document.getElementById('secLane').getBoundingClientRect().top,
        boxWhole: box.scrollHeight <= box.clientHeight + 1 && box.scrollWidth <= box.clientWidth + 1,
        barsTall: Array.from(document.querySelectorAll('.fnBar')).every((b) => b.getBoundingClientRect().height >= 20) };
    });
    assert.ok(got.secTop >= got.lanesBottom - 1, `${width}x${height}: the section row starts below the lanes (${got.secTop} / ${got.lanesBottom})`);
    assert.ok(got.boxWhole && got.barsTall, `${width}x${height}: the group faders are whole`);
  }
});

test('a large window draws the page larger, and its slim cards are no taller than their controls need', async () => {
  const { page } = await suite.ready({ viewport: { width: 1800, height: 1300 } });
  await page.evaluate((keys) => { setRides(keys); setHistFull(false); }, MODULES);
  await page.waitForTimeout(400);
  const big = await page.evaluate(() => ({ scale: uiScale, card: document.querySelector('.card').getBoundingClientRect().height,
    knob: document.querySelector('.card[data-key="taco"] .knob.main').getBoundingClientRect().height }));
  assert.ok(big.scale > 1.35 && big.scale <= 1.5, 'scale ' + big.scale);
  // The cards keep at most 480 of the page's pixels: about two thirds of the window, not nine tenths.
  assert.ok(big.card <= 480 * big.scale + 1 && big.card < 0.6 * 1300, 'card height ' + big.card);
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForTimeout(300);
  const normal = await page.evaluate(() => ({ scale: uiScale, knob: document.querySelector('.card[data-key="taco"] .knob.main').getBoundingClientRect().height }));
  assert.equal(normal.scale, 1);
  assert.ok(big.knob > normal.knob * 1.3, `the controls grow with the window: ${normal.knob} -> ${big.knob}`);

  // A click where a scaled control is drawn reaches it: the Taco knob turns on a drag.
  await page.setViewportSize({ width: 1800, height: 1300 });
  await page.waitForTimeout(300);
  const knob = await page.locator('.card[data-key="taco"] .knob.main').boundingBox();
  await page.mouse.move(knob.x + knob.width / 2, knob.y + knob.height / 2);
  await page.mouse.down();
  await page.mouse.move(knob.x + knob.width / 2, knob.y + knob.height / 2 - 60, { steps: 6 });
  await page.mouse.up();
  assert.ok(await page.evaluate(() => state.taco > 0.2), 'the drag turned the knob');
  // Menus open beside what opened them, in the window.
  await page.click('#more');
  const [more, menu] = await Promise.all([page.locator('#more').boundingBox(), page.locator('#menu').boundingBox()]);
  assert.ok(Math.abs(menu.y - (more.y + more.height + 4 * 1.4)) < 8 && menu.x + menu.width <= 1800, JSON.stringify({ more, menu }));
});
