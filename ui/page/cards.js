// ==== Controls =================================================================================
// A fader for one parameter: drag or click (one gesture from press to release), double-click
// resets, arrow keys step. Every change goes through gesture / setP / tapP.
const controls = [];

function fader(id, min, max, opts = {}) {
  const el = document.createElement('div');
  el.className = 'fader' + (opts.vertical ? ' vertical' : '');
  el.tabIndex = 0;
  el.dataset.param = id;
  el.setAttribute('role', 'slider');
  el.setAttribute('aria-label', opts.label || id);
  el.dataset.tip = opts.tip || '';
  el.innerHTML = '<div class="groove"></div><div class="fill"></div><div class="thumb"></div>';
  const norm = (v) => (v - min) / (max - min);
  const valueAt = (e) => {
    const r = el.getBoundingClientRect();
    const t = opts.vertical ? 1 - (e.clientY - r.top) / r.height : (e.clientX - r.left) / r.width;
    const v = min + Math.max(0, Math.min(1, t)) * (max - min);
    return opts.step ? Math.round(v / opts.step) * opts.step : v;
  };
  let dragging = false;
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    el.setPointerCapture(e.pointerId);
    dragging = true;
    gesture(id, true);
    setP(id, valueAt(e));
  });
  el.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    const v = valueAt(e);
    if (v !== state[id]) setP(id, v);
  });
  const end = () => { if (!dragging) return; dragging = false; gesture(id, false); };
  el.addEventListener('pointerup', end);
  el.addEventListener('pointercancel', end);
  el.addEventListener('dblclick', () => tapP(id, DEF[id]));
  el.addEventListener('keydown', (e) => {
    const step = (opts.keyStep || (max - min) / 100) * (e.shiftKey ? 0.1 : 1);
    const d = { ArrowUp: step, ArrowRight: step, ArrowDown: -step, ArrowLeft: -step }[e.key];
    if (d === undefined) return;
    e.preventDefault();
    tapP(id, Math.max(min, Math.min(max, state[id] + d)));
  });
  const update = () => {
    const n = Math.max(0, Math.min(1, norm(state[id])));
    const thumb = el.querySelector('.thumb'), fill = el.querySelector('.fill');
    if (opts.vertical) { thumb.style.bottom = n * 100 + '%'; fill.style.height = n * 100 + '%'; }
    else { thumb.style.left = n * 100 + '%'; fill.style.width = n * 100 + '%'; }
    el.setAttribute('aria-valuenow', String(state[id]));
  };
  controls.push(update);
  update();
  return el;
}

function toggle(id, label, tip) {
  const b = document.createElement('button');
  b.className = 'switch';
  b.dataset.param = id;
  b.dataset.tip = tip;
  b.textContent = label;
  b.addEventListener('click', () => tapP(id, state[id] > 0.5 ? 0 : 1));
  controls.push(() => b.setAttribute('aria-pressed', String(state[id] > 0.5)));
  return b;
}

function valueText(id, format) {
  const s = document.createElement('span');
  s.className = 'value';
  s.dataset.value = id;
  controls.push(() => { s.textContent = format(state[id]); });
  return s;
}

const dbText = (v) => (v <= -29.9999 ? '-inf dB' : (v > 0 ? '+' : '') + v.toFixed(1) + ' dB');

function row(label, ...children) {
  const r = document.createElement('div');
  r.className = 'row';
  const l = document.createElement('label');
  l.textContent = label;
  r.append(l, ...children);
  return r;
}

