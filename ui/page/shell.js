// ==== Globals ==================================================================================
const MIDI_VERSION = '__VT_MIDI__' === '1';
const VERSION = '__VT_VERSION__';

const state = Object.assign({}, DEF);
const status = { level: -100, target: -100, autoDb: 0, handDb: 0, gated: true, learned: false, playing: false,
  bpm: 120, midi: { map: {}, learning: '', queue: 0, seen: '' } };
let rides = new Set();
let chain = DEFAULT_ORDER.slice();
let ridesLocalAt = -Infinity, chainLocalAt = -Infinity; // no local change yet
const extras = { passes: '', abc: '', preset: '', first: '', lock: '', sections: '', notes: '' };

const $ = (id) => document.getElementById(id);

// A large window draws the page larger: the body is scaled by uiScale (1 up to a window of
// 1280 × 900, at most 1.5), so the layout stays that of a 1280-wide page. What is read from the
// screen (element boxes, the window's size) is in screen pixels; what is written as a position
// is in the page's own, hence these.
let uiScale = 1;
const viewW = () => window.innerWidth / uiScale;
const viewH = () => window.innerHeight / uiScale;
function boxOf(node) {
  const r = node.getBoundingClientRect();
  return { left: r.left / uiScale, top: r.top / uiScale, right: r.right / uiScale, bottom: r.bottom / uiScale,
    width: r.width / uiScale, height: r.height / uiScale };
}
const scaleFor = (w, h) => Math.max(1, Math.min(1.5, w / 1280, h / 900));
function applyScale() {
  const s = scaleFor(window.innerWidth, window.innerHeight);
  if (Math.abs(s - uiScale) < 0.001 && document.body.style.width) return false;
  uiScale = s;
  const body = document.body.style, root = document.documentElement.style;
  body.transform = s === 1 ? '' : 'scale(' + s + ')';
  body.width = s === 1 ? '' : viewW() + 'px';
  body.height = s === 1 ? '' : viewH() + 'px';
  root.setProperty('--vw', viewW() + 'px');
  root.setProperty('--vh', viewH() + 'px');
  return true;
}
const nowMs = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
// DOM helpers: user texts always go in as text, never as markup.
// el('div', { class, text, tip, ...attributes }, ...children); string children become text nodes.
function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 'tip') node.dataset.tip = v;
    else node.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) node.append(c);
  return node;
}
// Writes a text, an attribute or a style property only when it changed: the status comes 30 times
// a second, and a write of the same value still costs the page a style pass, a layout and a paint.
const setText = (node, t) => { if (node && node.textContent !== t) node.textContent = t; };
const setAttr = (node, name, v) => { v = String(v); if (node.getAttribute(name) !== v) node.setAttribute(name, v); };
// A style property reads back in the browser's own form, so the value last written is kept.
const styleWritten = new WeakMap();
function setStyle(node, prop, v) {
  let m = styleWritten.get(node);
  if (!m) styleWritten.set(node, (m = {}));
  if (m[prop] === v) return;
  m[prop] = v;
  node.style[prop] = v;
}
const setHidden = (node, hide) => { if (node.hidden !== hide) node.hidden = hide; };

// Hooks the areas join: "card" (card, row) when a card is made, "cards" after every rebuild,
// "render" after the controls are written, "heard" on every status that arrives, "status" when
// the status is shown (once a frame, with the newest), "trace" after points arrive.
const HOOKS = { card: [], cards: [], render: [], heard: [], status: [], trace: [] };
const onHook = (name, fn) => { HOOKS[name].push(fn); };
const runHooks = (name, ...args) => { for (const fn of HOOKS[name]) fn(...args); };

const store = {
  get(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } },
  set(k, v) { try { window.localStorage.setItem(k, String(v)); } catch (e) { /* storage is optional */ } },
};

// ==== Change path ==============================================================================
// While committed, nothing on the page may move the rack: the mirror and the native side stay
// together because the change path itself refuses.
let pageLocked = false;
function lockRefused() {
  if (!pageLocked) return false;
  flash('Committed: this Vantrel is locked. Unlock it in the ⋯ menu.');
  return true;
}

function setP(id, v) {
  if (lockRefused()) return;
  state[id] = v;
  bridge.emit('setParam', { id, value: v });
  render();
}

