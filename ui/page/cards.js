// ==== Card values ==============================================================================
// The Volume scale and the readout texts: pure functions of values (tested under node).

// Fader position (0 bottom .. 1 top) to dB, piecewise linear from 0.04 up.
const CURVE = [[0, -Infinity], [0.04, -30], [0.18, -20], [0.34, -12], [0.52, -6], [0.72, 0], [0.86, 6], [1, 12]];
const RIDE_MIN = -30, RIDE_MAX = 12, RANGE_MAX = 12, PAD = 14;
const MINUS = '\u2212';

function dbToPos(db) {
  if (!(db > RIDE_MIN)) return db <= -41.9 || Number.isNaN(db) ? 0 : 0.04 * Math.max(0, (db + 42) / 12);
  if (db > RIDE_MAX) return 1;
  for (let i = 2; i < CURVE.length; i++) {
    const [p1, d1] = CURVE[i];
    if (db <= d1) {
      const [p0, d0] = CURVE[i - 1];
      return p0 + (p1 - p0) * (db - d0) / (d1 - d0);
    }
  }
  return 1;
}

function posToDb(p) {
  p = Math.max(0, Math.min(1, p));
  if (p <= 0.04) return RIDE_MIN;
  for (let i = 2; i < CURVE.length; i++) {
    const [p1, d1] = CURVE[i];
    if (p <= p1) {
      const [p0, d0] = CURVE[i - 1];
      return d0 + (d1 - d0) * (p - p0) / (p1 - p0);
    }
  }
  return RIDE_MAX;
}

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const signed = (v, digits, dead = 0) => (v > dead ? '+' : v < -dead ? MINUS : '') + Math.abs(v).toFixed(digits);
const pct = (v) => Math.round(v * 100) + '%';

const dbText = (v) => (v <= -29.9999 ? '-inf dB' : (v > 0 ? '+' : '') + v.toFixed(1) + ' dB');

const READ = {
  volume: (db) => (db <= -29.999 ? MINUS + '∞' : (db > 0 ? '+' : db < 0 ? MINUS : '') + Math.abs(db).toFixed(1)) + ' dB',
  autoLine: (on, db) => (!on ? '' : 'Auto ' + (db >= 0.05 ? '+' : db <= -0.05 ? MINUS : '±') + Math.abs(db).toFixed(1) + ' dB'),
  bend: (bend, range) => {
    const s = bend * range;
    return (s > 0.005 ? '+' : s < 0 && Math.abs(s) >= 0.05 ? MINUS : '') + Math.abs(s).toFixed(1) + ' st';
  },
  cutoff: (v, lowPass) => {
    if (v < 0.005) return 'Off';
    const a = Math.pow(v, 0.9);
    const f = lowPass ? 20000 * Math.pow(60 / 20000, a) : 20 * Math.pow(9000 / 20, a);
    return f >= 1000 ? (f / 1000).toFixed(1) + ' kHz' : Math.round(f) + ' Hz';
  },
  filter: (lp, hp) => {
    const short = (t) => t.replace(' kHz', 'k').replace(' Hz', '');
    const l = lp >= 0.005, hi = hp >= 0.005;
    if (!l && !hi) return 'Off';
    if (l && hi) return short(READ.cutoff(hp, false)) + '–' + short(READ.cutoff(lp, true));
    return l ? 'LP ' + short(READ.cutoff(lp, true)) : 'HP ' + short(READ.cutoff(hp, false));
  },
  pan: (v) => { const p = Math.round(v * 100); return p === 0 ? 'C' : Math.abs(p) + (p < 0 ? ' L' : ' R'); },
  width: (v) => pct(v),
  trem: (v) => (v < 0.005 ? 'Off' : pct(v)),
  amount: (v) => (v < 0.001 ? 'Off' : pct(v)),
  makeroom: (v, mid) => (v < 0.001 ? 'Off' : MINUS + (v * 6).toFixed(1) + ' dB' + (mid ? ' mid' : '')),
  basslock: (v, flip) => (v * 4).toFixed(2) + ' ms' + (flip ? ' ⇅' : ''),
  kill: (lo, mid, hi) => {
    const parts = [['Low', lo], ['Mid', mid], ['High', hi]].filter(([, v]) => v > 0.001)
      .map(([n, v]) => (v > 0.999 ? n + ' gone' : n + ' ' + MINUS + pct(v)));
    return parts.length ? parts.join(' · ') : 'All up';
  },
  modDepth: (v) => (v < 0.005 ? 'Off' : pct(v)),
  outGain: (v) => (v > 0.04 || v < -0.04 ? signed(v, 1) : '0.0') + ' dB',
};

// The filter knob: -lowpass while the low-pass is on, else the high-pass.
const filterKnobValue = (lp, hp) => (lp > 0.005 ? -lp : hp);
// What the knob at v sets, keeping the high-pass that was set with the low-pass at the press.
function filterKnobSet(v, keptHp) {
  v = clamp(v, -1, 1);
  if (Math.abs(v) < 0.01) v = 0;
  return v < 0 ? { lowpass: -v, highpass: keptHp } : { lowpass: 0, highpass: v };
}

// ==== Controls =================================================================================
// Widgets for parameters. Every change goes through gesture / setP / tapP; a drag is one gesture
// from press to release. Alt stands for the Option key (fine moves).
const controls = [];

