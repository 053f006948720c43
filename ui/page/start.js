// ==== Start-up =================================================================================
// One pass: wire everything and register every listener before "ready" goes out.
setInterval(() => bridge.emit('pong', {}), 1000);

applyScale();
wireTips();
wireMenu();
wireGrip();
wireKeys();
{
  const t = store.get('vt-theme2');
  if (t === 'dark' || t === 'light') document.documentElement.dataset.theme = t;
}
$('help').addEventListener('click', () => setHelp(!help, true));
$('undo').addEventListener('click', () => undoStep(true));
$('redo').addEventListener('click', () => undoStep(false));
$('mode').addEventListener('click', modeMenu);
$('soloClear').addEventListener('click', clearSolo);
$('moreLeft').addEventListener('click', () => $('cards').scrollBy({ left: -0.8 * $('cards').clientWidth, behavior: 'smooth' }));
$('moreRight').addEventListener('click', () => $('cards').scrollBy({ left: 0.8 * $('cards').clientWidth, behavior: 'smooth' }));
$('cards').addEventListener('scroll', () => { clearTimeout(fitTimer); fitTimer = setTimeout(rowMoreButtons, 60); });

bridge.on('trace', addTrace);
bridge.on('scope', (pairs) => { if (Array.isArray(pairs)) { scope = pairs; queueScope(); } });
bridge.on('params', (payload) => {
  if (!payload || typeof payload !== 'object') return;
  for (const [id, v] of Object.entries(payload)) if (id in state && typeof v === 'number') state[id] = v;
  render();
});
bridge.on('extras', (payload) => {
  if (!payload || typeof payload !== 'object') return;
  for (const k of ['passes', 'abc', 'preset']) if (typeof payload[k] === 'string') extras[k] = payload[k];
});
bridge.on('status', (payload) => {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
  Object.assign(status, payload);
  if (Object.keys(payload).some((k) => !READINGS.has(k))) controlsStale = true;
  runHooks('heard');
  queueStatus();
});
bridge.on('resized', (payload) => {
  if (sizeInFlight && payload && payload.w === window.innerWidth && payload.h === window.innerHeight) sizeDone();
});
bridge.on('extras', (payload) => {
  if (!payload || typeof payload !== 'object') return;
  for (const k of ['first', 'lock', 'sections', 'notes']) if (typeof payload[k] === 'string') extras[k] = payload[k];
});

wireHistory();
wirePresets();
wireInspire();
wireSections();
wireAids();
wirePicker();
wireRackDrag();
buildOutBox();
buildRideBar();
wireLearn();
wireGuide();
buildCards();
if (document.fonts && document.fonts.ready) document.fonts.ready.then(fitCards);

if (window.KestrovaUpdate) window.KestrovaUpdate.init({ logo: '#name', name: 'Vantrel', version: '__VT_VERSION__' });

bridge.emit('ready', {});