function gesture(id, start) {
  if (pageLocked) return;
  if (start && id !== 'ride') undoMark();
  bridge.emit('gesture', { id, start });
}

function tapP(id, v) {
  gesture(id, true);
  setP(id, v);
  gesture(id, false);
}

function saveExtra(key, value) {
  extras[key] = JSON.stringify(value);
  bridge.emit('setExtra', { key, text: extras[key] });
}

// The open modules in the processor's bit order.
const openKeys = () => RIDE_KEYS.filter((k) => rides.has(k));
const sendRides = () => bridge.emit('setRides', { rides: openKeys() });

function setRides(keys) {
  if (lockRefused()) return;
  rides = new Set(keys.filter((k) => RIDE_KEYS.includes(k)));
  ridesLocalAt = nowMs();
  sendRides();
  buildCards();
}

function setAllRides(keys) {
  if (lockRefused()) return;
  undoMark();
  setRides(keys);
}

function setOrder(keys) {
  if (lockRefused()) return;
  chain = keys.slice();
  chainLocalAt = nowMs();
  bridge.emit('setOrder', { order: chain });
}

// ==== Tips and flash ===========================================================================
let help = store.get('vt-help') === '1';
let tipTimer = 0, stickyUntil = 0, mouseDown = false;

function showTip(el, x) {
  const tip = $('tip');
  tip.textContent = el.dataset.tip;
  tip.style.display = 'block';
  const r = boxOf(el), t = boxOf(tip);
  const cx = x !== undefined ? x / uiScale : r.left + r.width / 2;
  let left = Math.max(8, Math.min(viewW() - t.width - 8, cx - t.width / 2));
  let top = r.bottom + 8;
  if (top + t.height > viewH() - 8) top = Math.max(8, r.top - t.height - 8);
  tip.style.left = left + 'px';
  tip.style.top = top + 'px';
}

function hideTip(force) {
  clearTimeout(tipTimer);
  if (!force && nowMs() < stickyUntil) return;
  $('tip').style.display = 'none';
}

function flash(text) {
  const tip = $('tip');
  hideTip(true);
  tip.textContent = text;
  tip.style.display = 'block';
  const bar = boxOf($('bottom')), t = boxOf(tip);
  tip.style.left = Math.max(8, (viewW() - t.width) / 2) + 'px';
  tip.style.top = Math.max(8, bar.top - t.height - 8) + 'px';
  stickyUntil = nowMs() + 3500;
  setTimeout(() => { if (nowMs() >= stickyUntil) hideTip(true); }, 3600);
}

function wireTips() {
  document.addEventListener('pointerdown', () => { mouseDown = true; hideTip(); }, true);
  document.addEventListener('pointerup', () => { mouseDown = false; }, true);
  document.addEventListener('mouseleave', () => { stickyUntil = 0; hideTip(true); });
  document.addEventListener('pointerover', (e) => {
    const el = e.target.closest && e.target.closest('[data-tip]');
    hideTip();
    if (!el || mouseDown) return;
    if (!help && el.id !== 'help') return;
    const x = el.id === 'history' ? e.clientX : undefined;
    tipTimer = setTimeout(() => { if (!mouseDown) showTip(el, x); }, help ? 220 : 650);
  });
}

function setHelp(on, announce) {
  help = on;
  store.set('vt-help', on ? '1' : '0');
  if (announce) flash(on ? 'Help is on: point at anything to see what it does.' : 'Help is off. Click ? to turn it on again.');
}

// ==== In-page menu =============================================================================
let menuAnchor = null;

