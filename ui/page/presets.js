// ==== Presets and comparison ===================================================================
// Rack presets (factory and the user's own "rack-presets.json"), Surprise me, quick balances
// A/B/C with Blind, the 1st version, ride passes, Phone check and Fresh ears. Every record here
// is one preset form: {n, f, p, o?, k?, t?}.

const MOVE_IDS = [1, 2, 3].flatMap((m) => ['Target', 'Shape', 'Bars', 'Depth'].map((s) => 'mv' + m + s));
const isModuleKey = (k) => RIDE_KEYS.includes(k);
const isParam = (k) => Object.prototype.hasOwnProperty.call(DEF, k);
const presetModules = (p) => Object.keys(p || {}).filter(isModuleKey);
const presetSummary = (preset) => presetModules(preset.p).map(rideName).join(' · ');

// A stored record as a preset, or null: a name and a parameter object are needed, numbers only.
function cleanPreset(x) {
  if (!x || typeof x !== 'object' || typeof x.n !== 'string' || !x.n.trim() || !x.p || typeof x.p !== 'object' || Array.isArray(x.p)) return null;
  const p = {};
  for (const [k, v] of Object.entries(x.p)) if (typeof v === 'number' && Number.isFinite(v) && (isModuleKey(k) || isParam(k))) p[k] = v;
  const out = { n: x.n.slice(0, 80), f: typeof x.f === 'string' ? x.f : '', p };
  if (Array.isArray(x.o)) out.o = x.o.filter((k) => typeof k === 'string' && DEF_ORDER.includes(k));
  if (typeof x.k === 'number') out.k = x.k;
  if (typeof x.t === 'number') out.t = x.t;
  return out;
}

function parsePresetList(text) {
  try { const a = JSON.parse(text); return Array.isArray(a) ? a.map(cleanPreset).filter(Boolean) : null; } catch (e) { return null; }
}

// What applying a preset changes, from the current values and open set: the parameter writes
// in order, the modules to open and the rack order.
function planPreset(preset, values, open) {
  const p = preset.p || {};
  const sets = new Map();
  const want = (id, v) => { if (values[id] !== v) sets.set(id, v); else sets.delete(id); };
  for (const m of [1, 2, 3]) if (!('mv' + m + 'Target' in p) && values['mv' + m + 'Target'] !== 0) want('mv' + m + 'Target', 0);
  const keys = presetModules(p);
  if (open.has('volume') && !keys.includes('volume')) keys.push('volume');
  const owned = new Set(keys.filter((k) => k !== 'volume'));
  for (const id of Object.keys(DEF)) if (owned.has(OWNER[id])) want(id, id in p ? p[id] : DEF[id]);
  for (const [id, v] of Object.entries(p)) if (isParam(id)) want(id, v);
  const order = Array.isArray(preset.o) && preset.o.length ? reorderFull(preset.o) : DEF_ORDER.slice();
  return { sets, open: keys, order };
}

// A partial order completed with the keys it leaves out, in the default order.
const reorderFull = (o) => o.filter((k, i) => DEF_ORDER.includes(k) && o.indexOf(k) === i).concat(DEF_ORDER.filter((k) => !o.includes(k)));

// The current rack as a preset.
function rackAsPreset(name, values, open, order) {
  const p = {};
  for (const k of RIDE_KEYS) {
    if (!open.has(k) || k === 'volume') continue;
    p[k] = isParam(k) ? values[k] : 1;
  }
  for (const id of Object.keys(DEF)) {
    const o = OWNER[id];
    if (o && o !== 'volume' && open.has(o) && Math.abs(values[id] - DEF[id]) > 0.0001) p[id] = values[id];
  }
  for (const m of [1, 2, 3]) if (values['mv' + m + 'Target'] !== 0) for (const s of ['Target', 'Shape', 'Bars', 'Depth']) p['mv' + m + s] = values['mv' + m + s];
  return { n: name, f: 'My presets', p, o: order.slice() };
}

