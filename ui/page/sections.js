// ==== Song sections ============================================================================
// Section marks by beat position, found from the per-bar level heard while the host plays or
// added by hand. The list is the song's page text "sections"; the native side reads the same
// text into its section marks.

const SEC_NAMES = ['Intro', 'Verse', 'Pre-chorus', 'Chorus', 'Bridge', 'Drop', 'Break', 'Outro'];
const SEC_WORDS = ['far', 'calm', 'build', 'close', 'open up', 'bigger'];
const SEC_WORD_SAY = { far: 'pushes the track back', calm: 'holds it down and drier', build: 'builds into the next section',
  close: 'brings it close and dry', 'open up': 'opens it wider and brighter', bigger: 'lifts it for the big moment', '': 'the level decides' };

// Stored text to a clean sorted list.
function readSections(text) {
  let a;
  try { a = JSON.parse(text); } catch (e) { return []; }
  if (!Array.isArray(a)) return [];
  return a.filter((x) => x && typeof x.b === 'number' && Number.isFinite(x.b))
    .map((x) => ({ b: x.b, n: typeof x.n === 'string' && x.n ? x.n.slice(0, 40) : 'Section', w: SEC_WORDS.includes(x.w) ? x.w : '' }))
    .sort((x, y) => x.b - y.b);
}

// Per-bar levels from the heard sums: a bar of fewer than 4 readings takes the previous level.
function heardLevels(bars) {
  const top = bars.size ? Math.max(...bars.keys()) : -1;
  const L = [];
  let prev = -80, have = 0;
  for (let i = 0; i <= top; i++) {
    const b = bars.get(i);
    if (b && b.count >= 4) { prev = 10 * Math.log10(b.sum / b.count); have++; }
    L.push(prev);
  }
  return { L, have };
}

function findSections(L) {
  const n = L.length;
  if (n < 16) return [];
  const mean = (a, b) => {
    a = Math.max(0, a); b = Math.min(n, b);
    if (b <= a) return -80;
    let s = 0;
    for (let i = a; i < b; i++) s += L[i];
    return s / (b - a);
  };
  const cands = [];
  for (let c = 4; c <= n - 4; c += 4) {
    const d = mean(c, c + 4) - mean(c - 4, c), d8 = mean(c, c + 8) - mean(c - 8, c);
    if (Math.max(Math.abs(d), Math.abs(d8)) >= 2.5) cands.push({ c, score: Math.abs(d) + 0.5 * Math.abs(d8) });
  }
  const cuts = [0];
  for (const x of cands.slice().sort((a, b) => b.score - a.score)) if (cuts.every((c) => Math.abs(c - x.c) >= 8)) cuts.push(x.c);
  cuts.sort((a, b) => a - b);
  for (let pass = 0; pass < 4; pass++) {
    const added = [];
    for (let i = 0; i < cuts.length; i++) {
      const s = cuts[i], e = i + 1 < cuts.length ? cuts[i + 1] : n;
      if (e - s <= 32) continue;
      let best = -1, bestD = -1;
      for (let c = s + 8; c <= e - 8; c += 4) {
        const d = Math.abs(mean(c, c + 8) - mean(c - 8, c));
        if (d >= 1.5 && d > bestD) { best = c; bestD = d; }
      }
      if (best >= 0) added.push(best);
    }
    if (!added.length) break;
    cuts.push(...added);
    cuts.sort((a, b) => a - b);
  }
  let secs = cuts.map((s, i) => {
    const e = i + 1 < cuts.length ? cuts[i + 1] : n;
    return { start: s, end: e, lvl: mean(s, e), slope: mean(e - 2, e) - mean(s, s + 2) };
  });
  const sorted = secs.map((s) => s.lvl).sort((a, b) => a - b);
  const med = sorted[Math.floor(sorted.length / 2)], top = sorted[sorted.length - 1];
  for (const s of secs) {
    const r = s.lvl - med;
    s.w = r <= -6 ? 'far' : r <= -2.5 ? 'calm' : r >= 2.5 || (s.lvl >= top - 1 && top - med >= 1.5) ? 'bigger' : '';
  }
  for (let i = secs.length - 1; i > 0; i--) {
    const a = secs[i - 1], b = secs[i];
    if (a.w === b.w && Math.abs(a.lvl - b.lvl) <= 2) {
      const la = a.end - a.start, lb = b.end - b.start;
      secs.splice(i - 1, 2, { start: a.start, end: b.end, lvl: (a.lvl * la + b.lvl * lb) / (la + lb), slope: Math.max(a.slope, b.slope), w: a.w });
    }
  }
  for (let i = 0; i + 1 < secs.length; i++) if (secs[i].w !== 'bigger' && secs[i + 1].w === 'bigger' && secs[i].slope >= 1.5) secs[i].w = 'build';
  // An intro opens the song and an outro ends it: only the first and the last section can be
  // one, when they sit below the median.
  const last = secs.length - 1;
  const intro = secs[0].lvl < med, outro = last > 0 && secs[last].lvl < med;
  return secs.map((s, i) => ({ start: s.start, end: s.end, lvl: s.lvl, w: s.w,
    n: i === 0 && intro ? 'Intro' : i === last && outro ? 'Outro' : s.w === 'bigger' ? 'Chorus' : s.w === 'build' ? 'Pre-chorus' : s.w === 'far' ? 'Break' : 'Verse' }));
}