function openMenu(anchor, items) {
  const menu = $('menu');
  if (menuAnchor === anchor) { closeMenu(); return; }
  menu.replaceChildren();
  for (const item of items) {
    if (item === '-') { menu.appendChild(document.createElement('hr')); continue; }
    const b = document.createElement('button');
    b.setAttribute('role', item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem');
    if (item.checked !== undefined) b.setAttribute('aria-checked', String(!!item.checked));
    const check = document.createElement('span');
    check.className = 'check';
    check.textContent = item.checked ? '✓' : '';
    const label = document.createElement('span');
    label.textContent = item.label;
    b.append(check, label);
    if (item.kbd) { const k = document.createElement('span'); k.className = 'kbd'; k.textContent = item.kbd; b.appendChild(k); }
    const run = (e) => { e.preventDefault(); closeMenu(); item.act && item.act(); };
    b.addEventListener('pointerdown', run);
    b.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') run(e); });
    menu.appendChild(b);
  }
  menu.style.display = 'block';
  const r = boxOf(anchor), m = boxOf(menu);
  let top = r.bottom + 4;
  if (top + m.height > viewH() - 8) top = Math.max(8, r.top - m.height - 4);
  menu.style.top = top + 'px';
  menu.style.left = Math.max(8, Math.min(viewW() - m.width - 8, r.left)) + 'px';
  menuAnchor = anchor;
  const first = menu.querySelector('button');
  if (first) first.focus();
}

function closeMenu() {
  $('menu').style.display = 'none';
  menuAnchor = null;
}

// The ⋯ menu, in its order; bracketed items of the order only while they apply.
function moreMenu() {
  const items = [
    { label: 'Inspire…', act: openInspire },
    { label: 'Ride the song (find sections, ride them)', act: rideTheSong },
  ];
  if (sectionsUndo) items.push({ label: 'Undo found sections', act: undoFoundSections });
  if (Object.keys(inTaste.m).length) items.push({ label: 'Inspire: forget my taste', act: forgetTaste });
  items.push({ label: 'Rack presets…', act: openPresets }, { label: 'Surprise me', act: surpriseMe });
  if (solo.size) items.push({ label: 'Clear Solo', act: clearSolo });
  items.push('-', { label: 'Guide', kbd: '?', act: openGuide });
  if (!MIDI_VERSION) items.push({ label: 'Learn All', act: () => flash(LEARN_ALL_PLAIN_MENU) });
  items.push({ label: 'Group faders (Rhythm, Space, Lows)', act: showGroupFaders },
    { label: 'Ride history: full or slim', act: () => setHistFull(!histFull) },
    { label: 'Show the tutorial', act: startTour },
    { label: help ? 'Turn help off' : 'Turn help on', act: () => setHelp(!help, true) }, '-');
  if (MIDI_VERSION) {
    items.push({ label: 'Learn All', act: learnAllClick });
    if (Object.keys(status.midi.map || {}).length) items.push({ label: 'Forget all mappings', act: () => bridge.emit('forgetAll', {}) });
    items.push('-');
  }
  items.push({ label: 'Put the rack back in its normal order', act: () => { undoMark(); setOrder(DEF_ORDER); buildCards(); } },
    { label: 'Turn every module off', act: () => setAllRides([]) },
    { label: 'Save these modules (and their order) as default', act: () => {
      bridge.emit('saveDefaultRides', {});
      flash('New Vantrels will open with these modules on, in this order.');
    } }, '-',
    pageLocked ? { label: 'Unlock (Committed)', act: () => setLock(false) } : { label: 'Commit: lock this sound', act: () => setLock(true) },
    { label: 'Keep this as the 1st version', act: () => keepFirst(false) }, '-',
    fresh ? { label: 'Fresh ears off (show meters)', act: () => setFresh(false) } : { label: 'Fresh ears (hide meters and numbers)', act: () => setFresh(true) },
    { label: 'Relearn level (Auto)', act: () => bridge.emit('relearn', {}) },
    { label: theme() === 'dark' ? 'Light look' : 'Dark look', act: () => setTheme(theme() === 'dark' ? 'light' : 'dark') },
    { label: 'Check for updates', act: () => window.KestrovaUpdate && window.KestrovaUpdate.check() }, '-',
    { label: 'Version: Vantrel ' + VERSION, act: () => flash('Vantrel ' + VERSION + ' by Kestrova') });
  openMenu($('more'), items);
}

function wireMenu() {
  $('more').addEventListener('click', moreMenu);
  document.addEventListener('pointerdown', (e) => {
    if (!menuAnchor) return;
    if ($('menu').contains(e.target) || menuAnchor.contains(e.target)) return;
    closeMenu();
  }, true);
}

// ==== Looks ====================================================================================
const theme = () => document.documentElement.dataset.theme || 'light';
function setTheme(t) {
  document.documentElement.dataset.theme = t;
  store.set('vt-theme2', t);
  repaintLooks();
}

// Module colours are computed, not styled: a change of look repaints them.
function repaintLooks() {
  lookCache = null;
  paintColours();
  buildRideBar();
  queueDraw();
}

// ==== Undo =====================================================================================
const undoStack = [], redoStack = [];
// No step yet: the first change, however soon after the start, is a step of its own.
let undoAt = -Infinity, undoBusy = false;

function snapshot() {
  const p = {};
  for (const k of Object.keys(DEF)) if (k !== 'ride') p[k] = state[k];
  return { p, r: Array.from(rides), o: chain.slice() };
}

function undoMark() {
  if (undoBusy) return;
  const t = nowMs();
  if (t - undoAt < 600) { undoAt = t; return; }
  undoAt = t;
  undoStack.push(snapshot());
  if (undoStack.length > 100) undoStack.shift();
  redoStack.length = 0;
  undoButtons();
}

function applySnapshot(s) {
  undoBusy = true;
  for (const k of Object.keys(s.p)) if (state[k] !== s.p[k]) tapP(k, s.p[k]);
  if (s.o.join(',') !== chain.join(',')) { setOrder(s.o); buildCards(); }
  const now = Array.from(rides).sort().join(','), then = s.r.slice().sort().join(',');
  if (now !== then) setRides(s.r); else buildCards();
  undoBusy = false;
  undoAt = -Infinity;
}

function undoStep(back) {
  if (lockRefused()) return;
  const from = back ? undoStack : redoStack, to = back ? redoStack : undoStack;
  if (!from.length) return;
  to.push(snapshot());
  applySnapshot(from.pop());
  undoButtons();
  flash(back ? 'Undone' : 'Redone');
}

function undoButtons() {
  $('undo').disabled = !undoStack.length;
  $('redo').disabled = !redoStack.length;
}

// ==== Window size ==============================================================================
let sizePending = null, sizeInFlight = null, sizeTimer = 0;

function requestSize(w, h) {
  sizePending = { w: Math.round(w), h: Math.round(h) };
  sendSize();
}

function sendSize() {
  if (sizeInFlight || !sizePending) return;
  if (sizePending.w === window.innerWidth && sizePending.h === window.innerHeight) { sizePending = null; return; }
  sizeInFlight = sizePending;
  sizePending = null;
  bridge.emit('resize', sizeInFlight);
  sizeTimer = setTimeout(sizeDone, 120);
}

function sizeDone() {
  clearTimeout(sizeTimer);
  sizeInFlight = null;
  requestAnimationFrame(sendSize);
}

function wireGrip() {
  const grip = $('grip');
  let start = null;
  grip.addEventListener('pointerdown', (e) => {
    grip.setPointerCapture(e.pointerId);
    start = { x: e.screenX, y: e.screenY, w: window.innerWidth, h: window.innerHeight };
  });
  grip.addEventListener('pointermove', (e) => {
    if (start) requestSize(start.w + e.screenX - start.x, start.h + e.screenY - start.y);
  });
  grip.addEventListener('pointerup', () => { start = null; });
  grip.addEventListener('dblclick', () => requestSize(1000, 700));
  window.addEventListener('resize', () => {
    if (sizeInFlight && window.innerWidth === sizeInFlight.w && window.innerHeight === sizeInFlight.h) sizeDone();
    applyScale();
    queueDraw();
    clearTimeout(fitTimer);
    fitTimer = setTimeout(fitCards, 60);
  });
}
let fitTimer = 0;

// ==== Keyboard =================================================================================
function inTextField(e) {
  const t = e.target;
  return t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable);
}