// Wires a pointer drag: primary button only, pointer captured, tip hidden, one gesture per id.
function dragWidget(node, ids, { down, move, up } = {}) {
  let active = null;
  node.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || active) return;
    e.preventDefault();
    node.setPointerCapture(e.pointerId);
    hideTip(true);
    node.focus({ preventScroll: true });
    // `v` is the drag's own value: a parameter echo that arrives mid-drag cannot pull it back.
    const first = ids()[0];
    active = { id: e.pointerId, x: e.clientX, y: e.clientY, lastX: e.clientX, lastY: e.clientY, v: first ? state[first] : 0 };
    for (const id of ids()) gesture(id, true);
    if (down) down(e, active);
  });
  node.addEventListener('pointermove', (e) => {
    if (!active || e.pointerId !== active.id) return;
    if (move) move(e, active);
    active.lastX = e.clientX;
    active.lastY = e.clientY;
  });
  const end = (e) => {
    if (!active || e.pointerId !== active.id) return;
    const a = active;
    active = null;
    // The release point counts as the last move (a move still queued would be lost).
    if (move && (e.clientX !== a.lastX || e.clientY !== a.lastY) && e.type === 'pointerup') move(e, a);
    if (up) up(e, a); else for (const id of ids()) gesture(id, false);
  };
  node.addEventListener('pointerup', end);
  node.addEventListener('pointercancel', end);
  node.addEventListener('lostpointercapture', end);
}

// Steps a value with the keyboard as one tapped change.
function keySteps(node, id, steps, lo, hi, apply = (v) => tapP(id, v)) {
  node.addEventListener('keydown', (e) => {
    const d = steps(e);
    if (d === undefined) return;
    e.preventDefault();
    apply(clamp(state[id] + d, lo, hi));
  });
}

const arrowDir = (e, horizontalToo = true) =>
  ({ ArrowUp: 1, ArrowDown: -1, ...(horizontalToo ? { ArrowRight: 1, ArrowLeft: -1 } : {}) })[e.key];

function widgetBase(tag, cls, id, label, tip) {
  const node = el(tag, { class: cls, tip: tip || '', tabindex: 0, role: 'slider', 'aria-label': label || id });
  node.dataset.param = id;
  return node;
}

// Horizontal slider; bipolar fills from the centre.
function slider(id, { min = 0, max = 1, label = '', tip = '', bipolar = false } = {}) {
  const node = widgetBase('div', 'slider' + (bipolar ? ' bipolar' : ''), id, label, tip);
  const fill = el('div', { class: 'fill' }), thumb = el('div', { class: 'thumb' });
  node.append(el('div', { class: 'groove' }), fill, thumb);
  const span = max - min;
  const at = (e) => {
    const r = node.getBoundingClientRect();
    return min + clamp((e.clientX - r.left) / r.width, 0, 1) * span;
  };
  dragWidget(node, () => [id], {
    down: (e, a) => { if (!e.altKey) setP(id, a.v = at(e)); },
    move: (e, a) => {
      a.v = e.altKey ? clamp(a.v + (e.clientX - a.lastX) / uiScale / node.clientWidth * 0.2 * span, min, max) : at(e);
      if (a.v !== state[id]) setP(id, a.v);
    },
  });
  node.addEventListener('dblclick', () => tapP(id, DEF[id]));
  keySteps(node, id, (e) => { const d = arrowDir(e); return d && d * span * (e.shiftKey ? 0.1 : 0.01); }, min, max);
  controls.push(() => {
    const n = clamp((state[id] - min) / span, 0, 1);
    setStyle(thumb, 'left', n * 100 + '%');
    if (bipolar) { setStyle(fill, 'left', Math.min(n, 0.5) * 100 + '%'); setStyle(fill, 'width', Math.abs(n - 0.5) * 100 + '%'); }
    else setStyle(fill, 'width', n * 100 + '%');
    setAttr(node, 'aria-valuenow', state[id]);
  });
  return node;
}

// A 270° knob drawn in SVG; value via `get`/`set` so the filter knob can share it.
function knobFace(size) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 100 100');
  svg.setAttribute('class', 'knobFace');
  svg.style.width = svg.style.height = size + 'px';
  const mk = (cls) => { const p = document.createElementNS(ns, 'path'); p.setAttribute('class', cls); svg.appendChild(p); return p; };
  const cap = document.createElementNS(ns, 'circle');
  cap.setAttribute('cx', 50); cap.setAttribute('cy', 50); cap.setAttribute('r', 30); cap.setAttribute('class', 'cap');
  const track = mk('track'), arc = mk('arc');
  svg.appendChild(cap);
  const needle = mk('needle');
  const pt = (deg, r) => { const a = (deg - 90) * Math.PI / 180; return [50 + r * Math.cos(a), 50 + r * Math.sin(a)]; };
  const arcPath = (from, to) => {
    if (Math.abs(to - from) < 0.01) return '';
    const [x0, y0] = pt(from, 42), [x1, y1] = pt(to, 42);
    return 'M' + x0 + ' ' + y0 + 'A42 42 0 ' + (Math.abs(to - from) > 180 ? 1 : 0) + ' ' + (to > from ? 1 : 0) + ' ' + x1 + ' ' + y1;
  };
  track.setAttribute('d', arcPath(-135, 135));
  let drawn = null;
  return { svg, draw(from, to) {
    if (drawn === from + ':' + to) return;
    drawn = from + ':' + to;
    arc.setAttribute('d', arcPath(from, to));
    const [x0, y0] = pt(to, 12), [x1, y1] = pt(to, 28);
    needle.setAttribute('d', 'M' + x0 + ' ' + y0 + 'L' + x1 + ' ' + y1);
  } };
}

