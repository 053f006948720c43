// ==== Rack =====================================================================================
// The open modules and their order: the group bar, the picker with its search, the find box,
// card dragging, the start screen with its starter racks and the recent modules.

// Pinned modules first, in their own order, then the open keys in rack order.
const rackKeysOf = (open, order) => PINNED.filter((k) => open.has(k)).concat(order.filter((k) => open.has(k) && !PINNED.includes(k)));
const rackKeys = () => rackKeysOf(rides, chain);

// The order after a drag: the open unpinned keys in their new card order go back into the
// places open keys held; closed keys keep theirs.
function reorderChain(order, open, newOpenOrder) {
  const out = order.slice();
  let next = 0;
  for (let i = 0; i < out.length; i++) if (open.has(out[i]) && !PINNED.includes(out[i])) out[i] = newOpenOrder[next++];
  return out;
}

// Catalogue modules whose name (any case) or key holds the text, in catalogue order.
const searchRides = (q) => { q = q.trim().toLowerCase(); return RIDES.filter((r) => r.name.toLowerCase().includes(q) || r.key.includes(q)); };

const STARTERS = {
  vocal: { press: 0.35, deess: 0.3, steadylead: 0.5, choruslift: 0.5 },
  drums: { smack: 0.35, lowroom: 0.4, sectionlift: 0.3 },
  bass: { fat: 0.35, basslock: 0.5, sectionlift: 0.25 },
  keys: { wet: 0.25, depth: 0.45, choruslift: 0.45 },
  guitar: { steadylead: 0.45, wet: 0.22, choruslift: 0.45 },
  mix: { choruslift: 0.4, sectionlift: 0.25 },
};
const SRC_SAY = { vocal: 'a vocal', drums: 'drums', bass: 'a bass', keys: 'keys or synths', guitar: 'a guitar', mix: 'a full mix' };

// Recent modules: newest first, at most six, stored as JSON; unknown keys are dropped.
function readRecent(text) {
  try {
    const list = JSON.parse(text || '[]');
    return Array.isArray(list) ? list.filter((k) => typeof k === 'string' && RIDE[k] && !RETIRED.includes(k)).slice(0, 6) : [];
  } catch (e) { return []; }
}
// Those open now (but Volume), last opened first, ahead of the earlier ones.
function mergeRecent(recent, openNewestFirst) {
  const now = openNewestFirst.filter((k) => k !== 'volume');
  return now.concat(recent.filter((k) => !now.includes(k))).slice(0, 6);
}
let recent = readRecent(store.get('vt-recent'));
const openedAt = new Map();

function setRide(key, on) {
  if (!RIDE[key] || RETIRED.includes(key) || rides.has(key) === on || lockRefused()) return;
  undoMark();
  ridesLocalAt = nowMs();
  if (on) { rides.add(key); openedAt.set(key, nowMs()); } else {
    rides.delete(key);
    if (solo.delete(key)) sendSolo();
  }
  sendRides();
  buildCards();
  if (on && cardEls.has(key)) cardEls.get(key).scrollIntoView({ inline: 'nearest', block: 'nearest', behavior: 'smooth' });
}

// ==== Group bar ================================================================================
function buildRideBar() {
  const bar = $('groupBar');
  bar.replaceChildren();
  const dark = theme() === 'dark';
  for (const g of GROUPS) {
    const members = RIDES.filter((r) => r.g === g.key);
    const open = members.filter((r) => rides.has(r.key));
    const b = el('button', { class: 'group', 'aria-expanded': String(pickerGroup === g.key), 'aria-haspopup': 'dialog',
      tip: g.label + ': ' + members.map((r) => r.name).join(', ') + '. Click to turn them on or off.' +
        (open.length ? ' On: ' + open.map((r) => r.name).join(', ') + '.' : '') });
    b.dataset.group = g.key;
    b.appendChild(el('span', { class: 'gLabel', text: g.label }));
    if (open.length) {
      b.appendChild(el('span', { class: 'gCount', text: String(open.length) }));
      const dots = el('span', { class: 'dots' });
      for (const r of open.slice(0, 6)) { const d = el('i'); d.style.background = rideColor(r.key, dark); dots.appendChild(d); }
      b.appendChild(dots);
    }
    const toggleIt = (e) => { e.preventDefault(); if (pickerGroup === g.key && !pickQ) closePicker(); else openPicker(g.key, b, ''); };
    b.addEventListener('pointerdown', (e) => { if (e.button === 0) toggleIt(e); });
    b.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') toggleIt(e); });
    bar.appendChild(b);
  }
}

// ==== Picker ===================================================================================
let pickerGroup = null, pickQ = '', pickerAnchor = null;

function openPicker(group, anchor, q) {
  closeMenu();
  pickerGroup = group;
  pickQ = q || '';
  pickerAnchor = anchor || document.querySelector('#groupBar [data-group="' + group + '"]');
  buildPicker(group);
  buildRideBar();
  const first = $('picker').querySelector(pickQ || !anchor ? '.pickSearch' : '.pickGrid button');
  if (first) first.focus();
}