function wireKeys() {
  document.addEventListener('keydown', (e) => {
    if (((e.metaKey || e.ctrlKey) && (e.key === 'f' || e.key === 'F')) || (e.key === '/' && !inTextField(e))) {
      e.preventDefault();
      openPicker(pickerGroup || 'ride', null, '');
    } else if (e.key === 'Escape') {
      closeMenu();
      closePicker();
      if (status.midi && status.midi.learning) bridge.emit('learn', { id: '' });
    } else if ((e.metaKey || e.ctrlKey) && (e.key === 'z' || e.key === 'Z') && !inTextField(e)) {
      e.preventDefault();
      undoStep(!e.shiftKey);
    }
  });
}


// ==== Rendering ================================================================================
function render() {
  for (const update of outControls) update();
  for (const card of cardEls.values()) for (const update of card.updates) update();
  // The amount lines: the parameter values, while the host plays the effective amounts (with
  // each trace point).
  if (!(status.playing && trace.length)) amountLines(false);
  runHooks('render');
  queueDraw();
}

function modeText() {
  const open = openKeys();
  if (!open.length) return 'All off: audio passes untouched';
  if (!status.playing) return 'Waiting for audio';
  if (rides.has('volume') && state.auto > 0.5) {
    if (status.gated) return 'Auto holds in the pause';
    return status.learned ? 'Auto rides toward the take’s level' : 'Auto is learning the take';
  }
  if (open.length > 3) return open.length + ' modules on';
  return 'Riding ' + open.map(rideName).join(', ').toLowerCase();
}

