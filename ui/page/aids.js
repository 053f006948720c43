// ==== Mix aids =================================================================================
// Group faders and the Last-touched fader, the input sweet-range bar, the give-way row on the
// Volume card, the heavy-saturation warning and the Commit lock.

const FN = [
  { id: 'fnRhythm', label: 'Rhythm', min: 0, max: 1.5, step: 0.01, pct: true,
    tip: 'Rhythm: how much the tempo-locked motion (Pump, Chopper, Hat Duck, Wobble, Backwards and the like) moves, 0 to 150%.' },
  { id: 'fnSpace', label: 'Space', min: -24, max: 6, step: 0.2,
    tip: 'Space: every Space and Delay wet together, from -24 to +6 dB.' },
  { id: 'fnLows', label: 'Lows', min: -6, max: 6, step: 0.06,
    tip: 'Lows: a shelf at 150 Hz on the whole output, -6 to +6 dB.' },
];
const SWEET = { press: [-30, -12], smash: [-30, -12], drive: [-24, -10], grit: [-24, -10], loud: [-24, -8],
  clip: [-20, -6], tame: [-24, -8], muscle: [-30, -12] };
const HEAVY = { drive: 0.6, grit: 0.6, clip: 0.6, mayhem: 0.5, cassette: 0.7, vhs: 0.7, taco: 0.7 };

const fnText = (f, v) => (f.pct ? Math.round(v * 100) + '%' : signed(v, 1, 0.04) + ' dB');

// Where the input level sits against a module's sweet range: the marker's place on the −48..0 bar,
// whether it is faded (too quiet to tell) and whether it reads out of range (3 dB grace below).
function sweetState(range, level) {
  const [lo, hi] = range;
  const at = (clamp(level, -48, 0) + 48) / 48;
  const heard = level > -60;
  return { at, faded: !heard, out: heard && (level < lo - 3 || level > hi) };
}

// The give-way row's text and the entries "Do it" asks, from the status.
function giveWayRow(st) {
  if (typeof st.gaveWayFor === 'string' && st.gaveWayFor) {
    return { text: 'Gave way ' + signed(Number(st.gaveWayDb) || 0, 1) + ' dB for ' + st.gaveWayFor + ' (the Volume ride moved).', ask: [] };
  }
  const list = Array.isArray(st.giveWay) ? st.giveWay.filter((g) => g && typeof g.name === 'string' && typeof g.db === 'number') : [];
  if (!list.length) return null;
  const text = 'Riding up ' + (Number(st.rise) || 0).toFixed(1) + ' dB. Give way: '
    + list.map((g) => g.name + ' ' + signed(g.db, 1) + (g.vol ? '' : ' (Volume off there)')).join(', ');
  return { text, ask: list.filter((g) => g.vol) };
}

function heavyText(st, values, open) {
  if (!st.fullMix) return '';
  const heavy = Object.keys(HEAVY).filter((k) => open.has(k) && values[k] >= HEAVY[k]);
  return heavy.length ? 'Heavy ' + heavy.map(rideName).join(' + ') + ' on what sounds like a whole mix: check it still sounds full (a little goes a long way on the mix).' : '';
}

let lastTouched = '';
const lastable = (id) => !id.startsWith('fn') && ((ONE_ORDER.includes(id) && !isNaN(DEF[id])) || (id.endsWith('Mix') && MIX_KEYS.includes(id.slice(0, -3))));
const lastName = (id) => (id.endsWith('Mix') && MIX_KEYS.includes(id.slice(0, -3)) ? id.slice(0, -3) + ' Mix' : rideName(id));

function fnFader(f) {
  const val = el('span', { class: 'fnVal' });
  const bar = el('span', { class: 'fnBar' }, el('i'));
  const node = el('div', { class: 'fnFader', tabindex: '0', role: 'slider', 'aria-label': f.label, tip: f.tip, 'data-id': f.id },
    el('span', { class: 'fnLabel', text: f.label }), bar, val);
  let y0 = 0, v0 = 0;
  dragWidget(node, () => [f.id], {
    down: (e) => { y0 = e.clientY; v0 = state[f.id]; },
    move: (e) => { const k = e.altKey ? f.step / 24 : f.step; const v = clamp(v0 + (y0 - e.clientY) * k, f.min, f.max); if (v !== state[f.id]) setP(f.id, v); },
  });
  node.addEventListener('dblclick', () => tapP(f.id, DEF[f.id]));
  // The group faders are learnable like any card control.
  if (typeof learnTag === 'function' && LEARN_ORDER.includes(f.id)) {
    const tag = learnTag(f.id);
    node.appendChild(tag);
    learnTags.add(tag);
  }
  node.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    tapP(f.id, clamp(state[f.id] + (e.key === 'ArrowUp' ? 1 : -1) * 5 * f.step / 24, f.min, f.max));
  });
  const update = () => {
    setText(val, fnText(f, state[f.id]));
    setStyle(bar.firstChild, 'height', ((state[f.id] - f.min) / (f.max - f.min) * 100) + '%');
  };
  return { node, update };
}