function knob(id, { label = '', tip = '', main = false, size = main ? 104 : 96, min = 0, max = 1 } = {}) {
  const node = widgetBase('div', 'knob' + (main ? ' main' : ''), id, label, tip);
  const face = knobFace(size);
  node.appendChild(face.svg);
  if (label) node.appendChild(el('span', { class: 'knobLabel', text: label }));
  const span = max - min;
  dragWidget(node, () => [id], {
    move: (e, a) => {
      a.v = clamp(a.v + (a.lastY - e.clientY) / (e.altKey ? 900 : 180) * span, min, max);
      if (a.v !== state[id]) setP(id, a.v);
    },
  });
  node.addEventListener('dblclick', () => tapP(id, DEF[id]));
  keySteps(node, id, (e) => { const d = arrowDir(e); return d && d * (e.shiftKey ? 0.1 : 0.02) * span; }, min, max);
  controls.push(() => {
    const n = clamp((state[id] - min) / span, 0, 1);
    face.draw(-135, -135 + 270 * n);
    setAttr(node, 'aria-valuenow', state[id]);
  });
  return node;
}

// The Filter card's big knob: left rides the low-pass, right the high-pass.
function filterKnob(size = 116) {
  const node = widgetBase('div', 'knob main filterKnob', 'lowpass', 'Filter', 'Filter: turn left for low-pass, right for high-pass. Double-click turns both off.');
  const face = knobFace(size);
  node.append(face.svg, el('span', { class: 'knobLabel', text: 'LP · HP' }));
  let keptHp = 0, v = 0;
  const apply = (nv, tapped) => {
    const next = filterKnobSet(nv, keptHp);
    for (const id of ['lowpass', 'highpass']) {
      if (next[id] === state[id]) continue;
      if (tapped) tapP(id, next[id]); else setP(id, next[id]);
    }
  };
  const press = () => { keptHp = state.lowpass > 0.005 ? state.highpass : 0; v = filterKnobValue(state.lowpass, state.highpass); };
  dragWidget(node, () => ['lowpass', 'highpass'], {
    down: press,
    move: (e, a) => { v = clamp(v + (a.lastY - e.clientY) / (e.altKey ? 600 : 120), -1, 1); apply(v, false); },
  });
  node.addEventListener('dblclick', () => { tapP('lowpass', 0); tapP('highpass', 0); });
  node.addEventListener('keydown', (e) => {
    const d = arrowDir(e);
    if (!d) return;
    e.preventDefault();
    press();
    apply(v + d * (e.shiftKey ? 0.1 : 0.02), true);
  });
  controls.push(() => {
    const fv = filterKnobValue(state.lowpass, state.highpass);
    face.draw(0, 135 * fv);
  });
  return node;
}

// The bend wheel: springs back on release while Spring is on.
let spring = store.get('vt-spring') !== '0';
let springAnim = 0;
function wheel() {
  const id = 'bend';
  const node = widgetBase('div', 'wheel', id, 'Pitch bend', 'Pitch bend: drag up or down; Option for fine. Double-click for 0.');
  const ridge = el('div', { class: 'ridges' }), mark = el('div', { class: 'wheelMark' });
  node.append(ridge, mark);
  let start = 0;
  const stopSpring = () => { if (springAnim) { cancelAnimationFrame(springAnim); springAnim = 0; gesture(id, false); } };
  node.addEventListener('pointerdown', stopSpring, true);
  dragWidget(node, () => [id], {
    down: () => { start = state[id]; },
    move: (e, a) => {
      const half = node.clientHeight / 2;
      start = clamp(start + (a.lastY - e.clientY) / uiScale / half * (e.altKey ? 0.2 : 1), -1, 1);
      if (start !== state[id]) setP(id, start);
    },
    up: () => {
      const from = state[id];
      if (!spring || Math.abs(from) <= 0.0001) { gesture(id, false); return; }
      const t0 = nowMs();
      const step = () => {
        const t = Math.min(1, (nowMs() - t0) / 110);
        setP(id, t >= 1 ? 0 : from * (1 - t) * (1 - t));
        if (t >= 1) { springAnim = 0; gesture(id, false); } else springAnim = requestAnimationFrame(step);
      };
      springAnim = requestAnimationFrame(step);
    },
  });
  node.addEventListener('dblclick', () => tapP(id, 0));
  keySteps(node, id, (e) => { const d = arrowDir(e, false); return d && d * 0.05; }, -1, 1);
  controls.push(() => {
    const v = state[id];
    setStyle(mark, 'top', (50 - v * 42) + '%');
    setStyle(ridge, 'backgroundPositionY', (-v * 30) + 'px');
    setAttr(node, 'aria-valuenow', v);
  });
  return node;
}

// The Stutter HOLD pad: pressed sets 1, released 0.
function pad(id, label, tip) {
  const node = el('button', { class: 'pad', text: label, tip });
  node.dataset.param = id;
  let held = false;
  // One gesture: start and 1 on press, 0 and end on release.
  const press = () => { if (held) return; held = true; gesture(id, true); setP(id, 1); };
  const release = () => { if (!held) return; held = false; setP(id, 0); gesture(id, false); };
  node.addEventListener('pointerdown', (e) => { if (e.button !== 0) return; e.preventDefault(); node.setPointerCapture(e.pointerId); hideTip(true); press(); });
  node.addEventListener('pointerup', release);
  node.addEventListener('pointercancel', release);
  node.addEventListener('lostpointercapture', release);
  node.addEventListener('keydown', (e) => { if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) { e.preventDefault(); press(); } });
  node.addEventListener('keyup', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); release(); } });
  controls.push(() => node.classList.toggle('lit', state[id] > 0.5));
  return node;
}