const beatsPerBar = () => Math.max(1, Number(status.beatsPerBar) || 4);
const barOf = (ppq, bpb) => Math.floor(ppq / bpb + 0.02) * bpb;

// Adding a mark by hand: the new list, or the refusal's text.
function addSection(list, ppq, bpb) {
  if (!(typeof ppq === 'number' && ppq >= 0)) return { say: 'Play the song, stop where a section starts, then add it.' };
  const b = barOf(ppq, bpb);
  if (list.some((s) => Math.abs(s.b - b) < 0.5)) return { say: 'There is a section on bar ' + (Math.round(b / bpb) + 1) + ' already.' };
  const before = list.filter((s) => s.b < b).length;
  const made = { b, n: SEC_NAMES[Math.min(before, SEC_NAMES.length - 1)], w: '' };
  return { list: list.concat([made]).sort((x, y) => x.b - y.b), made };
}

let sections = [], sectionsUndo = null, notes = '';
const heardBars = new Map();

function logBar() {
  const ppq = status.ppq, lvl = status.level;
  if (!status.playing || typeof ppq !== 'number' || ppq < 0 || typeof lvl !== 'number' || lvl <= -100) return;
  const bar = Math.floor(ppq / beatsPerBar() + 0.000001);
  if (bar > 2000) return;
  const b = heardBars.get(bar) || { sum: 0, count: 0 };
  b.sum += Math.pow(10, Math.max(-90, lvl) / 10);
  b.count++;
  heardBars.set(bar, b);
}

function saveSections() { saveExtra('sections', sections); buildLane(); }

function findSectionsNow(quiet) {
  const { L, have } = heardLevels(heardBars);
  if (have < 16) { if (!quiet) flash('Play the song through once (at least 16 bars, start to end is best), then click again. Vantrel listens while Logic plays.'); return false; }
  const found = findSections(L);
  if (found.length < 2) { if (!quiet) flash('No clear section changes in what it heard (a mastered, very even track?). Add sections yourself with + Section.'); return false; }
  if (lockRefused()) return false;
  sectionsUndo = sections.slice();
  const bpb = beatsPerBar();
  sections = found.map((s) => ({ b: s.start * bpb, n: s.n, w: s.w }));
  saveSections();
  if (!quiet) flash('Found ' + found.length + ' sections from ' + have + ' bars: ' + found.map((s) => s.n + ' ' + (s.start + 1)).join(', ') + '. Click one to change it; Undo in the ⋯ menu.');
  return true;
}

function undoFoundSections() {
  if (lockRefused() || !sectionsUndo) return;
  sections = sectionsUndo;
  sectionsUndo = null;
  saveSections();
  flash('Sections are back as they were.');
}

function plusSection() {
  if (lockRefused()) return;
  const r = addSection(sections, status.ppq, beatsPerBar());
  if (r.say) { flash(r.say); return; }
  sections = r.list;
  saveSections();
  const chip = Array.from(document.querySelectorAll('.secChip')).find((c) => Number(c.dataset.b) === r.made.b);
  if (chip) sectionMenu(chip, r.made);
}