// ◀ ▶: the place to go from, over the factory list then the user list, wrapping.
function stepIndex(list, cur, folder, dir) {
  if (!list.length) return -1;
  let at = cur ? list.findIndex((x) => x.n === cur.n && x.f === cur.f) : -1;
  if (at < 0) {
    const first = list.findIndex((x) => x.f === folder);
    at = first < 0 ? 0 : first;
    return dir > 0 ? at : (at - 1 + list.length) % list.length;
  }
  return (at + dir + list.length) % list.length;
}

// Surprise me: a few one-knob modules by class caps, with the random source passed in.
const SURPRISE_OUT = ['tapestop', 'riser', 'hardtune', 'talkbox', 'declick', 'dehum', 'clean', 'deroom', 'makeroom', 'roomgate', 'basslock', 'hatduck'];
const surpriseClass = (r) => (STRIP_KEYS.includes(r.key) && r.g !== 'delay' && r.g !== 'space' ? 'verb'
  : ['space', 'delay', 'pitch', 'lofi'].includes(r.g) ? r.g : r.g);
const SURPRISE_CAP = { verb: 1, space: 1, delay: 1, pitch: 1, lofi: 1 };
function surpriseRack(rand) {
  const pool = RIDES.filter((r) => r.one && r.g !== 'repair' && !SURPRISE_OUT.includes(r.key));
  const want = 3 + Math.floor(rand() * 3), picked = [], per = {};
  for (let tries = 0; tries < 200 && picked.length < want; tries++) {
    const r = pool[Math.floor(rand() * pool.length)];
    const c = surpriseClass(r);
    if (picked.includes(r) || (per[c] || 0) >= (SURPRISE_CAP[c] || 2)) continue;
    picked.push(r); per[c] = (per[c] || 0) + 1;
  }
  const p = {};
  for (const r of picked) {
    p[r.key] = Math.round((0.25 + rand() * 0.4) * 100) / 100;
    if (r.x && r.x.chip && r.x.chip !== 'songKey') p[r.x.chip] = Math.floor(rand() * CHIP_OPTS[r.x.chip].length);
    if (r.x && r.x.tog) p[r.x.tog] = rand() < 0.3 ? 1 : 0;
    if (STRIP_KEYS.includes(r.key)) { p[r.key + 'Duck'] = 0.4; p[r.key + 'Hp'] = 0.2; }
  }
  return { n: 'Surprise: ' + picked.map((r) => r.name).join(' + '), f: '', p };
}

// Ride passes: the newest 30, numbered on from the last.
function addPass(passes, preset) {
  const k = passes.length ? passes[passes.length - 1].k + 1 : 1;
  return passes.concat([Object.assign({}, preset, { k })]).slice(-30);
}

function shuffleThree(rand) {
  const a = [0, 1, 2];
  for (let i = 2; i > 0; i--) { const j = Math.floor(rand() * (i + 1)); [a[i], a[j]] = [a[j], a[i]]; }
  return a;
}

// ---- Page state ---------------------------------------------------------------------------------
let userPresets = [], presetFolder = 'Motion', presetQ = '', curPreset = null, passes = [];
let abc = [null, null, null], abcBlind = false, abcMap = [0, 1, 2], abcCur = -1;
let firstSnap = null, firstOn = false, nowSnap = null, firstTimer = 0, passMoved = false, wasPlaying = false;
let presetsDamaged = '', presetsError = '', userPresetsAsked = false;
let fresh = store.get('vt-fresh') === '1';
let randomSource = Math.random;

const currentAsPreset = (name) => rackAsPreset(name, state, rides, chain);
const presetList = () => FACTORY.concat(userPresets);
const LOCKED_SAY = 'Committed: this Vantrel is locked. Unlock it in the ⋯ menu.';

