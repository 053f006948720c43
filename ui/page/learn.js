// ==== MIDI learn ===============================================================================
// The bindings, the learning and the map file are native; the page shows them on learn tags,
// starts and stops learning and forgets bindings. The plain build learns through the host, but
// shows (and clears) what the MIDI build learned, since both share the map file.
const LEARN_TIP_MIDI = 'MIDI Learn: click, then move a knob or slider on your keyboard. Click again to re-learn; right-click to clear.';
const LEARN_TIP_PLAIN = 'In this version Logic does the learning: press Cmd-L, move this control, move your knob, press Cmd-L again. (Vantrel MIDI learns here directly.)';
const LEARN_ALL_TIP = 'Learn All: move your keyboard’s controls one after the other; each goes to the next open control, sliders first. Saved on this Mac for every Vantrel.';
const LEARN_ALL_PLAIN = 'Learn All needs Vantrel MIDI (instrument slot). In this version use Logic’s Learn: Cmd-L, move a control, move your knob. See the Guide.';
const LEARN_ALL_PLAIN_MENU = 'Learn All needs Vantrel MIDI (instrument slot). In this version use Logic’s Learn: Cmd-L, move a control, move your knob.';
const PICKUP_TIP = 'MIDI pickup: a learned knob takes over only once it reaches the control’s position, so nothing jumps.';

// What a tag shows for one parameter: { text, mode: 'wait' | 'mapped' | '', label }.
function learnTagView(id, midi) {
  const m = midi || {};
  if (m.learning && m.learning === id) return { text: 'move a control', mode: 'wait', label: 'MIDI Learn' };
  const d = m.map && typeof m.map[id] === 'string' ? m.map[id] : '';
  if (d) {
    const text = d.endsWith(' ch 1') ? d.slice(0, -5) : d;
    return { text, mode: 'mapped', label: 'MIDI: ' + text };
  }
  return { text: '', mode: '', label: 'MIDI Learn' };
}

// The IDs Learn All offers: the learn order, kept to the output box's controls and those of the
// open modules.
function learnAllIds(open) {
  const has = typeof open.has === 'function' ? (k) => open.has(k) : (k) => open.includes(k);
  return LEARN_ORDER.filter((id) => OUT_IDS.includes(id) || (OWNER[id] && has(OWNER[id])));
}

// Short texts of the MIDI row for the window's width.
function midiRowText(midiBuild, width) {
  if (midiBuild) return 'MIDI pickup';
  return width <= 1400 ? 'Learn' : 'Logic Learn (Cmd-L)';
}

const learnTags = new Set();

function learnTag(id) {
  const tag = el('button', { class: 'learnTag', type: 'button', tip: MIDI_VERSION ? LEARN_TIP_MIDI : LEARN_TIP_PLAIN, 'aria-label': 'MIDI Learn' });
  tag.dataset.learn = id;
  // A tag is a control of its own: nothing of a press on it reaches the control it sits on.
  for (const type of ['pointerdown', 'mousedown', 'dblclick', 'wheel']) tag.addEventListener(type, (e) => e.stopPropagation());
  tag.addEventListener('keydown', (e) => e.stopPropagation());
  tag.addEventListener('click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    if (!MIDI_VERSION) { stickyFlash(LEARN_TIP_PLAIN); return; }
    const learning = status.midi && status.midi.learning;
    bridge.emit('learn', { id: learning === id ? '' : id });
  });
  tag.addEventListener('contextmenu', (e) => {
    e.stopPropagation();
    e.preventDefault();
    const map = (status.midi && status.midi.map) || {};
    if (typeof map[id] === 'string' && map[id]) bridge.emit('forget', { id });
  });
  return tag;
}

// Gives every learnable control under root its tag: one per parameter in a card (or the output
// box), on its first control.
function addLearnTags(root) {
  for (const node of root.querySelectorAll('[data-param]')) {
    const id = node.dataset.param;
    const owner = node.closest('.card') || node.closest('#outBox') || root;
    if (!LEARN_ORDER.includes(id) || owner.querySelector('.learnTag[data-learn="' + id + '"]')) continue;
    node.classList.add('learnHost');
    const tag = learnTag(id);
    node.appendChild(tag);
    learnTags.add(tag);
  }
  renderLearn();
}

// A flash that stays up until the pointer or a key moves on.
function stickyFlash(text) {
  flash(text);
  stickyUntil = Infinity;
  const done = () => { stickyUntil = 0; hideTip(true); };
  setTimeout(() => {
    document.addEventListener('pointerdown', done, { once: true, capture: true });
    document.addEventListener('keydown', done, { once: true, capture: true });
  }, 0);
}

function learnAllClick() {
  if (!MIDI_VERSION) { stickyFlash(LEARN_ALL_PLAIN); return; }
  if (status.midi && status.midi.learning) bridge.emit('learn', { id: '' });
  else bridge.emit('learnAll', { ids: learnAllIds(rides) });
}

function renderLearn() {
  const midi = status.midi || {};
  for (const tag of Array.from(learnTags)) {
    if (!tag.isConnected) { learnTags.delete(tag); continue; }
    const v = learnTagView(tag.dataset.learn, midi);
    setText(tag, v.text);
    tag.classList.toggle('wait', v.mode === 'wait');
    tag.classList.toggle('mapped', v.mode === 'mapped');
    if (tag.getAttribute('aria-label') !== v.label) tag.setAttribute('aria-label', v.label);
  }
  const all = $('learnAll');
  if (all && MIDI_VERSION) {
    const on = !!midi.learning;
    setText(all, on ? 'Stop learning' : 'Learn All');
    all.classList.toggle('lit', on);
    setAttr(all, 'aria-pressed', on);
  }
  const row = $('midiRow');
  if (row) {
    setText(row.querySelector('.midiText'), midiRowText(MIDI_VERSION, viewW()));
    row.querySelector('.lamp').classList.toggle('on', MIDI_VERSION && !!midi.seen);
    setAttr(row, 'data-tip', PICKUP_TIP + (midi.seen ? ' Last seen: ' + midi.seen + '.' : ''));
  }
}

function wireLearn() {
  const all = el('button', { id: 'learnAll', type: 'button', tip: LEARN_ALL_TIP, text: 'Learn All' });
  all.addEventListener('click', learnAllClick);
  $('help').before(all);
  // The MIDI row lives in the bottom bar, before the status line.
  const row = $('midiRow');
  row.replaceChildren(el('i', { class: 'lamp', hidden: MIDI_VERSION ? undefined : '' }), el('span', { class: 'midiText' }));
  $('statusLine').before(row);
  onHook('cards', () => addLearnTags($('cards')));
  onHook('status', renderLearn);
  window.addEventListener('resize', renderLearn);
  addLearnTags($('outBox'));
}
