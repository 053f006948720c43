// ==== Guide, tour and notices ==================================================================
// The page's own manual, the seven-step tour that opens by itself the first time, and the calm
// notice for events the plug-in could not take.

// Guide topics: [heading, paragraphs]; a paragraph is a text or [bold lead, text].
const GUIDE = [
  ['How to use it', [
    'Put Vantrel on the track you want to ride, as an insert effect, late in the chain.',
    ['Pick modules. ', 'The bar at the bottom holds the groups; click one to see its modules and click a module to turn it on. Cmd-F or / finds a module by name or by what it does.'],
    ['Turn a knob. ', 'Every card has one big control: drag it up or down. Its × turns the module fully off.'],
    ['Ride the volume. ', 'Drag up or down in the ride history to ride the level by hand. Turn on Touch or Latch in your host’s automation to record what you do.'],
    ['Mix. ', 'A module with a Mix blends its sound with the dry track; the output box’s Mix blends all of Vantrel.'],
    ['The rack. ', 'Cards run left to right, like a rack. Drag a card by its title to move it; repair cards always run first. The ⋯ menu has “Put the rack back in its normal order”.'],
    ['Help and the tour. ', 'Turn on ? and point at anything to see what it does. The ⋯ menu shows the tutorial again.'],
    ['Learn All and learn tags. ', 'The small tag on a control shows the knob of your keyboard that rides it; see “Riding with your keyboard\'s knobs and sliders”.'],
    ['Default modules. ', 'The ⋯ menu saves the open modules and their order as the default of every new Vantrel.'],
    ['Solo. ', 'S on a card lets you hear only that module (your Volume ride still plays); Option-click solos only that one. Solo is not saved with the song.'],
    ['Inspire. ', 'Inspire opens a few modules that suit what the track sounds like. Try one, then another.'],
    ['Rack presets. ', 'Save the open modules, their order and settings as a preset, and call it up in any song.'],
    ['HP, LP and Duck. ', 'Delays and reverbs carry a small strip: a high-pass and a low-pass on what they add, and Duck, which keeps them down while the track plays and lets them bloom in the gaps.'],
    ['Ride before dynamics. ', 'Keep Volume before compressors and limiters, so they get an even level to work on.'],
    ['Compare and Find a module. ', 'Compare flips between two settings so you can hear which is better; Find a module searches names and sounds.'],
    ['Side chain. ', 'Some modules duck or gate against another track: pick that track in your host’s side chain menu.'],
    ['Section lift. ', 'Lifts the track a little in louder sections, so a chorus opens up.'],
    ['Keep place. ', 'Keeps the track where it sits in the mix while other modules change its sound.'],
    ['Back = darker. ', 'Makes the track darker as it goes back in the mix, as far sounds are.'],
    ['Steady lead. ', 'Holds a lead line at an even level against the rest of the song.'],
    ['Arcs. ', 'Shapes each phrase: a little up into its peak, a little down after.'],
    ['Gap duck. ', 'Pulls down what rings on in the gaps between phrases.'],
    ['Depth. ', 'Moves the track nearer or further: level, brightness and room together.'],
    ['Chorus lift. ', 'Widens and brightens the track in the chorus bars you mark.'],
    ['Room gate. ', 'Closes the room’s tail when the track stops.'],
    ['Low room. ', 'Keeps the lows of reverbs out of the way of the bass.'],
    ['Open up. ', 'Opens the top end of the track when it gets busy.'],
    ['Low push. ', 'Pushes the lows when the track needs weight.'],
    ['Distance and loudness. ', 'A quieter track is not a further one: further means darker, wetter and less sharp. Use Depth for distance and Volume for loudness.'],
    ['Presets. ', 'Your presets live on this Mac and every Vantrel sees them.'],
    ['The output box. ', 'Mix, Gain match (the output as loud as the input), Keep place and Out, the level after everything.'],
    ['De-room. ', 'Takes the room out of a recording; it adds 21 ms of latency.'],
    ['Drop push. ', 'Pushes the drop a little harder after a Pre-drop.'],
    ['Pre-drop. ', 'Ride it up through the build; at the top the spaces close, so the drop hits clean. Pull it down on the 1.'],
    ['More tone tricks. ', 'Bright, Fat, Sunshine and Muffle are quick moves of tone; ride them like any other.'],
    ['The song key. ', 'Hard Tune, Harmony 3rd and Talkbox share one song key: Auto hears it from the track, or pick it yourself.'],
  ]],
  ['Latency', [
    'Modules that look ahead carry an orange badge with their delay. Your host makes up for it, so the track stays in time.',
    'The six pitch modules (Pitch bend, Twin, Cute, 5th, Hard Tune, Harmony 3rd) share one look-ahead of 72 ms, however many are on. Cleaner adds 21 ms, De-click 3 ms.',
    'The top bar shows the total while any of them is on.',
  ]],
  ['Riding with your keyboard\'s knobs and sliders', [
    ['Vantrel MIDI ', 'goes in an instrument slot; pick your audio track in its Side Chain, so it plays that track. Click a learn tag, move a knob, done; Learn All learns one control after the other.'],
    ['Vantrel ', '(this build as an effect): in Vantrel, Logic does the learning: press Cmd-L, move this control, move your knob, press Cmd-L again.'],
    'The map is saved on this Mac and every Vantrel uses it. A learned knob takes over only once it reaches the control’s position, so nothing jumps.',
    'Learn All goes in this order: Volume, Bend, Low-pass, High-pass, Cutoff mod, Pan, Width, Tremolo, then the knobs and switches of the open modules.',
  ]],
  ['Riding Logic\'s sends with the same keyboard', [
    'Map the track’s sends with Logic’s own learn and controller assignments; they ride beside Vantrel’s controls without getting in each other’s way.',
  ]],
  ['Every module', [
    ['Volume: ', 'ride the level by hand, with Auto underneath.'],
    ['Pitch bend: ', 'the wheel bends the pitch, up to the range you pick.'],
    ['Filter: ', 'one knob from low-pass to high-pass, with resonance and a tempo-locked sweep.'],
    ['Width: ', 'narrower or wider, with the lows kept centred.'],
  ]],
  ['Handy', [
    'Double-click a control to set its default. Option-drag for fine moves. Arrow keys move the control under focus. With ? on, every control says what it does.',
  ]],
];