// A number dragged up or down.
function dragNumber(id, { min, max, k, kFine, fmt, label = '', tip = '' }) {
  const node = widgetBase('div', 'dragNum', id, label, tip);
  const lab = label ? el('span', { class: 'dnLabel', text: label }) : null;
  const val = el('span', { class: 'dnValue' });
  val.dataset.value = id;
  if (lab) node.appendChild(lab);
  node.appendChild(val);
  dragWidget(node, () => [id], {
    move: (e, a) => {
      a.v = clamp(a.v + (a.lastY - e.clientY) * (e.altKey ? kFine / 6 : k), min, max);
      if (a.v !== state[id]) setP(id, a.v);
    },
  });
  node.addEventListener('dblclick', () => tapP(id, DEF[id]));
  keySteps(node, id, (e) => { const d = arrowDir(e, false); return d && d * 5 * kFine; }, min, max);
  controls.push(() => { setText(val, fmt(state[id])); setAttr(node, 'aria-valuenow', state[id]); });
  return node;
}

// A choice: opens the in-page menu of its texts.
function chipControl(id, label) {
  const texts = CHIP_OPTS[id];
  const node = el('button', { class: 'chip', tip: X_TIP[id] || label || '' });
  node.dataset.param = id;
  const lab = label ? el('span', { class: 'chipLabel', text: label }) : null;
  const val = el('span', { class: 'chipValue' });
  if (lab) node.appendChild(lab);
  node.appendChild(val);
  node.addEventListener('click', () => {
    if (id === 'songKey') { keyMenu(node); return; }
    const order = CHIP_ORDER[id] || texts.map((_, i) => i);
    openMenu(node, order.map((i) => ({ label: texts[i], checked: Math.round(state[id]) === i, act: () => tapP(id, i) })));
  });
  controls.push(() => setText(val, id === 'songKey' ? keyText() : texts[clamp(Math.round(state[id]), 0, texts.length - 1)]));
  return node;
}

function toggle(id, label, tip) {
  const b = el('button', { class: 'switch', text: label, tip: tip || X_TIP[id] || label });
  b.dataset.param = id;
  b.addEventListener('click', () => tapP(id, state[id] > 0.5 ? 0 : 1));
  controls.push(() => setAttr(b, 'aria-pressed', state[id] > 0.5));
  return b;
}

function row(label, ...children) {
  const r = el('div', { class: 'row' });
  if (label) r.appendChild(el('label', { text: label }));
  r.append(...children);
  return r;
}

// ==== Song key =================================================================================
let keySure = -1;
const keyName = (i) => CHIP_OPTS.songKey[clamp(Math.round(i), 0, 23)];
function keyText() {
  if (state.keyAuto <= 0.5) return keyName(state.songKey);
  return keySure >= 0 ? 'Auto: ' + keyName(keySure) : 'Auto: listening';
}
const keyKnown = () => (state.keyAuto > 0.5 ? keySure >= 0 : Math.round(state.songKey) !== 0);
function keyMenu(anchor) {
  const items = [{ label: keySure >= 0 ? 'Auto: ' + keyName(keySure) + ' (heard)' : 'Auto (plays a few bars, then it knows)',
    checked: state.keyAuto > 0.5, act: () => tapP('keyAuto', 1) }];
  CHIP_OPTS.songKey.forEach((t, i) => items.push({ label: t, checked: state.keyAuto <= 0.5 && Math.round(state.songKey) === i,
    act: () => { tapP('keyAuto', 0); tapP('songKey', i); } }));
  openMenu(anchor, items);
}

// ==== Cards ====================================================================================
// The card registry: the own cards' builders by module key, and patches applied to the one-knob
// template. An area that adds to every card listens to the "card" hook.
const CARD_BUILDERS = {};
const CARD_PATCHES = {};
const solo = new Set();
const cardEls = new Map();

const MIX_TIP = 'Mix: how much of this module you hear against the sound that went in. 100% = all of it.';
const mixRow = (key) => row('Mix', slider(key + 'Mix', { label: rideName(key) + ' mix', tip: MIX_TIP }));

// The card's readout; a patch that shows another text replaces the card's `readText`.
function readout(card, id, text) {
  const r = card.querySelector('.readout');
  r.id = id;
  card.readText = text;
  controls.push(() => { const t = card.readText(); setText(r, t); r.classList.toggle('quiet', t.startsWith('Off')); });
}

CARD_BUILDERS.volume = (card) => {
  const scale = el('div', { class: 'volScale' });
  for (const [db, t] of [[12, '+12'], [0, '0'], [-12, MINUS + '12'], [-31, MINUS + '∞']]) {
    const m = el('span', { text: t });
    m.style.bottom = 'calc(' + PAD + 'px + (100% - ' + 2 * PAD + 'px) * ' + dbToPos(db) + ')';
    scale.appendChild(m);
  }
  const fader = volumeFader();
  const meter = el('div', { class: 'meter', tip: 'The output level while the host plays' }, el('i'));
  meter.id = 'volMeter';
  const autoLine = el('div', { class: 'autoLine' });
  autoLine.id = 'autoReadout';
  const speeds = el('div', { class: 'seg', role: 'group', 'aria-label': 'Auto speed' });
  ['Slow', 'Med', 'Fast'].forEach((t, i) => {
    const b = el('button', { text: t, tip: 'How fast Auto follows: ' + t });
    b.addEventListener('click', () => tapP('autoSpeed', i));
    controls.push(() => setAttr(b, 'aria-pressed', Math.round(state.autoSpeed) === i));
    speeds.appendChild(b);
  });
  const range = dragNumber('autoRange', { min: 0, max: RANGE_MAX, k: 0.06, kFine: 0.5, label: 'Range',
    fmt: (v) => '±' + v.toFixed(1) + ' dB', tip: 'How far Auto may move the level. Drag up or down.' });
  const side = el('div', { class: 'volSide' },
    row('', toggle('auto', 'Auto ride', 'Auto steers the level towards the take’s own level')),
    row('', range), speeds, autoLine,
    row('', toggle('backDark', 'Back = darker')));
  controls.push(() => { range.classList.toggle('dim', state.auto <= 0.5); speeds.classList.toggle('dim', state.auto <= 0.5); });
  card.append(el('div', { class: 'volMain' }, scale, fader, meter, side));
  readout(card, 'rd-vol', () => READ.volume(state.ride));
};