// The latency the processor reports; the page's own sum only until the first status has it.
function latencyText() {
  let ms;
  if (typeof status.latencyMs === 'number') ms = Math.round(status.latencyMs);
  else {
    ms = PITCH_KEYS.some((k) => rides.has(k)) ? LATENCY.bend : 0;
    for (const k of ['clean', 'deroom', 'declick', 'makeroom']) if (rides.has(k)) ms += LATENCY[k];
  }
  return ms ? ms + ' ms' : '';
}

function modeMenu() {
  if (cardEls.size <= 3) return;
  openMenu($('mode'), rackKeys().map((k) => ({ label: rideName(k), act: () => jumpToCard(k) })));
}

function jumpToCard(key) {
  const card = cardEls.get(key);
  if (!card) return;
  card.scrollIntoView({ inline: 'center', block: 'nearest', behavior: 'smooth' });
  card.classList.add('jump');
  setTimeout(() => card.classList.remove('jump'), 1400);
}

// A status held back by an adoption guard is looked at again once the guard has passed, and one
// adopted is rendered whole on the new cards: the processor sends a status only when something
// in it changes, so none may follow.
let guardRecheck = 0;
function recheckStatusAfter(ms) {
  if (!guardRecheck) guardRecheck = setTimeout(() => { guardRecheck = 0; renderStatus(); }, Math.ceil(ms) + 20);
}

// The readings that move on every tick while the host plays: no control shows them, so a status
// that brings nothing else leaves the controls alone (the meters and hooks still follow it).
const READINGS = new Set(['in', 'out', 'level', 'target', 'ppq', 'sense', 'keyConf']);
let controlsStale = true;

// readingsOnly: called for a status in which only readings may have moved.
function renderStatus(readingsOnly = false) {
  const t = nowMs();
  if (Array.isArray(status.rides)) {
    const known = status.rides.filter((k) => RIDE_KEYS.includes(k));
    const differs = known.length !== rides.size || known.some((k) => !rides.has(k));
    if (differs && t - ridesLocalAt > 800) { rides = new Set(known); buildCards(); renderStatus(); return; }
    if (differs) recheckStatusAfter(800 - (t - ridesLocalAt));
  }
  if (Array.isArray(status.order)) {
    const known = status.order.filter((k) => DEF_ORDER.includes(k));
    const differs = known.length === DEF_ORDER.length && known.join(',') !== chain.join(',');
    if (differs && t - chainLocalAt > 800) { chain = known; buildCards(); renderStatus(); return; }
    if (differs) recheckStatusAfter(800 - (t - chainLocalAt));
  }
  const keyWas = keySure;
  if (typeof status.keyHeard === 'number' && status.keyHeard >= 0 && status.keyConf >= 0.45) keySure = status.keyHeard;
  const mode = modeText();
  setText($('mode'), mode);
  setAttr($('mode'), 'data-tip', mode);
  $('mode').classList.toggle('many', cardEls.size > 3);
  // "Latency" is a word of its own, which a narrow window leaves out.
  setText($('latency').lastChild, latencyText());
  $('latency').classList.toggle('none', !latencyText());
  const meter = document.querySelector('#volMeter i');
  if (meter) {
    const out = typeof status.out === 'number' && status.out > 0 ? 20 * Math.log10(status.out) : -100;
    setStyle(meter, 'transform', 'scaleY(' + (status.playing ? clamp(dbToPos(out), 0, 1) : 0) + ')');
  }
  setText($('autoReadout'), READ.autoLine(state.auto > 0.5, Number(status.autoDb) || 0));
  $('live').classList.toggle('on', status.playing === true);
  if (!readingsOnly || controlsStale || keySure !== keyWas) {
    controlsStale = false;
    for (const card of cardEls.values()) for (const update of card.updates) update();
    for (const update of outControls) update();
  }
  if (!(status.playing && trace.length)) amountLines(false);
  runHooks('status');
}