function applyPreset(preset) {
  if (pageLocked) { flash(LOCKED_SAY); return false; }
  undoMark();
  const plan = planPreset(preset, state, rides);
  undoBusy = true;
  for (const [id, v] of plan.sets) tapP(id, v);
  setOrder(plan.order);
  setRides(plan.open);
  undoBusy = false;
  flash(preset.f ? preset.n + ' · ' + preset.f : preset.n);
  curPreset = { n: preset.n, f: preset.f || '' };
  saveExtra('preset', curPreset);
  presetBar();
  return true;
}

function stepPreset(dir) {
  const list = presetList();
  const i = stepIndex(list, curPreset, presetFolder, dir);
  if (i < 0 || !applyPreset(list[i])) return;
  presetFolder = list[i].f || presetFolder;
  if (!$('presetDialog').hidden) buildPresetDialog();
}

function presetBar() {
  const name = $('presetName');
  if (!name) return;
  const f = curPreset && FACTORY_FOLDERS.includes(curPreset.f) ? curPreset.f + ' / ' : '';
  setText(name.querySelector('.presetCur'), curPreset ? f + curPreset.n : 'No preset');
  name.dataset.tip = curPreset ? 'Rack preset: ' + f + curPreset.n + '. Click for every preset.' : 'Rack presets: click to pick one.';
  $('presetHeart').hidden = !(curPreset && curPreset.n.startsWith('Surprise: '));
}

function openPresets() {
  closeMenu();
  closePicker();
  closeCompare();
  if (curPreset && curPreset.f) presetFolder = curPreset.f;
  $('presetDialog').hidden = false;
  bridge.emit('getPresets', {});
  buildPresetDialog();
  $('presetSearch').focus();
}

function closePresets() { $('presetDialog').hidden = true; }

function presetHits() {
  const q = presetQ.trim().toLowerCase();
  if (presetFolder === 'Ride passes' && !q) return passes.slice().reverse();
  const all = presetList().concat(passes.slice().reverse());
  if (q) return all.filter((x) => (x.n + '\n' + presetSummary(x) + '\n' + x.f).toLowerCase().includes(q));
  return all.filter((x) => x.f === presetFolder);
}

function buildPresetDialog() {
  const folders = FACTORY_FOLDERS.concat(['My presets'], passes.length ? ['Ride passes'] : []);
  if (!folders.includes(presetFolder)) presetFolder = 'My presets';
  $('presetFolders').replaceChildren(...folders.map((f) => {
    const b = el('button', { class: 'presetFolder' + (f === presetFolder && !presetQ ? ' on' : ''), text: f });
    b.addEventListener('click', () => { presetFolder = f; presetQ = ''; $('presetSearch').value = ''; buildPresetDialog(); });
    return b;
  }));
  const hits = presetHits();
  const grid = $('presetGrid');
  if (!hits.length) {
    grid.replaceChildren(el('div', { class: 'presetEmpty', text: presetFolder === 'My presets' && !presetQ
      ? 'Nothing saved yet. Build a rack, type a name below and press Save.' : 'Nothing found.' }));
  } else {
    grid.replaceChildren(...hits.map((x) => {
      const sum = presetSummary(x);
      const on = curPreset && curPreset.n === x.n && curPreset.f === x.f;
      const item = el('div', { class: 'presetItem' + (on ? ' on' : ''), tabindex: '0', role: 'button',
        tip: x.n + ': ' + sum + '. Click to load it (it replaces the modules that are on; Volume stays).' },
        el('div', { class: 'presetItemName', text: x.n }), el('div', { class: 'presetItemSum', text: sum }));
      if (x.f === 'My presets' || x.f === 'Ride passes') {
        const del = el('button', { class: 'presetDel', text: '×', 'aria-label': 'Delete ' + x.n, tip: 'Delete this preset' });
        del.addEventListener('click', (e) => { e.stopPropagation(); deletePreset(x); });
        item.appendChild(del);
      }
      const load = () => { applyPreset(x); buildPresetDialog(); };
      item.addEventListener('click', load);
      item.addEventListener('keydown', (e) => { if (e.key === 'Enter') load(); });
      return item;
    }));
  }
  const warn = [presetsDamaged, presetsError].filter(Boolean).join(' ');
  setText($('presetWarn'), warn);
  $('presetWarn').hidden = !warn;
}