function guideParagraph(p) {
  return typeof p === 'string' ? el('p', { text: p }) : el('p', {}, el('b', { text: p[0] }), p[1]);
}

// The module list of the guide: per group, the catalogue's modules other than the four with
// fixed entries, with their latency and tip.
function guideModules() {
  const fixed = ['volume', 'bend', 'filter', 'width'];
  const out = [];
  for (const g of GROUPS) {
    const items = RIDES.filter((r) => r.g === g.key && !fixed.includes(r.key))
      .map((r) => ({ name: r.name, text: (r.key in LATENCY ? ' (+' + LATENCY[r.key] + ' ms)' : '') + ': ' + r.tip }));
    if (items.length) out.push({ label: g.label, items });
  }
  return out;
}

let guideModulesBuilt = false;

function buildGuide() {
  const box = $('guide');
  const close = el('button', { class: 'guideClose', type: 'button', text: 'Close guide' });
  close.addEventListener('click', closeGuide);
  const body = el('div', { class: 'guideBody' }, el('h2', { text: 'Vantrel' }));
  for (const [heading, paras] of GUIDE) {
    const sec = el('section', {}, el('h3', { text: heading }), ...paras.map(guideParagraph));
    if (heading === 'Every module') sec.appendChild(el('div', { id: 'guideModules' }));
    body.appendChild(sec);
  }
  box.append(close, body);
}