function closePicker() {
  if (pickerGroup === null) return;
  pickerGroup = null;
  pickQ = '';
  $('picker').hidden = true;
  buildRideBar();
}

function buildPicker(group) {
  const p = $('picker');
  const searching = pickQ.trim() !== '';
  const list = searching ? searchRides(pickQ) : RIDES.filter((r) => r.g === group);
  const g = GROUPS.find((x) => x.key === group);
  const title = searching ? (list.length ? list.length + ' found' : 'Nothing found') : (g ? g.label : '');
  const search = el('input', { class: 'pickSearch', type: 'search', placeholder: 'Find any module', spellcheck: 'false', autocomplete: 'off',
    tip: 'Type a few letters to find any module in every group. Enter opens or closes the first one; Esc closes.' });
  search.value = pickQ;
  search.addEventListener('input', () => { pickQ = search.value; buildPicker(pickerGroup); const s = $('picker').querySelector('.pickSearch'); s.focus(); s.setSelectionRange(s.value.length, s.value.length); });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      // Nothing typed but blanks finds nothing (every name holds the empty text): the search
      // stays as it is.
      const hit = pickQ.trim() ? searchRides(pickQ)[0] : null;
      if (!hit) return;
      pickQ = '';
      setRide(hit.key, !rides.has(hit.key));
    } else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); pickQ = ''; closePicker(); }
  });
  const off = el('button', { class: 'pickOff', text: 'Turn these off', tip: 'Turns every module listed here off' });
  off.addEventListener('click', () => {
    const gone = list.filter((r) => rides.has(r.key)).map((r) => r.key);
    if (!gone.length) return;
    setAllRides(openKeys().filter((k) => !gone.includes(k)));
  });
  const grid = el('div', { class: 'pickGrid', role: 'group' });
  const dark = theme() === 'dark';
  for (const r of list) {
    const isOn = rides.has(r.key);
    const b = el('button', { class: 'pick', 'aria-pressed': String(isOn), tip: r.tip + (isOn ? ' Click to turn it off.' : ' Click to turn it on.') });
    b.dataset.key = r.key;
    b.style.setProperty('--c', rideColor(r.key, dark));
    b.append(iconSvg(r.key, 16), el('span', { class: 'pickName', text: r.name }));
    if (r.key in LATENCY) b.appendChild(el('span', { class: 'lat', text: '+' + Math.round(latencyMsOf(r.key)) + ' ms' }));
    b.addEventListener('click', () => setRide(r.key, !rides.has(r.key)));
    grid.appendChild(b);
  }
  p.replaceChildren(el('div', { class: 'pickHead' }, el('b', { text: title }), search, off), grid);
  p.hidden = false;
  placePicker();
}

function placePicker() {
  const p = $('picker');
  const a = boxOf(pickerAnchor && pickerAnchor.isConnected ? pickerAnchor : $('groupBar'));
  const r = boxOf(p);
  p.style.left = Math.max(8, Math.min(viewW() - r.width - 8, a.left)) + 'px';
  p.style.top = Math.max(8, a.top - r.height - 6) + 'px';
}

function wirePicker() {
  document.addEventListener('pointerdown', (e) => {
    if (pickerGroup === null) return;
    if ($('picker').contains(e.target) || $('groupBar').contains(e.target) || e.target === $('find')) return;
    closePicker();
  }, true);
  onHook('cards', () => { buildRideBar(); if (pickerGroup !== null) { const had = document.activeElement && document.activeElement.classList.contains('pickSearch'); buildPicker(pickerGroup); if (had) $('picker').querySelector('.pickSearch').focus(); } });
  const find = $('find');
  const moveToPicker = () => {
    const text = find.value;
    find.value = '';
    openPicker(pickerGroup || 'ride', null, text);
    const s = $('picker').querySelector('.pickSearch');
    s.focus();
    s.setSelectionRange(s.value.length, s.value.length);
  };
  find.addEventListener('input', moveToPicker);
  find.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); moveToPicker(); } });
  const narrow = window.matchMedia('(max-width: 1199px)');
  const ph = () => { find.placeholder = narrow.matches ? '⌕' : 'Find a module…'; };
  narrow.addEventListener('change', ph);
  ph();
}