function deletePreset(x) {
  if (x.f === 'Ride passes') { passes = passes.filter((y) => y !== x); saveExtra('passes', passes); }
  else { userPresets = userPresets.filter((y) => y.n !== x.n); bridge.emit('presetOp', { op: 'delete', n: x.n }); }
  buildPresetDialog();
}

const onlyVolume = () => openKeys().every((k) => k === 'volume');

function savePreset(name) {
  name = name.trim();
  if (!name) { $('presetSave').focus(); return; }
  if (onlyVolume()) { flash('Turn on a few modules first, then save.'); return; }
  const preset = currentAsPreset(name);
  userPresets = userPresets.filter((x) => x.n !== name).concat([preset]);
  bridge.emit('presetOp', { op: 'save', preset });
  presetFolder = 'My presets';
  curPreset = { n: name, f: 'My presets' };
  saveExtra('preset', curPreset);
  presetBar();
  if (!$('presetDialog').hidden) buildPresetDialog();
  flash('Saved: ' + name);
}

function onPresets(payload) {
  if (!payload || typeof payload !== 'object') return;
  const list = typeof payload.text === 'string' ? parsePresetList(payload.text) : null;
  // A damaged file was put aside by the native side; say so rather than show an empty folder.
  // A damaged file was put aside by the native side: said until the page reloads. A refused
  // save (too large, too many) is said with the answer that refused it.
  if (typeof payload.damaged === 'string' && payload.damaged) {
    presetsDamaged = 'Your presets file could not be read. It was kept as ' + payload.damaged + '; new presets go to a fresh file.';
    flash(presetsDamaged);
  }
  presetsError = typeof payload.error === 'string' ? payload.error : '';
  if (presetsError) flash(presetsError);
  if (list) userPresets = list;
  if (!$('presetDialog').hidden) buildPresetDialog();
}

function surpriseMe() {
  const preset = surpriseRack(randomSource);
  applyPreset(preset);
}

function saveSurprise() {
  if (!curPreset) return;
  if (onlyVolume()) { flash('Turn on a few modules first, then save.'); return; }
  const name = curPreset.n.replace(/^Surprise: /, '');
  const preset = currentAsPreset(name);
  userPresets = userPresets.filter((x) => x.n !== name).concat([preset]);
  bridge.emit('presetOp', { op: 'save', preset });
  curPreset = { n: name, f: 'My presets' };
  saveExtra('preset', curPreset);
  presetBar();
  flash('Saved to My presets: ' + name + '. Rename it in Presets.');
}

// ---- Quick balances -----------------------------------------------------------------------------
const LETTERS = ['A', 'B', 'C'];
function abcClick(i, option) {
  if (abcBlind) {
    const slot = abcMap[i];
    if (!abc[slot]) return;
    applyPreset(Object.assign({}, abc[slot], { n: 'Balance ' + (i + 1), f: '' }));
    abcCur = i;
  } else if (!abc[i] || option) {
    abc[i] = currentAsPreset('Balance ' + LETTERS[i]);
    abc[i].f = '';
    saveExtra('abc', abc);
    flash('Kept this sound as ' + LETTERS[i] + '.');
  } else {
    applyPreset(abc[i]);
    abcCur = i;
  }
  compareButtons();
}

function abcBlindToggle() {
  if (abcBlind) { abcBlind = false; abcCur = -1; compareButtons(); return; }
  if (abc.filter(Boolean).length < 2) { flash('Keep at least two balances first (click A, change the sound, click B).'); return; }
  abcMap = shuffleThree(randomSource);
  abcBlind = true;
  abcCur = -1;
  compareButtons();
  flash('Blind: the numbers play the balances in a hidden order. Listen, and press Keep on the one you like.');
}