// ==== Cards ====================================================================================
// The main controls: the Volume ride and the output stage. The rack of module cards builds on
// this card frame.
const CARDS = [
  { key: 'volume', title: 'Volume', hue: 208, build: (card) => {
    const meter = document.createElement('div');
    meter.className = 'meter';
    meter.id = 'volMeter';
    meter.dataset.tip = 'The track level Vantrel hears';
    meter.innerHTML = '<i></i>';
    const main = document.createElement('div');
    main.className = 'row';
    main.append(fader('ride', -30, 12, { vertical: true, label: 'Volume ride', keyStep: 0.5,
      tip: 'Ride the track up or down. Double-click for 0 dB.' }), meter,
      valueText('ride', dbText));
    const readout = document.createElement('span');
    readout.id = 'autoReadout';
    readout.className = 'value';
    card.append(main,
      row('Auto', toggle('auto', 'Auto ride', 'Auto steers the level towards the take’s own level'), readout),
      row('Range', fader('autoRange', 0, 12, { label: 'Auto range', keyStep: 0.5,
        tip: 'How far Auto may move the level' }), valueText('autoRange', (v) => '±' + v.toFixed(1) + ' dB')));
  } },
  { key: null, title: 'Output', hue: 30, build: (card) => {
    card.append(
      row('Gain', fader('outGain', -24, 12, { label: 'Output gain', keyStep: 0.5, tip: 'Level after everything' }),
        valueText('outGain', dbText)),
      row('Mix', fader('outMix', 0, 1, { label: 'Output mix', keyStep: 0.01, tip: 'Dry to processed' }),
        valueText('outMix', (v) => Math.round(v * 100) + '%')),
      row('Match', toggle('gainMatch', 'Gain match', 'Keeps the output as loud as the input')));
  } },
];

function buildCards() {
  const row = $('cards');
  controls.length = 0;
  row.replaceChildren();
  for (const def of CARDS) {
    const card = document.createElement('div');
    const on = def.key === null || rides.has(def.key);
    card.className = 'card panel ' + (on ? 'on' : 'off');
    card.style.setProperty('--hue', def.hue);
    if (def.key) card.dataset.key = def.key;
    const h = document.createElement('h3');
    h.textContent = def.title;
    if (def.key) {
      const power = document.createElement('button');
      power.className = 'power';
      power.textContent = on ? 'On' : 'Off';
      power.dataset.tip = 'Turn ' + def.title + ' on or off';
      power.addEventListener('click', () => {
        undoMark();
        const next = new Set(rides);
        if (next.has(def.key)) next.delete(def.key); else next.add(def.key);
        setRides(Array.from(next));
      });
      h.appendChild(power);
    }
    card.appendChild(h);
    def.build(card);
    row.appendChild(card);
  }
  render();
}

// ==== Rendering ================================================================================
function render() {
  for (const update of controls) update();
}

function modeText() {
  const open = RIDE_KEYS.filter((k) => rides.has(k));
  if (!open.length) return 'All off: audio passes untouched';
  if (!status.playing) return 'Waiting for audio';
  if (rides.has('volume') && state.auto > 0.5) {
    if (status.gated) return 'Auto holds in the pause';
    return status.learned ? 'Auto rides toward the take’s level' : 'Auto is learning the take';
  }
  if (open.length > 3) return open.length + ' modules on';
  return 'Riding ' + open.join(', ').toLowerCase();
}

function latencyText() {
  let ms = ['bend', 'twin', 'cute', 'fifth', 'hardtune', 'third'].some((k) => rides.has(k)) ? 72 : 0;
  if (rides.has('clean')) ms += 21;
  if (rides.has('deroom')) ms += 21;
  if (rides.has('declick')) ms += 3;
  return ms ? 'Latency ' + ms + ' ms' : '';
}

function renderStatus() {
  const t = nowMs();
  if (Array.isArray(status.rides) && t - ridesLocalAt > 800) {
    const known = status.rides.filter((k) => RIDE_KEYS.includes(k));
    const differs = known.length !== rides.size || known.some((k) => !rides.has(k));
    if (differs) { rides = new Set(known); buildCards(); return; }
  }
  if (Array.isArray(status.order) && t - chainLocalAt > 800) {
    const known = status.order.filter((k) => DEFAULT_ORDER.includes(k));
    if (known.length === DEFAULT_ORDER.length && known.join(',') !== chain.join(',')) { chain = known; buildCards(); return; }
  }
  const mode = modeText();
  $('mode').textContent = mode;
  $('mode').dataset.tip = mode;
  $('latency').textContent = latencyText();
  const meter = document.querySelector('#volMeter i');
  if (meter) meter.style.height = Math.max(0, Math.min(100, (status.level + 60) / 60 * 100)) + '%';
  const readout = $('autoReadout');
  if (readout) readout.textContent = state.auto > 0.5 ? (status.autoDb >= 0 ? '+' : '') + Number(status.autoDb || 0).toFixed(1) + ' dB' : '';
  const midi = status.midi || {};
  $('midiRow').textContent = MIDI_VERSION && midi.learning ? 'Learning ' + midi.learning + ': move a control' : '';
}