function sectionMenu(anchor, sec) {
  const edit = (fn) => () => { if (lockRefused()) return; fn(); sections.sort((x, y) => x.b - y.b); saveSections(); };
  const items = SEC_NAMES.map((n) => ({ label: n, checked: sec.n === n, act: edit(() => { sec.n = n; }) }));
  items.push('-');
  for (const w of SEC_WORDS) items.push({ label: '· ' + w, checked: sec.w === w, act: edit(() => { sec.w = w; }) });
  items.push({ label: '· no word (the level decides)', checked: sec.w === '', act: edit(() => { sec.w = ''; }) });
  items.push('-');
  items.push({ label: 'Move it to the playhead', act: () => {
    if (!(typeof status.ppq === 'number' && status.ppq >= 0)) { flash('Play the song first.'); return; }
    edit(() => { sec.b = barOf(status.ppq, beatsPerBar()); })();
  } });
  items.push({ label: 'Delete this section', act: edit(() => { sections = sections.filter((s) => s !== sec); }) });
  openMenu(anchor, items);
}

let laneCur = -2;
function currentSection() {
  const ppq = status.ppq;
  if (typeof ppq !== 'number') return -1;
  let at = -1;
  sections.forEach((s, i) => { if (s.b <= ppq) at = i; });
  return at;
}

function buildLane() {
  const lane = $('secLane');
  if (!lane) return;
  const bpb = beatsPerBar();
  laneCur = currentSection();
  const plus = el('button', { class: 'secAdd', text: '+ Section', tip: 'Add a section where the playhead is.' });
  plus.addEventListener('click', plusSection);
  const find = el('button', { class: 'secFind', text: 'Find sections', tip: 'Find the song’s sections from what Vantrel heard while it played.' });
  find.addEventListener('click', () => findSectionsNow(false));
  const chips = sections.map((s, i) => {
    const bar = Math.round(s.b / bpb) + 1;
    const c = el('button', { class: 'secChip' + (i === laneCur ? ' cur' : ''), 'data-b': String(s.b),
      tip: s.n + ', from bar ' + bar + ': ' + SEC_WORD_SAY[s.w] + '.' }, el('b', { text: s.n }), s.w ? ' · ' + s.w : null);
    c.addEventListener('click', () => sectionMenu(c, s));
    return c;
  });
  const first = el('span', { class: 'secNotes', tabindex: '0', role: 'button', text: notes ? 'First listen: ' + notes : '+ First-listen words',
    tip: 'A few words from your first listen, to come back to.' });
  first.addEventListener('click', () => editNotes(first));
  lane.replaceChildren(plus, find, ...chips, first);
}

function editNotes(node) {
  const input = el('input', { class: 'secNotesEdit', type: 'text', maxlength: '80', placeholder: '3-5 words from your first listen' });
  input.value = notes;
  node.replaceWith(input);
  input.focus();
  let done = false;
  const end = (save) => {
    if (done) return;
    done = true;
    if (save) { notes = input.value.trim().slice(0, 80); saveExtra('notes', notes); }
    buildLane();
  };
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') end(true); else if (e.key === 'Escape') { e.stopPropagation(); end(false); } });
  input.addEventListener('blur', () => end(true));
}

function wireSections() {
  const lane = el('div', { id: 'secLane', 'aria-label': 'Song sections' });
  $('history').appendChild(lane);
  for (const t of ['pointerdown', 'dblclick', 'wheel']) lane.addEventListener(t, (e) => e.stopPropagation());
  bridge.on('extras', (x) => {
    if (!x || typeof x !== 'object') return;
    if (typeof x.sections === 'string') sections = readSections(x.sections);
    if (typeof x.notes === 'string') { try { const t = JSON.parse(x.notes); notes = typeof t === 'string' ? t.slice(0, 80) : ''; } catch (e) { notes = ''; } }
    buildLane();
  });
  onHook('heard', logBar);
  onHook('status', () => { if (currentSection() !== laneCur) buildLane(); });
  buildLane();
}

// Ride the song: the modules that follow the sections, opened beside the ones on.
function rideTheSong() {
  if (lockRefused()) return;
  const found = findSectionsNow(true);
  const kind = inKind();
  const want = { depth: 0.45, choruslift: 0.5, sectionlift: 0.3 };
  if (kind === 'vocal') want.steadylead = 0.5;
  if (kind === 'drums' || kind === 'mix') delete want.depth;
  const keys = Object.keys(want);
  setAllRides(openKeys().concat(keys.filter((k) => !rides.has(k))));
  for (const k of keys) if (state[k] !== want[k]) tapP(k, want[k]);
  const names = keys.map(rideName).join(', ');
  flash(found && sections.length
    ? 'Riding the song: ' + sections.length + ' sections found, ' + names + ' follow them. Put the track in Touch or Latch in Logic and play it through to write it.'
    : 'Riding the song with ' + names + '. They follow the level for now: play the song through once, then click Find sections (or Ride the song again) so they follow its sections too.');
}