function abcKeep() {
  if (abcCur < 0) { flash('Click a number first.'); return; }
  const letter = LETTERS[abcBlind ? abcMap[abcCur] : abcCur];
  abcBlind = false;
  abcCur = LETTERS.indexOf(letter);
  compareButtons();
  flash('You kept ' + letter + '. It is playing now.');
}

// ---- 1st version and passes ---------------------------------------------------------------------
function keepFirst(quiet) {
  clearTimeout(firstTimer);
  firstTimer = 0;
  firstSnap = Object.assign(currentAsPreset('1st version'), { f: '', t: Date.now() });
  saveExtra('first', firstSnap);
  if (!quiet) flash('Kept this as the 1st version.');
}

function firstToggle() {
  if (!firstSnap) { flash('The 1st version is kept 2 minutes after you start, or pick "Keep this as the 1st version" in the ⋯ menu.'); return; }
  if (!firstOn) {
    nowSnap = { preset: currentAsPreset('Now'), cur: curPreset };
    nowSnap.preset.f = '';
    if (!applyPreset(firstSnap)) return;
    firstOn = true;
    flash('The 1st version. Click 1st ⇄ now again to come back.');
  } else {
    if (!applyPreset(nowSnap.preset)) return;
    curPreset = nowSnap.cur;
    saveExtra('preset', curPreset);
    presetBar();
    firstOn = false;
    flash('Back to now.');
  }
  compareButtons();
}

// The 1st version is kept quietly two minutes after the first module opens.
function firstWatch() {
  if (firstSnap || firstTimer || onlyVolume()) return;
  firstTimer = setTimeout(() => { firstTimer = 0; if (!firstSnap && !onlyVolume()) keepFirst(true); }, 120000);
}

function passWatch() {
  const playing = status.playing === true;
  if (wasPlaying && !playing && passMoved) {
    const d = new Date();
    const hm = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
    const k = passes.length ? passes[passes.length - 1].k + 1 : 1;
    passes = addPass(passes, Object.assign(currentAsPreset('Pass ' + k + ' · ' + hm), { f: 'Ride passes' }));
    saveExtra('passes', passes);
    passMoved = false;
  }
  wasPlaying = playing;
}

// ---- Listening aids -----------------------------------------------------------------------------
function setPhone(on, announce) {
  setAttr($('phoneBtn'), 'aria-pressed', on);
  if (!announce) return;
  bridge.emit('phoneCheck', { on });
  flash(on ? 'Phone check on: this is roughly how a phone speaker plays the track.' : 'Phone check off.');
}

function setFresh(on, keep = true) {
  fresh = on;
  if (keep) store.set('vt-fresh', on ? '1' : '0');
  document.documentElement.classList.toggle('fresh', on);
  $('freshTop').hidden = !on;
  compareButtons();
}

// ---- Compare popover ----------------------------------------------------------------------------
function compareButtons() {
  const pop = $('comparePop');
  if (!pop) return;
  pop.querySelectorAll('.abcBtn').forEach((b, i) => {
    const full = abcBlind ? !!abc[abcMap[i]] : !!abc[i];
    b.textContent = abcBlind ? String(i + 1) : LETTERS[i];
    b.hidden = abcBlind && !full;
    b.classList.toggle('full', full);
    b.setAttribute('aria-pressed', String(abcCur === i));
  });
  $('abcBlindBtn').setAttribute('aria-pressed', String(abcBlind));
  $('firstBtn').textContent = firstOn ? '1st ⇄ Now' : '1st ⇄ now';
  $('freshBtn').textContent = fresh ? 'Fresh ears: on' : 'Fresh ears';
}

function openCompare() {
  const pop = $('comparePop');
  if (!pop.hidden) { closeCompare(); return; }
  pop.hidden = false;
  compareButtons();
  const r = boxOf($('compareBtn')), m = boxOf(pop);
  pop.style.top = (r.bottom + 6) + 'px';
  pop.style.left = Math.max(8, Math.min(viewW() - m.width - 8, r.right - m.width)) + 'px';
}