// The Volume fader (and the history drag share its maths): a press remembers the position, a
// drag moves it by the pointer's travel; Option for fine.
function volumeDrag(node, heightOf) {
  let startPos = 0;
  dragWidget(node, () => [rides.has('volume') ? 'ride' : null].filter(Boolean), {
    down: () => { startPos = dbToPos(state.ride); },
    move: (e, a) => {
      if (!rides.has('volume')) return;
      const hgt = Math.max(80, heightOf() - 2 * PAD);
      startPos += (a.lastY - e.clientY) / uiScale / hgt * (e.altKey ? 0.2 : 1);
      startPos = clamp(startPos, 0, 1);
      const db = Math.round(posToDb(startPos) * 10) / 10;
      if (db !== state.ride) setP('ride', db);
    },
  });
  node.addEventListener('dblclick', () => { if (rides.has('volume')) tapP('ride', 0); });
}

function volumeFader() {
  const node = widgetBase('div', 'vfader fader', 'ride', 'Volume ride', 'Ride the track up or down. Double-click for 0 dB.');
  const fill = el('div', { class: 'fill' }), thumb = el('div', { class: 'thumb' });
  node.append(el('div', { class: 'groove' }), fill, thumb);
  volumeDrag(node, () => node.clientHeight);
  keySteps(node, 'ride', (e) => { const d = arrowDir(e, false); return d && d * (e.shiftKey ? 3 : 0.5); }, RIDE_MIN, RIDE_MAX);
  controls.push(() => {
    const y = 'calc(' + PAD + 'px + (100% - ' + 2 * PAD + 'px) * ' + dbToPos(state.ride) + ')';
    setStyle(thumb, 'bottom', y);
    setStyle(fill, 'height', y);
    setAttr(node, 'aria-valuenow', state.ride);
  });
  return node;
}

CARD_BUILDERS.bend = (card) => {
  const scale = el('div', { class: 'bendScale' }, el('span', { class: 'top' }), el('span', { text: '0' }), el('span', { class: 'bottom' }));
  controls.push(() => {
    const r = BEND_RANGES[clamp(Math.round(state.bendRange), 0, 5)];
    setText(scale.firstChild, '+' + r);
    setText(scale.lastChild, MINUS + r);
  });
  const sw = el('button', { class: 'switch', text: 'Spring', tip: 'Spring: the wheel springs back to 0 when you let go' });
  sw.addEventListener('click', () => { spring = !spring; store.set('vt-spring', spring ? '1' : '0'); render(); });
  controls.push(() => setAttr(sw, 'aria-pressed', spring));
  card.append(el('div', { class: 'bendMain' }, scale, wheel(), el('div', { class: 'col' }, sw, chipControl('bendRange', 'Range'))));
  readout(card, 'rd-bend', () => READ.bend(state.bend, BEND_RANGES[clamp(Math.round(state.bendRange), 0, 5)]));
};

CARD_BUILDERS.filter = (card) => {
  const lp = dragNumber('lowpass', { min: 0, max: 1, k: 0.006, kFine: 0.01, label: 'LP', fmt: (v) => READ.cutoff(v, true), tip: 'Low-pass cut-off: drag up or down' });
  const hp = dragNumber('highpass', { min: 0, max: 1, k: 0.006, kFine: 0.01, label: 'HP', fmt: (v) => READ.cutoff(v, false), tip: 'High-pass cut-off: drag up or down' });
  const mod = dragNumber('filterMod', { min: 0, max: 1, k: 0.004, kFine: 0.01, label: 'Mod', fmt: READ.modDepth, tip: 'Mod: how far the tempo-locked sweep moves the filter' });
  const shape = chipControl('filterModShape', '');
  controls.push(() => {
    lp.classList.toggle('lit', state.lowpass > 0.005);
    hp.classList.toggle('lit', state.highpass > 0.005);
    mod.classList.toggle('dim', state.lowpass <= 0.005 && state.highpass <= 0.005);
  });
  card.append(el('div', { class: 'filterMain' }, filterKnob(), el('div', { class: 'col' }, lp, hp)),
    row('Res', slider('filterRes', { label: 'Resonance', tip: 'Resonance: a peak at the cut-off' })),
    el('div', { class: 'row chips' }, mod, chipControl('filterModRate', 'Rate'), shape));
  readout(card, 'rd-filter', () => READ.filter(state.lowpass, state.highpass));
};

CARD_BUILDERS.pan = (card) => {
  const ns = 'http://www.w3.org/2000/svg';
  const gauge = document.createElementNS(ns, 'svg');
  gauge.setAttribute('viewBox', '0 0 100 60');
  gauge.setAttribute('class', 'gauge');
  const arc = document.createElementNS(ns, 'path');
  arc.setAttribute('d', 'M12 52A40 40 0 0 1 88 52');
  arc.setAttribute('class', 'track');
  const needle = document.createElementNS(ns, 'path');
  needle.setAttribute('class', 'needle');
  gauge.append(arc, needle);
  controls.push(() => {
    const a = (state.pan * 80 - 90) * Math.PI / 180;
    setAttr(needle, 'd', 'M50 56L' + (50 + 40 * Math.cos(a)) + ' ' + (56 + 40 * Math.sin(a)));
  });
  card.append(gauge, row('', slider('pan', { min: -1, max: 1, bipolar: true, label: 'Pan', tip: 'Pan: drag left or right. Double-click for centre.' })),
    el('div', { class: 'marks' }, el('span', { text: 'L' }), el('span', { text: 'C' }), el('span', { text: 'R' })));
  readout(card, 'rd-pan', () => READ.pan(state.pan));
};