function openGuide() {
  const box = $('guide');
  if (!guideModulesBuilt) {
    guideModulesBuilt = true;
    $('guideModules').replaceChildren(...guideModules().flatMap((g) => [el('h4', { text: g.label }),
      el('ul', {}, ...g.items.map((i) => el('li', {}, el('b', { text: i.name }), i.text)))]));
  }
  closeMenu();
  box.hidden = false;
  box.querySelector('.guideClose').focus();
}

function closeGuide() { $('guide').hidden = true; }
const guideOpen = () => !$('guide').hidden;

// ==== Tour =====================================================================================
const TOUR = [
  { t: 'Welcome to Vantrel', x: 'Vantrel rides your track along the song. This short tour shows the five things to know. “Not now” closes it; “Don’t show again” keeps it closed.' },
  { sel: '#groupBar', t: 'Pick your modules', x: 'The groups are here: click one and turn modules on. Cmd-F finds a module by name or sound.' },
  { sel: '#cards', t: 'Ride it', x: 'Each card has one big control: drag it up or down. The × turns the module off.' },
  { sel: '#cards', t: 'Change the order', x: 'Drag a card by its title, left or right. The sound runs left to right, like a rack. Repair cards always run first.' },
  { sel: '#history', t: 'See your moves', x: 'The ride history draws every move by bar and beat. Turn on Touch or Latch in your host to record them.' },
  { sel: '#more', t: 'Use your keyboard', x: 'Learn All in the ⋯ menu puts your keyboard’s knobs on the controls; the small tags show which knob rides what.' },
  { sel: '#help', t: 'Help is one click away', x: 'Turn on ? and point at anything to see what it does. The Guide has the full manual.' },
];
let tourChecked = false, tourI = -1;

// Where a step's card goes: below its element, above it when below leaves the window, else
// centred vertically; centred on the element across and kept 10 px inside the window. With no
// element, centred in the window.
function tourPlace(target, card, win) {
  if (!target) return { left: Math.max(10, (win.w - card.w) / 2), top: Math.max(10, (win.h - card.h) / 2) };
  let top = target.bottom + 16;
  if (top + card.h > win.h - 10) {
    top = target.top - 16 - card.h;
    if (top < 10) top = Math.max(10, (win.h - card.h) / 2);
  }
  const centre = target.left + target.width / 2;
  const left = Math.max(10, Math.min(win.w - card.w - 10, centre - card.w / 2));
  return { left, top };
}

const tourOpen = () => tourI >= 0;

function startTour() {
  closeMenu();
  closePicker();
  closeGuide();
  tourI = 0;
  $('tour').hidden = false;
  showTourStep();
  $('tourNext').focus();
}

function showTourStep() {
  if (!tourOpen()) return;
  const s = TOUR[tourI];
  setText($('tourCount'), (tourI + 1) + ' of ' + TOUR.length);
  setText($('tourTitle'), s.t);
  setText($('tourText'), s.x);
  $('tourBack').hidden = tourI === 0;
  setText($('tourNext'), tourI === TOUR.length - 1 ? 'Start riding' : 'Next');
  const target = s.sel ? document.querySelector(s.sel) : null;
  const r = target && target.getClientRects().length ? target.getBoundingClientRect() : null;
  const ring = $('tourRing');
  ring.hidden = !r;
  if (r) Object.assign(ring.style, { left: r.left - 6 + 'px', top: r.top - 6 + 'px', width: r.width + 12 + 'px', height: r.height + 12 + 'px' });
  const card = $('tourCard');
  const at = tourPlace(r, { w: card.offsetWidth, h: card.offsetHeight }, { w: window.innerWidth, h: window.innerHeight });
  card.style.left = at.left + 'px';
  card.style.top = at.top + 'px';
}

function endTour(forGood) {
  tourI = -1;
  $('tour').hidden = true;
  if (forGood) {
    store.set('vt-tour2', '1');
    bridge.emit('tourDone', {});
  }
}