function closeCompare() { const pop = $('comparePop'); if (pop) pop.hidden = true; }

function buildPresetUi() {
  const prev = el('button', { id: 'presetPrev', class: 'presetStep', text: '◀', tip: 'The previous preset in this folder.', 'aria-label': 'Previous preset' });
  const name = el('button', { id: 'presetName', 'aria-haspopup': 'dialog' },
    el('span', { class: 'presetLabel', text: 'Preset ▾' }), el('span', { class: 'presetCur', text: 'No preset' }));
  const next = el('button', { id: 'presetNext', class: 'presetStep', text: '▶', tip: 'The next preset in this folder.', 'aria-label': 'Next preset' });
  const heart = el('button', { id: 'presetHeart', text: '♡ Save', tip: 'Keep this surprise in My presets.' });
  heart.hidden = true;
  const bar = el('span', { id: 'presetBar' }, prev, name, next, heart);
  $('mode').after(bar);
  prev.addEventListener('click', () => stepPreset(-1));
  next.addEventListener('click', () => stepPreset(1));
  name.addEventListener('click', () => ($('presetDialog').hidden ? openPresets() : closePresets()));
  heart.addEventListener('click', saveSurprise);

  const compare = el('button', { id: 'compareBtn', text: 'Compare ▾', tip: 'Compare: quick balances, the 1st version, Phone check and Fresh ears.' });
  const freshTop = el('button', { id: 'freshTop', text: 'Fresh ears', tip: 'Fresh ears is on: meters and numbers are hidden. Click to show them again.' });
  freshTop.hidden = true;
  $('help').before(freshTop, compare);
  compare.addEventListener('click', openCompare);
  freshTop.addEventListener('click', () => setFresh(false));

  const abcBtns = LETTERS.map((l, i) => {
    const b = el('button', { class: 'abcBtn', text: l, tip: 'Quick balance ' + l + ': click an empty letter to keep the sound, a full one to play it back (Alt-click keeps it again).' });
    b.addEventListener('click', (e) => abcClick(i, e.altKey));
    return b;
  });
  const blind = el('button', { id: 'abcBlindBtn', text: 'Blind', tip: 'Blind: plays the kept balances under numbers in a hidden order.' });
  const keep = el('button', { id: 'abcKeepBtn', text: 'Keep', tip: 'Keep the balance you chose.' });
  const first = el('button', { id: 'firstBtn', text: '1st ⇄ now', tip: 'Switch between the 1st version and now.' });
  const phone = el('button', { id: 'phoneBtn', text: 'Phone', 'aria-pressed': 'false', tip: 'Phone check: hear roughly how a phone speaker plays the track.' });
  const freshBtn = el('button', { id: 'freshBtn', text: 'Fresh ears', tip: 'Fresh ears: hide the meters and numbers and listen only.' });
  blind.addEventListener('click', abcBlindToggle);
  keep.addEventListener('click', abcKeep);
  first.addEventListener('click', firstToggle);
  phone.addEventListener('click', () => setPhone(phone.getAttribute('aria-pressed') !== 'true', true));
  freshBtn.addEventListener('click', () => setFresh(!fresh));
  const pop = el('div', { id: 'comparePop', role: 'dialog', 'aria-label': 'Compare' },
    el('div', { class: 'popHead', text: 'Quick balances' }), el('div', { class: 'popRow' }, ...abcBtns, blind, keep),
    el('div', { class: 'popRow' }, first),
    el('div', { class: 'popHead', text: 'Listen' }), el('div', { class: 'popRow' }, phone, freshBtn));
  pop.hidden = true;
  document.body.appendChild(pop);

  const search = el('input', { id: 'presetSearch', type: 'search', placeholder: 'Find a preset or a module', autocomplete: 'off', spellcheck: 'false' });
  const surprise = el('button', { class: 'surpriseBtn', text: 'Surprise me', tip: 'Surprise me: a few modules picked at random, at moderate amounts.' });
  const close = el('button', { class: 'presetClose', text: '×', 'aria-label': 'Close' });
  const saveName = el('input', { id: 'presetSave', type: 'text', placeholder: 'Preset name', maxlength: '80', autocomplete: 'off', spellcheck: 'false' });
  const saveBtn = el('button', { id: 'presetSaveBtn', class: 'action', text: 'Save' });
  const dialog = el('div', { id: 'presetDialog', role: 'dialog', 'aria-label': 'Rack presets' },
    el('div', { class: 'presetHead' }, el('b', { text: 'Rack presets' }), search, surprise, close),
    el('div', { id: 'presetWarn', role: 'alert' }),
    el('div', { id: 'presetFolders' }), el('div', { id: 'presetGrid' }),
    el('div', { class: 'presetSaveRow' }, el('span', { text: 'Save this rack as' }), saveName, saveBtn));
  dialog.hidden = true;
  document.body.appendChild(dialog);
  search.addEventListener('input', () => { presetQ = search.value; buildPresetDialog(); });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { const hit = presetHits()[0]; if (hit) { applyPreset(hit); buildPresetDialog(); } }
  });
  surprise.addEventListener('click', surpriseMe);
  close.addEventListener('click', closePresets);
  saveBtn.addEventListener('click', () => savePreset(saveName.value));
  saveName.addEventListener('keydown', (e) => { if (e.key === 'Enter') savePreset(saveName.value); });

  const bottomSurprise = el('button', { id: 'surpriseBottom', text: 'Surprise me', tip: 'Surprise me: a few modules picked at random, at moderate amounts.' });
  $('statusLine').before(bottomSurprise);
  bottomSurprise.addEventListener('click', surpriseMe);
}