CARD_BUILDERS.width = (card) => {
  const scope = el('canvas', { class: 'scope', tip: 'The stereo picture: a vertical line is mono, a wide cloud is wide' });
  scope.id = 'scopeCanvas';
  card.append(scope, row('', slider('width', { min: 0, max: 2, bipolar: true, label: 'Width', tip: 'Width: mono at the left, 100% in the middle, 200% at the right' })),
    el('div', { class: 'marks' }, el('span', { text: 'Mono' }), el('span', { text: '100%' }), el('span', { text: '200%' })),
    el('div', { class: 'row chips' }, toggle('widthLow', 'Low end centered', 'Keeps the low end in the middle while the rest widens'),
      toggle('widthBreathe', 'Breathe', 'Breathe: the width follows the playing')));
  readout(card, 'rd-width', () => READ.width(state.width));
};

CARD_BUILDERS.trem = (card) => {
  card.append(el('div', { class: 'oneMain' }, knob('trem', { label: 'Depth', main: true, tip: 'Depth: how deep the level pulses' })),
    el('div', { class: 'row chips' }, chipControl('tremRate', 'Rate'), chipControl('tremShape', 'Shape'), toggle('tremStereo', 'Stereo', 'Stereo: left and right pulse in turn')),
    mixRow('trem'));
  readout(card, 'rd-trem', () => READ.trem(state.trem));
};

CARD_BUILDERS.stutter = (card) => {
  card.append(el('div', { class: 'oneMain' }, pad('stutter', 'HOLD', 'Hold to repeat the last slice; let go to play on')),
    row('Length', slider('stutterLength', { min: 0.05, max: 1, label: 'Length', tip: 'Length: how much of the slice repeats' })),
    el('div', { class: 'row chips' }, chipControl('stutterRate', 'Rate'), chipControl('stutterShape', 'Shape')),
    mixRow('stutter'));
  readout(card, 'rd-stut', () => (state.stutter > 0.5 ? 'Holding' : CHIP_OPTS.stutterRate[clamp(Math.round(state.stutterRate), 0, 4)]));
};

CARD_BUILDERS.twin = (card) => {
  card.append(el('div', { class: 'oneMain' }, knob('twin', { label: 'Amount', main: true, tip: 'Amount: how loud the doubled voices are' })),
    el('div', { class: 'row chips' }, chipControl('twinVoices', 'Voices')),
    row('Char', slider('twinChar', { min: -1, max: 1, bipolar: true, label: 'Character', tip: 'Character: tight and natural to the left, wide and detuned to the right' })),
    mixRow('twin'));
  readout(card, 'rd-twin', () => READ.amount(state.twin));
};

CARD_BUILDERS.drive = (card) => {
  card.append(el('div', { class: 'oneMain' }, knob('drive', { label: 'Amount', main: true, tip: 'Amount: how hard the track is driven' })),
    el('div', { class: 'row chips' }, chipControl('driveType', 'Type')),
    row('Tone', slider('driveTone', { label: 'Tone', tip: 'Tone: darker to the left, brighter to the right' })),
    row('Mix', slider('driveMix', { label: 'Dirty mix', tip: MIX_TIP })));
  readout(card, 'rd-drive', () => READ.amount(state.drive));
};

CARD_BUILDERS.djkill = (card) => {
  card.append(el('div', { class: 'killRow' }, ...[['killLow', 'Low'], ['killMid', 'Mid'], ['killHigh', 'High']]
    .map(([id, t]) => knob(id, { label: t, size: 56, tip: t + ': turn up to take the band out. Double-click brings it back.' }))));
  readout(card, 'rd-djkill', () => READ.kill(state.killLow, state.killMid, state.killHigh));
};

// The one-knob template, and the cards that patch it.
function oneKnobCard(card, r) {
  const main = knob(r.key, { label: 'Amount', main: true, tip: r.tip + ' Drag up or down; 0 = off.' });
  const mainRow = el('div', { class: 'oneMain' }, main);
  card.appendChild(mainRow);
  if (r.x) card.appendChild(el('div', { class: 'row chips' }, r.x.chip ? chipControl(r.x.chip, r.x.label) : toggle(r.x.tog, r.x.label)));
  if (STRIP_KEYS.includes(r.key)) {
    card.appendChild(el('div', { class: 'stripRow' },
      knob(r.key + 'Hp', { label: 'HP', size: 40, tip: 'HP: cuts the lows of the echo or reverb only (your dry sound stays). 0 = off.' }),
      knob(r.key + 'Lp', { label: 'LP', size: 40, tip: 'LP: cuts the highs of the echo or reverb only, for a darker tail. 0 = off.' }),
      knob(r.key + 'Duck', { label: 'Duck', size: 40, tip: 'Duck: pushes the echo or reverb down while the part plays and lets it bloom in the gaps.' })));
  }
  if (!NO_MIX.includes(r.key)) card.appendChild(mixRow(r.key));
  readout(card, 'rd-' + r.key, () => READ.amount(state[r.key]));
  if (CARD_PATCHES[r.key]) CARD_PATCHES[r.key](card, main, mainRow);
}

const relabel = (main, t) => { main.querySelector('.knobLabel').textContent = t; };
const note = (card, cls, text) => { const n = el('div', { class: 'note ' + cls }); controls.push(() => setText(n, text())); card.appendChild(n); return n; };