function lastFader() {
  const name = el('span', { class: 'fnLabel', text: 'Last' }), val = el('span', { class: 'fnVal', text: '—' });
  const bar = el('span', { class: 'fnBar' }, el('i'));
  const node = el('div', { class: 'fnFader last', tabindex: '0', role: 'slider', 'aria-label': 'Last touched',
    tip: 'Last touched: the last module amount you moved, here too.' }, name, bar, val);
  // The parameter is fixed for the whole drag, even if another one becomes the last touched.
  let id = '', y0 = 0, v0 = 0;
  dragWidget(node, () => (id ? [id] : []), {
    down: (e) => { id = lastTouched; y0 = e.clientY; v0 = id ? state[id] : 0; if (id) gesture(id, true); },
    move: (e) => { if (!id) return; const v = clamp(v0 + (y0 - e.clientY) / 120, 0, 1); if (v !== state[id]) setP(id, v); },
    up: () => { if (id) gesture(id, false); id = ''; },
  });
  node.addEventListener('dblclick', () => { if (lastTouched) tapP(lastTouched, DEF[lastTouched]); });
  const update = () => {
    setText(name, lastTouched ? lastName(lastTouched) : 'Last');
    name.classList.toggle('long', name.textContent.length > 10);
    setText(val, lastTouched ? pct(state[lastTouched]) : '—');
    setStyle(bar.firstChild, 'height', (lastTouched ? state[lastTouched] * 100 : 0) + '%');
  };
  return { node, update };
}

const aidControls = [];
function buildFaders() {
  const box = el('div', { id: 'fnBox', 'aria-label': 'Group faders' });
  for (const f of FN.map(fnFader).concat([lastFader()])) { box.appendChild(f.node); aidControls.push(f.update); }
  for (const t of ['pointerdown', 'dblclick', 'wheel']) box.addEventListener(t, (e) => e.stopPropagation());
  $('history').appendChild(box);
}

// The ⋯ menu's "Group faders": they live in the full history's top-right box; the history
// shows in full and the box is pointed out.
function showGroupFaders() {
  if (!histFull) setHistFull(true);
  requestAnimationFrame(() => {
    const box = $('fnBox');
    box.classList.add('jump');
    setTimeout(() => box.classList.remove('jump'), 1400);
    flash('Group faders, top right of the ride history: Rhythm moves every tempo-locked module, Space every reverb and delay, Lows the low end. Drag up or down; double-click resets.');
  });
}

function setLock(on, quiet) {
  if (on && !firstSnap) keepFirst(true);
  pageLocked = on;
  document.documentElement.classList.toggle('locked', on);
  $('lockBar').hidden = !on;
  saveExtra('lock', on);
  if (!quiet) flash(on ? 'Committed and locked. To print it, use Bounce in Place in Logic. Unlock in the ⋯ menu.' : 'Unlocked: you can change it again.');
}

function sweetBars() {
  for (const [key, card] of cardEls) {
    if (!SWEET[key]) continue;
    let row = card.querySelector('.sweet');
    if (!row) {
      const range = SWEET[key];
      const good = el('span', { class: 'sweetGood' });
      good.style.left = ((range[0] + 48) / 48 * 100) + '%';
      good.style.width = ((range[1] - range[0]) / 48 * 100) + '%';
      row = el('div', { class: 'sweet', tip: 'Input vs sweet range: where the track’s level sits against the range this module works best in (' + range[0] + ' to ' + range[1] + ' dB).' },
        el('span', { class: 'sweetLabel', text: 'Input vs sweet range' }), el('span', { class: 'sweetBar' }, good, el('i', { class: 'sweetMark' })));
      const head = card.querySelector('.cardHead') || card.firstChild;
      head.after(row);
    }
    const s = sweetState(SWEET[key], Number(status.level));
    const mark = row.querySelector('.sweetMark');
    setStyle(mark, 'left', (s.at * 100) + '%');
    mark.classList.toggle('faded', s.faded);
    row.classList.toggle('out', s.out);
  }
}

function giveWayShow() {
  const card = cardEls.get('volume');
  if (!card) return;
  let row = card.querySelector('.giveWay');
  const g = giveWayRow(status);
  if (!g) { if (row) row.remove(); return; }
  if (!row) { row = el('div', { class: 'giveWay' }, el('span', { class: 'gwText' })); card.appendChild(row); }
  setText(row.querySelector('.gwText'), g.text);
  let btn = row.querySelector('button');
  if (g.ask.length && !btn) {
    btn = el('button', { class: 'gwDo', text: 'Do it', tip: 'Ask those tracks to give way by that much.' });
    btn.addEventListener('click', () => {
      const ask = (giveWayRow(status) || { ask: [] }).ask;
      if (!ask.length) return;
      bridge.emit('giveWay', { items: ask.map((x) => ({ slot: x.slot, db: x.db })) });
      flash('Asked ' + ask.map((x) => x.name).join(', ') + ' to give way.');
    });
    row.appendChild(btn);
  } else if (!g.ask.length && btn) btn.remove();
}

function wireAids() {
  buildFaders();
  const warn = el('div', { id: 'heavyWarn', role: 'status' });
  const lockBar = el('div', { id: 'lockBar', text: 'Committed: locked. Print it with Bounce in Place in Logic; unlock in the ⋯ menu.' });
  warn.hidden = true; lockBar.hidden = true;
  // Under the top bar, in the layout: nothing of the history is covered.
  $('topArea').append(lockBar, warn);
  onHook('render', () => { for (const u of aidControls) u(); });
  onHook('status', () => {
    sweetBars();
    giveWayShow();
    const t = heavyText(status, state, rides);
    setText(warn, t);
    setHidden(warn, !t);
  });
  onHook('cards', sweetBars);
  bridge.on('extras', (x) => { if (x && x.lock === 'true' && !pageLocked) setLock(true, true); });
  const emit = bridge.emit;
  bridge.emit = (name, obj) => {
    if (name === 'setParam' && obj && typeof obj.id === 'string' && lastable(obj.id)) lastTouched = obj.id;
    return emit(name, obj);
  };
  for (const u of aidControls) u();
}