// ==== Card drag ================================================================================
function wireRackDrag() {
  const row = $('cards');
  let drag = null;
  row.addEventListener('pointerdown', (e) => {
    const head = e.target.closest && e.target.closest('.cardHead');
    if (!head || e.button !== 0 || e.target.closest('button, .chip, .slider, input, .learn')) return;
    const card = head.closest('.card');
    if (PINNED.includes(card.dataset.key)) return;
    drag = { card, x: e.clientX, id: e.pointerId, moving: false };
  });
  window.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    if (!drag.moving) {
      if (Math.abs(e.clientX - drag.x) < 5) return;
      drag.moving = true;
      drag.card.classList.add('dragging');
      drag.card.setPointerCapture(e.pointerId);
      hideTip(true);
    }
    const others = Array.from(row.querySelectorAll('.card')).filter((c) => c !== drag.card && !PINNED.includes(c.dataset.key));
    const before = others.find((c) => { const r = c.getBoundingClientRect(); return r.left + r.width / 2 > e.clientX; });
    if (before) row.insertBefore(drag.card, before); else row.appendChild(drag.card);
    const rr = row.getBoundingClientRect();
    if (e.clientX < rr.left + 40) row.scrollLeft -= 14; else if (e.clientX > rr.right - 40) row.scrollLeft += 14;
  });
  const end = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const d = drag;
    drag = null;
    if (!d.moving) return;
    d.card.classList.remove('dragging');
    const newOrder = Array.from(row.querySelectorAll('.card')).map((c) => c.dataset.key).filter((k) => !PINNED.includes(k));
    const next = reorderChain(chain, rides, newOrder);
    if (next.join(',') === chain.join(',')) return;
    undoMark();
    setOrder(next);
    queueDraw();
  };
  // On the window: a release outside the row (or the window) still ends the drag.
  window.addEventListener('pointerup', end, true);
  window.addEventListener('pointercancel', end, true);
  // A drag is no click on the title.
  row.addEventListener('click', (e) => { if (e.target.closest && e.target.closest('.dragging')) e.stopPropagation(); }, true);
}

// ==== Start screen =============================================================================
function startTile(icon, title, line, act) {
  const b = el('button', { class: 'tile' });
  if (icon) b.appendChild(icon);
  b.append(el('b', { text: title }), el('span', { text: line }));
  b.addEventListener('click', act);
  return b;
}

function startForTrack() {
  // The current guess, else the last one Inspire heard.
  const kind = typeof trackGuess === 'function' ? trackGuess(status) || inLastGuess : null;
  if (!kind) { flash('Press Play in Logic first: Vantrel listens for a few seconds to hear what the track is.'); return; }
  const rack = STARTERS[kind] || STARTERS.keys;
  undoMark();
  const keys = ['volume'].concat(Object.keys(rack));
  setRides(openKeys().concat(keys.filter((k) => !rides.has(k))));
  for (const [k, v] of Object.entries(rack)) tapP(k, v);
  if (state.gainMatch <= 0.5) tapP('gainMatch', 1);
  flash('Sounds like ' + (SRC_SAY[kind] || SRC_SAY.keys) + ': started with ' + Object.keys(rack).map(rideName).join(', ') + '. Level matched. Turn any card up, down or off.');
}

function showStart() {
  const row = $('cards');
  let screen = $('startScreen');
  if (rides.size) { if (screen) screen.remove(); return; }
  if (!screen) {
    screen = el('div', { id: 'startScreen' });
    row.appendChild(screen);
  }
  const tiles = el('div', { class: 'tiles' + (typeof inspireMe === 'function' ? '' : ' three') },
    startTile(iconSvg('volume', 22), 'Ride the volume', 'Open Volume and ride the level by hand or with Auto', () => setRide('volume', true)),
    // Inspire joins with its own area; until then its tile stays away.
    typeof inspireMe === 'function' ? startTile(el('span', { class: 'star', text: '★' }), 'Inspire me', 'Vantrel picks a few modules that suit the track', inspireMe) : null,
    startTile(iconSvg('sectionlift', 22), 'Start for this track', 'A starting rack for what Vantrel hears', startForTrack),
    startTile(iconSvg(null, 22, GLYPH.grid), 'Pick modules', 'Find any module by name', () => openPicker('ride', null, '')));
  const rec = el('div', { class: 'recent' });
  if (recent.length) {
    rec.appendChild(el('span', { text: 'Recent: ' }));
    for (const k of recent) {
      const b = el('button', { class: 'recentBtn', tip: RIDE[k].tip }, iconSvg(k, 14), el('span', { text: rideName(k) }));
      b.style.setProperty('--c', rideColor(k, theme() === 'dark'));
      b.addEventListener('click', () => setRide(k, true));
      rec.appendChild(b);
    }
  }
  screen.replaceChildren(el('h2', { text: 'What do you want to do with this track?' }),
    el('p', { text: 'Press Play in Logic first, so Vantrel can hear it.' }), tiles, rec);
}

function noteRecent() {
  const open = openKeys().sort((a, b) => (openedAt.get(b) || 0) - (openedAt.get(a) || 0));
  const next = mergeRecent(recent, open);
  if (next.join(',') !== recent.join(',')) { recent = next; store.set('vt-recent', JSON.stringify(recent)); }
}

onHook('cards', () => { noteRecent(); showStart(); histHint(); });