function sideChainNote(key) {
  if (MIDI_VERSION) return 'Needs Vantrel in an Audio FX slot (its Side Chain is the key).';
  if (status.key === true) {
    if (key !== 'makeroom') return 'Side Chain key: heard';
    if (status.roomSing === true && state.makeroom > 0.001)
      return 'Vocal heard: dipping' + (status.roomDip < -0.05 ? ' ' + MINUS + Math.abs(status.roomDip).toFixed(1) + ' dB' : '') + ' now';
    return 'Side Chain key: heard (waits for the vocal)';
  }
  return 'Pick the ' + (key === 'basslock' ? 'amp or layer' : key === 'makeroom' ? 'vocal or lead' : 'snare') + ' track in Side Chain (top of the window).';
}

function dropNote() {
  if (state.predropFlow > 0.5) return 'Flow over: tails run into the drop';
  return status.dropClosed === true ? 'Tails closed: the drop hits clean' : 'Reverb and delay tails close at the top';
}

CARD_PATCHES.insideout = (card, main) => {
  relabel(main, 'Blend');
  card.insertBefore(row('Distance', slider('insideDist', { label: 'Distance', tip: 'Distance: how far the swapped sides sit' })), card.querySelector('.oneMain').nextSibling);
};
CARD_PATCHES.basslock = (card, main, mainRow) => {
  relabel(main, 'Delay');
  const find = el('button', { class: 'switch find', text: 'Find', tip: 'Find: listens to both tracks and sets the delay that lines them up' });
  find.addEventListener('click', () => {
    bridge.emit('bassFind', {});
    flash(!MIDI_VERSION && status.key !== true ? 'Pick the amp or layer track in Side Chain first, then press Find while the song plays.' : 'Listening to both tracks for 2 seconds…');
  });
  controls.push(() => { const on = status.finding === true; setText(find, on ? 'Listening…' : 'Find'); setAttr(find, 'aria-pressed', on); });
  mainRow.appendChild(find);
  note(card, 'sideNote', () => sideChainNote('basslock'));
  card.readText = () => READ.basslock(state.basslock, state.basslockFlip > 0.5);
};
CARD_PATCHES.predrop = (card, main) => {
  relabel(main, 'Build');
  card.appendChild(el('div', { class: 'row chips' }, toggle('dropPush', 'Drop push')));
  note(card, 'dropNote', dropNote);
};
CARD_PATCHES.makeroom = (card, main) => {
  relabel(main, 'Depth');
  note(card, 'sideNote', () => sideChainNote('makeroom'));
  card.readText = () => READ.makeroom(state.makeroom, state.makeroomMid > 0.5);
};
CARD_PATCHES.roomgate = (card) => note(card, 'sideNote', () => sideChainNote('roomgate'));
CARD_PATCHES.hatduck = (card) => note(card, 'sideNote', () => sideChainNote('hatduck'));

// The latency a module adds, as the processor reports it (the fallback figure until then).
function latencyMsOf(key) {
  if (!(key in LATENCY)) return 0;
  const of = status.latencyOf;
  const part = PITCH_KEYS.includes(key) ? 'pitch' : key;
  if (of && typeof of[part] === 'number' && of[part] > 0) return of[part];
  return LATENCY[key];
}

function latencyBadge(key) {
  const b = el('span', { class: 'lat' });
  controls.push(() => {
    const ms = Math.round(latencyMsOf(key));
    setText(b, '+' + ms + ' ms');
    setAttr(b, 'data-tip', rideName(key) + ' delays the track by ' + ms + ' ms while it is on; Logic makes up for it. ' +
      (PITCH_KEYS.includes(key) ? 'Pitch bend, Twin, Cute, 5th, Hard Tune and Harmony 3rd share the same ' + ms + ' ms.' : ''));
  });
  return b;
}

function titleTip(r) {
  let t = r.name + ': ' + r.tip;
  if (STEER.includes(r.key)) t += ' It steers every Space and Delay module in the rack, so it has no place of its own.';
  else if (PINNED.includes(r.key)) t += ' Repair always runs first.';
  else t += ' Drag the title left or right to move it in the rack; the sound runs left to right.';
  if (PITCH_KEYS.includes(r.key)) t += ' Bend, Twin, Cute, 5th, Hard Tune and 3rd run as one pitch block, where the first of them sits.';
  if (r.key === 'pan' || r.key === 'width') t += ' Pan and Width run together, where the first of them sits.';
  return t;
}

function makeCard(r) {
  const from = controls.length;
  const card = el('section', { class: 'card panel' + (r.key === 'volume' ? ' vol' : '') + (r.one ? ' one' : '') +
    (r.name.length > 11 ? ' long2' : r.name.length > 7 ? ' long' : '') });
  card.dataset.key = r.key;
  const head = el('header', { class: 'cardHead', tip: titleTip(r) });
  const title = el('h3', {}, iconSvg(r.key, 16), el('span', { class: 'cardName', text: r.name }));
  head.appendChild(title);
  head.appendChild(el('span', { class: 'readout' }));
  if (r.key !== 'volume') {
    const s = el('button', { class: 'solo', text: 'S', tip: 'Solo ' + r.name + ': hear only this module on your track (your Volume ride still plays). Click more S buttons to hear several together. Option-click: solo only this one, or clear if it already is. Not saved with the song.' });
    s.addEventListener('click', (e) => toggleSolo(r.key, e.altKey));
    head.appendChild(s);
  }
  const x = el('button', { class: 'close', text: '×', tip: 'Close ' + r.name + ': it turns fully off. Turn it on again in the bar at the bottom.', 'aria-label': 'Close ' + r.name });
  x.addEventListener('click', () => setRide(r.key, false));
  head.appendChild(x);
  card.append(head, el('div', { class: 'amount' }, el('i')));
  // The latency badge sits under the title, where the header has no room to spare.
  if (r.key in LATENCY) card.appendChild(el('div', { class: 'subHead' }, latencyBadge(r.key)));
  const body = el('div', { class: 'cardBody' });
  card.appendChild(body);
  // Builders append to the card body; `querySelector('.readout')` finds the header's readout.
  const shim = { append: (...n) => body.append(...n), appendChild: (n) => body.appendChild(n),
    insertBefore: (n, ref) => body.insertBefore(n, ref), querySelector: (q) => card.querySelector(q), readText: null };
  if (CARD_BUILDERS[r.key]) CARD_BUILDERS[r.key](shim, r); else oneKnobCard(shim, r);
  runHooks('card', card, r);
  card.updates = controls.splice(from);
  return card;
}