function tourStep(d) {
  const to = tourI + d;
  if (to < 0) return;
  if (to >= TOUR.length) { endTour(true); return; }
  tourI = to;
  showTourStep();
}

function buildTour() {
  const b = (id, text, tip) => el('button', { id, type: 'button', text, tip });
  const card = el('div', { id: 'tourCard', class: 'panel', role: 'dialog', 'aria-labelledby': 'tourTitle' },
    el('div', { id: 'tourCount' }), el('h3', { id: 'tourTitle' }), el('p', { id: 'tourText' }),
    el('div', { class: 'tourButtons' },
      b('tourNotNow', 'Not now', 'Close the tour for now. It opens again the next time you open a Vantrel window.'),
      b('tourNever', "Don't show again", 'Never open the tour by itself again. It stays in the ⋯ menu: Show the tutorial.'),
      el('span', { class: 'gap' }), b('tourBack', 'Back'), b('tourNext', 'Next')));
  $('tour').append(el('div', { id: 'tourRing', hidden: '' }), card);
  $('tourNotNow').addEventListener('click', () => endTour(false));
  $('tourNever').addEventListener('click', () => endTour(true));
  $('tourBack').addEventListener('click', () => tourStep(-1));
  $('tourNext').addEventListener('click', () => tourStep(1));
}

// Decided once per page, on the first status that says whether the tour was done.
function checkTour() {
  if (tourChecked || typeof status.tourDone !== 'boolean') return;
  tourChecked = true;
  if (!status.tourDone && store.get('vt-tour2') !== '1') setTimeout(() => { if (!tourOpen()) startTour(); }, 300);
}

// ==== Notices ==================================================================================
let noticeTimer = 0;

function showNotice(text) {
  const n = $('notice');
  n.textContent = text;
  n.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { n.hidden = true; }, 6000);
}

function refusedNotice(info) {
  const many = info && Array.isArray(info.events) && info.events.length > 1;
  return 'Vantrel could not take ' + (many ? 'your last changes' : 'your last change') +
    '. Nothing else is lost; please try that once more.';
}

function wireGuide() {
  const guideBtn = el('button', { id: 'guideBtn', type: 'button', text: 'Guide', tip: 'Guide: the whole manual, one click away. Shortcut: ?' });
  guideBtn.addEventListener('click', () => (guideOpen() ? closeGuide() : openGuide()));
  $('help').before(guideBtn);
  document.body.append(el('div', { id: 'guide', class: 'panel', role: 'dialog', 'aria-label': 'Guide', hidden: '' }),
    el('div', { id: 'tour', hidden: '' }), el('div', { id: 'notice', role: 'status', hidden: '' }));
  buildGuide();
  buildTour();
  onHook('menu', (items) => {
    items.push({ label: 'Guide', kbd: '?', act: openGuide });
    if (!MIDI_VERSION) items.push({ label: 'Learn All', act: () => flash(LEARN_ALL_PLAIN_MENU) });
    items.push({ label: 'Show the tutorial', act: startTour });
  });
  onHook('status', checkTour);
  window.addEventListener('resize', showTourStep);
  document.addEventListener('keydown', (e) => {
    if (tourOpen()) {
      if (e.key === 'Escape') endTour(false);
      else if (e.key === 'ArrowRight') { e.preventDefault(); e.stopPropagation(); tourStep(1); }
      else if (e.key === 'ArrowLeft') { e.preventDefault(); e.stopPropagation(); if (tourI > 0) tourStep(-1); }
      return;
    }
    if (e.key === 'Escape' && guideOpen()) closeGuide();
    else if (e.key === '?' && !guideOpen() && !inTextField(e)) { e.preventDefault(); openGuide(); }
  }, true);
  bridge.on('__refused', (info) => showNotice(refusedNotice(info)));
  // What the plug-in has to say about the user's files: a save that failed, a file it refused.
  bridge.on('__notice', (info) => { if (info && typeof info.text === 'string' && info.text) showNotice(info.text); });
}