function wirePresets() {
  buildPresetUi();
  document.addEventListener('pointerdown', (e) => {
    const d = $('presetDialog'), pop = $('comparePop');
    if (!d.hidden && !d.contains(e.target) && !$('presetBar').contains(e.target)) closePresets();
    if (!pop.hidden && !pop.contains(e.target) && e.target !== $('compareBtn')) closeCompare();
  }, true);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') { closePresets(); closeCompare(); } });
  $('more').addEventListener('click', () => { closePresets(); closeCompare(); }, true);
  bridge.on('presets', onPresets);
  bridge.on('extras', (x) => {
    if (!x || typeof x !== 'object') return;
    // The user presets once the page is answered, so ◀ ▶ step through them too.
    if (!userPresetsAsked) { userPresetsAsked = true; bridge.emit('getPresets', {}); }
    const read = (t) => { try { return JSON.parse(t); } catch (e) { return null; } };
    const ps = typeof x.passes === 'string' ? read(x.passes) : null;
    if (Array.isArray(ps)) passes = ps.map(cleanPreset).filter((y) => y && typeof y.k === 'number').slice(-30);
    const a = typeof x.abc === 'string' ? read(x.abc) : null;
    if (Array.isArray(a) && a.length === 3) abc = a.map((y) => (y ? cleanPreset(y) : null));
    const c = typeof x.preset === 'string' ? read(x.preset) : null;
    curPreset = c && typeof c.n === 'string' && typeof c.f === 'string' ? { n: c.n, f: c.f } : null;
    const f = typeof x.first === 'string' ? read(x.first) : null;
    const fp = f ? cleanPreset(f) : null;
    if (fp) firstSnap = fp;
    presetBar();
    compareButtons();
  });
  onHook('cards', firstWatch);
  onHook('status', () => { passWatch(); if (typeof status.phone === 'boolean') setPhone(status.phone, false); });
  // A move while the host plays makes this stretch a ride pass.
  const emit = bridge.emit;
  bridge.emit = (name, obj) => { if (name === 'setParam' && status.playing) passMoved = true; return emit(name, obj); };
  setFresh(fresh, false);
  presetBar();
}