// Keeps the card row in line with the open set and the rack order.
function buildCards() {
  const row = $('cards');
  for (const [key, card] of cardEls) if (!rides.has(key)) { card.remove(); cardEls.delete(key); }
  for (const r of RIDES) if (rides.has(r.key) && !cardEls.has(r.key)) cardEls.set(r.key, makeCard(r));
  // Appending an attached card moves it: the row follows the rack order.
  for (const key of rackKeys()) if (cardEls.has(key)) row.appendChild(cardEls.get(key));
  let dropped = false;
  for (const k of Array.from(solo)) if (!rides.has(k)) { solo.delete(k); dropped = true; }
  if (dropped) sendSolo();
  $('history').classList.toggle('noVolume', !rides.has('volume'));
  runHooks('cards');
  showSolo();
  paintColours();
  fitCards();
  requestAnimationFrame(() => requestAnimationFrame(fitCards));
  sizeHistory();
  render();
}

function paintColours() {
  const dark = theme() === 'dark';
  for (const [key, card] of cardEls) card.style.setProperty('--c', rideColor(key, dark));
}

// ==== Solo =====================================================================================
const sendSolo = () => bridge.emit('setSolo', { rides: Array.from(solo) });
function toggleSolo(key, only) {
  if (only) {
    const just = solo.size === 1 && solo.has(key);
    solo.clear();
    if (!just) solo.add(key);
  } else if (solo.has(key)) solo.delete(key); else solo.add(key);
  sendSolo();
  showSolo();
}
function clearSolo() { solo.clear(); sendSolo(); showSolo(); }
function showSolo() {
  for (const [key, card] of cardEls) {
    card.classList.toggle('soloOff', solo.size > 0 && key !== 'volume' && !solo.has(key));
    const s = card.querySelector('.solo');
    if (s) setAttr(s, 'aria-pressed', solo.has(key));
  }
  $('soloBar').hidden = solo.size === 0;
  $('soloNames').textContent = Array.from(solo).map(rideName).join(', ');
}

// ==== Card fitting and the amount line =========================================================
function cardOverflows(card) {
  const r = card.getBoundingClientRect();
  const padB = parseFloat(getComputedStyle(card).paddingBottom) || 0;
  const limit = r.bottom - Math.min(padB, 6) + 0.5;
  for (const n of card.querySelectorAll('.row, .chip, .knob, button, .slider, .note, .oneMain, .stripRow'))
    if (n.getBoundingClientRect().bottom > limit) return true;
  return false;
}

function fitCards() {
  for (const card of cardEls.values()) {
    card.classList.remove('fit1', 'fit2');
    if (!cardOverflows(card)) continue;
    card.classList.add('fit1');
    if (cardOverflows(card)) { card.classList.remove('fit1'); card.classList.add('fit2'); }
  }
  rowMoreButtons();
}

function rowMoreButtons() {
  const row = $('cards');
  const r = row.getBoundingClientRect();
  let left = 0, right = 0;
  for (const card of cardEls.values()) {
    const c = card.getBoundingClientRect();
    if (c.right <= r.left + 4) left++;
    else if (c.left >= r.right - 4) right++;
  }
  const l = $('moreLeft'), rt = $('moreRight');
  l.hidden = !left; rt.hidden = !right;
  l.textContent = '‹ ' + left + ' more';
  rt.textContent = right + ' more ›';
}

function amountLines(fromTrace) {
  const last = trace.length ? trace[trace.length - 1] : null;
  for (const [key, card] of cardEls) {
    let v = key in state ? clamp(state[key], 0, 1) : 1;
    if (key === 'volume') v = 1;
    const j = ONE_ORDER.indexOf(key);
    if (fromTrace && last && status.playing && j >= 0) v = clamp(last[12 + j], 0, 1);
    setStyle(card.querySelector('.amount i'), 'transform', 'scaleX(' + v + ')');
  }
}

// ==== Output box ===============================================================================
function buildOutBox() {
  const box = $('outBox');
  box.replaceChildren();
  controls.length = 0;
  const mix = dragNumber('outMix', { min: 0, max: 1, k: 0.005, kFine: 0.01, label: 'Mix', fmt: pct, tip: 'Mix: dry to processed. Drag up or down; double-click for 100%.' });
  const out = dragNumber('outGain', { min: -24, max: 12, k: 0.12, kFine: 0.1, label: 'Out', fmt: READ.outGain, tip: 'Out: the level after everything. Drag up or down; double-click for 0 dB.' });
  const match = toggle('gainMatch', 'Gain match', 'Gain match: keeps the output as loud as the input');
  box.append(el('div', { class: 'outTitle', text: 'Output' }), mix, match,
    toggle('keepPlace', 'Keep place', 'Keep place: the track keeps its place in the mix while modules change its sound'), out);
  outControls.splice(0, outControls.length, ...controls.splice(0));
  outControls.push(() => {
    mix.classList.toggle('moved', state.outMix < 0.995);
    out.classList.toggle('moved', Math.abs(state.outGain) > 0.04);
    setAttr(match, 'data-tip', 'Gain match: keeps the output as loud as the input' +
      (state.gainMatch > 0.5 && typeof status.match === 'number' ? '. Now ' + signed(status.match, 1) + ' dB.' : ''));
  });
}
const outControls = [];
