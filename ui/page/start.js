// ==== Start-up =================================================================================
setInterval(() => bridge.emit('pong', {}), 1000);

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

bridge.on('presets', (payload) => { window.vtPresetsText = payload && typeof payload.text === 'string' ? payload.text : '[]'; });
bridge.on('trace', (points) => {
  if (!Array.isArray(points)) return;
  for (const p of points) if (Array.isArray(p) && p.length === 126) trace.push(p);
  if (trace.length > HISTORY) trace.splice(0, trace.length - HISTORY);
  drawHistory();
});
bridge.on('scope', (pairs) => { if (Array.isArray(pairs)) scope = pairs; });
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
  renderStatus();
});
bridge.on('resized', (payload) => {
  if (sizeInFlight && payload && payload.w === window.innerWidth && payload.h === window.innerHeight) sizeDone();
});
bridge.on('extras', (payload) => {
  if (!payload || typeof payload !== 'object') return;
  for (const k of ['first', 'lock', 'sections', 'notes']) if (typeof payload[k] === 'string') extras[k] = payload[k];
});

new ResizeObserver(drawHistory).observe($('history'));
buildCards();

if (window.KestrovaUpdate) window.KestrovaUpdate.init({ logo: '#name', name: 'Vantrel', version: '__VT_VERSION__' });

bridge.emit('ready', {});
</script>
