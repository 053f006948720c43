// ==== Ride history: drawing maths ==============================================================
// Pure functions of the trace and the canvas size (tested under node); the drawing below only
// strokes what they return.
const MAXPTS = 700;
const STEP = 3.3, LBL = 92, RUL = 20, LANE_TOP = 24, SEC_ROW = 28;
const PPQ_I = 124, PEAK_I = 125;
const POINTS_PER_SECOND = 30;

// How many of the held points fit between the label column and the playhead.
const visibleCount = (held, x1) => Math.max(0, Math.min(held, Math.ceil((x1 - LBL) / STEP) + 1));

// Pixels per beat and the label step (in beats) of the bar ruler.
function rulerStep(bpm, beatsPerBar) {
  const b = Math.max(1, Math.round(beatsPerBar || 4));
  const pxBeat = STEP * POINTS_PER_SECOND * 60 / (bpm > 0 ? bpm : 120);
  let every;
  if (pxBeat >= 44) every = 1;
  else if (pxBeat * b >= 40) every = b;
  else if (pxBeat * b * 2 >= 40) every = 2 * b;
  else every = 4 * b;
  return { b, pxBeat, every };
}

// The ruler's lines for the visible song positions (oldest first) drawn at xs: one line where a
// beat starts, strong on a bar's first beat, labelled bar.beat on the label step. With no known
// position (a stopped host), null: the caller draws one line a second instead.
function rulerLines(positions, xs, step, x1, labelFrom = LBL, labelTo = x1) {
  const lines = [];
  let any = false;
  for (let i = 1; i < positions.length; i++) {
    const a = positions[i - 1], c = positions[i];
    if (!(a >= 0 && c >= 0)) continue;
    any = true;
    if (!(c > a) || Math.floor(c) === Math.floor(a)) continue;
    const beat = Math.floor(c);
    const x = xs[i];
    const inBeat = beat % step.b;
    const labelled = beat % step.every === 0 && x - LBL > 14 && x1 - x > 14 && x > labelFrom && x < labelTo;
    lines.push({ x, strong: inBeat === 0, label: labelled ? (Math.floor(beat / step.b) + 1) + '.' + (inBeat + 1) : null });
  }
  return any ? lines : null;
}

// Grid lines one second apart leftwards from the playhead.
function secondLines(x1) {
  const xs = [];
  for (let x = x1; x > LBL; x -= STEP * POINTS_PER_SECOND) xs.push(x);
  return xs;
}

// The threads of a module: each maps a trace point to a height 0..1, or null for a gap.
const moving = (v) => (v > 0.004 ? v : null);
const BEND_RANGE_OF = () => BEND_RANGES[clamp(Math.round(state.bendRange), 0, 5)];
const THREADS = {
  bend: [{ label: 'Bend', h: (p) => 0.5 + 0.5 * p[3] / BEND_RANGE_OF() }],
  filter: [{ label: 'LP', h: (p) => (p[4] > 0.004 ? 1 - p[4] : null) }, { label: 'HP', dash: [5, 3], h: (p) => moving(p[5]) }],
  pan: [{ label: 'Pan', h: (p) => 0.5 + 0.5 * p[6] }],
  width: [{ label: 'Width', h: (p) => p[7] / 2 }],
  trem: [{ label: 'Tremolo', h: (p) => moving(p[9]) }],
  stutter: [{ label: 'Stutter', h: (p) => (p[10] > 0.5 ? 0.96 : null) }],
  drive: [{ label: 'Dirty', h: (p) => moving(p[11]) }],
  twin: [{ label: 'Twin', h: () => moving(state.twin) }],
};
ONE_ORDER.forEach((key, j) => { THREADS[key] = [{ label: rideName(key), h: (p) => moving(p[12 + j]) }]; });

// Highest minus lowest height of any thread of the lane over the points.
function laneMovement(key, points) {
  let lo = Infinity, hi = -Infinity;
  for (const t of THREADS[key] || []) for (const p of points) {
    const v = t.h(p);
    if (v === null || v === undefined) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi >= lo ? hi - lo : 0;
}

// The slim layout keeps the two lanes that move most and a third when it moves; Volume ranks
// first. Returns the kept lanes in rack order and how many were left out.
function rankLanes(keys, points) {
  if (keys.length <= 3) return { kept: keys.slice(), steady: 0 };
  const moved = new Map(keys.map((k) => [k, k === 'volume' ? Infinity : laneMovement(k, points)]));
  const ranked = keys.slice().sort((a, b) => moved.get(b) - moved.get(a));
  const keep = new Set(ranked.slice(0, 3).filter((k, i) => i < 2 || moved.get(k) > 0.004));
  return { kept: keys.filter((k) => keep.has(k)), steady: keys.length - keep.size };
}

// Lane sizes: how many fit, which are drawn from the scroll position, and their height.
function laneLayout(height, count, full, scroll) {
  const min = full ? 26 : 16;
  const area = Math.max(0, height - LANE_TOP);
  const fit = Math.max(1, Math.floor(area / min));
  const shown = Math.min(count, fit);
  const first = count > fit ? clamp(scroll, 0, count - fit) : 0;
  const laneH = shown ? area / shown : 0;
  return { fit, first, shown, laneH, font: Math.max(11, Math.min(14, laneH * 0.5)), scrolls: count > fit };
}

// Height 0..1 to y inside a lane.
function laneY(top, laneH, h) {
  const pad = Math.min(6, laneH * 0.18);
  return top + pad + (1 - clamp(h, 0, 1)) * (laneH - 2 * pad);
}

// ==== Ride history: state and drawing ==========================================================
const trace = [];
let traceCount = 0;
// How many of the newest points are all the same point (a stopped host on a silent track), and
// how many points the last drawing showed: while every shown point is the same as the new ones,
// the picture would not change.
let sameRun = 0, shownPoints = Infinity;
let scope = [];
let laneScroll = 0, hoverLane = null, drawQueued = 0;
let histFull = store.get('vt-hist-full') === '1';
let lookCache = null;

function looks() {
  if (lookCache) return lookCache;
  const css = getComputedStyle(document.documentElement);
  const v = (n) => css.getPropertyValue(n).trim();
  lookCache = { cloth: v('--cloth'), weft: v('--weft'), strong: v('--weft-strong'), faint: v('--faint'), soft: v('--soft'),
    wave: v('--wave'), playhead: v('--playhead'), text: v('--text'), dark: theme() === 'dark', colours: {} };
  return lookCache;
}
// Canvas pixels per page pixel: the screen's, and the page's own scale in a large window.
const pixelRatio = () => Math.max(1, window.devicePixelRatio || 1) * uiScale;
const laneColour = (key) => (looks().colours[key] = looks().colours[key] || rideColor(key, looks().dark));

// One frame draws all that moves (the history with the trace points that came since, the
// status's meters and texts, the amount lines, the scope), at most once per FRAME_MS: the feed
// sends what moves eight times a second while the host plays, and each tick's status, points and
// scope land in one frame (two with the full history, see paintRest). Without a compositor (the
// helper's web view) every frame painted costs the web process and the helper about as much as
// all its script whatever it changes, so there are no more frames than that. The slack lets a
// tick that comes a little early still have its own frame. What the user does (a hover, a
// scroll, a new size) draws in the next frame.
const FRAME_MS = 125, FRAME_SLACK_MS = 25;
let historyDirty = false, historyNow = false, scopeDirty = false, statusDirty = false, amountsDirty = false;
let frameAt = -Infinity, frameTimer = 0;
const waiting = () => historyDirty || statusDirty || amountsDirty || scopeDirty;

function queueFrame() {
  if (!drawQueued) drawQueued = requestAnimationFrame(frame);
}

// The full history and the cards' meters, amount lines and scope lie far apart: changed in one
// frame, the web view paints all that lies between them (it paints a frame's changes as one box
// once they fill a quarter of it), so the cards' part follows in the next frame.
let restQueued = 0;
function paintRest() {
  restQueued = 0;
  if (statusDirty) { statusDirty = false; renderStatus(true); }
  if (amountsDirty) { amountsDirty = false; amountLines(status.playing && trace.length > 0); }
  if (scopeDirty) { scopeDirty = false; drawScope(); }
}

function frame() {
  drawQueued = 0;
  const now = nowMs();
  if (waiting() && (historyNow || now - frameAt >= FRAME_MS - FRAME_SLACK_MS)) {
    frameAt = now;
    const apart = histFull && historyDirty;
    if (historyDirty) { historyDirty = historyNow = false; drawHistory(); }
    if (!apart) paintRest();
    else if (!restQueued) restQueued = requestAnimationFrame(paintRest);
  }
  // What came too soon waits for the next frame's time; the cards' part has its frame queued.
  if (!(historyDirty || (!restQueued && waiting()))) return;
  const at = historyNow ? now : frameAt + FRAME_MS - FRAME_SLACK_MS;
  if (at <= now) queueFrame();
  else if (!frameTimer) frameTimer = setTimeout(() => { frameTimer = 0; queueFrame(); }, at - now);
}

function queueDraw() {
  historyDirty = historyNow = scopeDirty = true;
  queueFrame();
}
const queueStatus = () => { statusDirty = true; if (!frameTimer) queueFrame(); };
const queueScope = () => { scopeDirty = true; if (!frameTimer) queueFrame(); };

const samePoint = (a, b) => { for (let i = 0; i < 126; i++) if (a[i] !== b[i]) return false; return true; };

function addTrace(points) {
  if (!Array.isArray(points)) return;
  for (const p of points) {
    if (!Array.isArray(p) || p.length !== 126) continue;
    sameRun = trace.length && samePoint(p, trace[trace.length - 1]) ? sameRun + 1 : 1;
    trace.push(p);
    traceCount++;
  }
  if (trace.length > MAXPTS) trace.splice(0, trace.length - MAXPTS);
  histHint();
  runHooks('trace');
  if (status.playing) amountsDirty = true;
  if (sameRun <= shownPoints + 1) historyDirty = true;
  // A frame already waiting for its time takes them.
  if ((amountsDirty || historyDirty) && !frameTimer) queueFrame();
}

function histHint() {
  const hint = $('histHint');
  setText(hint, rides.size ? 'Press Play, then ride. Each move leaves its thread.' : 'Everything is off. Pick a module in the bar below to start.');
  hint.classList.toggle('gone', rides.size > 0 && trace.length > 40);
}

// Where the ruler's labels may go, between the header's texts and its buttons. Read from the
// layout only when that can have moved (a new size, a new steady count), not on every drawing.
let bandCache = null;
function rulerBand() {
  if (!bandCache) {
    const cr = boxOf($('historyCanvas'));
    bandCache = { from: boxOf($('histSteady')).right - cr.left + 16, to: boxOf($('live')).left - cr.left - 16 };
  }
  return bandCache;
}

function sizeHistory() {
  bandCache = null;
  const canvas = $('historyCanvas');
  const w = canvas.clientWidth, h = canvas.clientHeight, dpr = pixelRatio();
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.max(1, Math.round(w * dpr));
    canvas.height = Math.max(1, Math.round(h * dpr));
  }
  queueDraw();
}

function drawHistory() {
  const canvas = $('historyCanvas');
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (!w || !h) return;
  const dpr = pixelRatio();
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) { canvas.width = Math.round(w * dpr); canvas.height = Math.round(h * dpr); }
  // Opaque: the page need not paint what lies under the history with each of its frames.
  const g = canvas.getContext('2d', { alpha: false });
  const look = looks();
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = look.cloth;
  g.fillRect(0, 0, w, h);
  g.lineJoin = g.lineCap = 'round';

  const x1 = w - 10;
  const n = visibleCount(trace.length, x1);
  shownPoints = n;
  const pts = trace.slice(trace.length - n);
  const x0 = x1 - STEP * (n - 1);
  const xs = pts.map((_, i) => x0 + STEP * i);

  // Ruler and grid.
  const step = rulerStep(status.bpm, status.beatsPerBar);
  // Labels keep clear of the header's texts and buttons in the ruler band.
  const band = rulerBand();
  const lines = rulerLines(pts.map((p) => p[PPQ_I]), xs, step, x1, band.from, band.to);
  g.lineWidth = 1;
  if (lines) {
    g.font = '11px system-ui, sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    // One stroke for each colour of line: each canvas operation costs the web view's painting.
    for (const strong of [false, true]) {
      g.strokeStyle = strong ? look.strong : look.weft;
      g.beginPath();
      for (const l of lines) if (!l.strong === !strong) { g.moveTo(Math.round(l.x) + 0.5, RUL); g.lineTo(Math.round(l.x) + 0.5, h); }
      g.stroke();
    }
    g.fillStyle = look.faint;
    for (const l of lines) if (l.label) g.fillText(l.label, l.x, RUL / 2 + 1);
  } else {
    g.strokeStyle = look.weft;
    g.beginPath();
    for (const x of secondLines(x1)) { g.moveTo(Math.round(x) + 0.5, RUL); g.lineTo(Math.round(x) + 0.5, h); }
    g.stroke();
  }
  g.strokeStyle = look.weft;
  g.beginPath(); g.moveTo(0, RUL + 0.5); g.lineTo(w, RUL + 0.5); g.stroke();

  const all = rackKeys();
  let keys = all;
  let steadyText = '';
  if (all.length && !histFull) {
    const r = rankLanes(all, pts);
    keys = r.kept;
    if (r.steady) steadyText = '+' + r.steady + ' steady';
  }
  if ($('histSteady').textContent !== steadyText) { setText($('histSteady'), steadyText); bandCache = null; }
  if (all.length) {
    // The full layout's section row has the bottom of the history to itself.
    const lanesBottom = histFull ? h - SEC_ROW : h;
    const lay = laneLayout(lanesBottom, keys.length, histFull, laneScroll);
    laneScroll = lay.first;
    const drawn = keys.slice(lay.first, lay.first + lay.shown);
    const hovered = hoverLane && drawn.includes(hoverLane) ? hoverLane : null;
    drawn.forEach((key, i) => {
      const top = LANE_TOP + i * lay.laneH;
      g.globalAlpha = hovered && key !== hovered ? 0.35 : 1;
      if (i > 0) {
        g.strokeStyle = look.weft; g.lineWidth = 1;
        g.beginPath(); g.moveTo(LBL - 6, Math.round(top) + 0.5); g.lineTo(x1, Math.round(top) + 0.5); g.stroke();
      }
      if (lay.laneH >= 14) {
        g.fillStyle = laneColour(key);
        g.font = '650 ' + lay.font + 'px system-ui, sans-serif';
        g.textAlign = 'left';
        g.textBaseline = 'middle';
        g.fillText(key === 'bend' ? 'Bend' : rideName(key), 10, top + lay.laneH / 2, LBL - 16);
      }
      if (key === 'volume') drawVolumeLane(g, pts, xs, top, lay.laneH, look);
      else drawThreads(g, key, pts, xs, top, lay.laneH, key === hovered);
    });
    g.globalAlpha = 1;
    if (lay.scrolls) {
      const track = lanesBottom - LANE_TOP, thumb = Math.max(18, track * lay.fit / keys.length);
      g.fillStyle = look.strong; g.fillRect(w - 3, LANE_TOP, 3, track);
      g.fillStyle = look.faint; g.fillRect(w - 3, LANE_TOP + (track - thumb) * lay.first / Math.max(1, keys.length - lay.fit), 3, thumb);
    }
  }

  // Playhead with its marker.
  g.fillStyle = g.strokeStyle = look.playhead;
  g.lineWidth = 2;
  g.beginPath(); g.moveTo(x1 + 0.5, RUL - 4); g.lineTo(x1 + 0.5, h); g.stroke();
  g.beginPath(); g.moveTo(x1 - 4.5, RUL - 9); g.lineTo(x1 + 5.5, RUL - 9); g.lineTo(x1 + 0.5, RUL - 3); g.closePath(); g.fill();
}

function drawVolumeLane(g, pts, xs, top, laneH, look) {
  if (pts.length < 2) return;
  const mid = top + laneH / 2, half = laneH * 0.46;
  g.fillStyle = look.wave;
  g.beginPath();
  pts.forEach((p, i) => { const a = p[PEAK_I] > 0 ? Math.min(1, Math.sqrt(p[PEAK_I]) * 1.05) : 0; const y = mid - a * half; if (i) g.lineTo(xs[i], y); else g.moveTo(xs[i], y); });
  for (let i = pts.length - 1; i >= 0; i--) { const p = pts[i]; const a = p[PEAK_I] > 0 ? Math.min(1, Math.sqrt(p[PEAK_I]) * 1.05) : 0; g.lineTo(xs[i], mid + a * half); }
  g.closePath();
  g.fill();
  g.strokeStyle = laneColour('volume');
  g.lineWidth = 2.2;
  g.setLineDash([]);
  g.beginPath();
  pts.forEach((p, i) => { const y = laneY(top, laneH, dbToPos(p[1])); if (i) g.lineTo(xs[i], y); else g.moveTo(xs[i], y); });
  g.stroke();
}

function drawThreads(g, key, pts, xs, top, laneH, hovered) {
  const colour = laneColour(key);
  g.strokeStyle = colour;
  g.lineWidth = hovered ? 3.6 : 2;
  let drewAny = false;
  for (const t of THREADS[key] || []) {
    g.setLineDash(t.dash || []);
    g.beginPath();
    let pen = false;
    for (let i = 0; i < pts.length; i++) {
      const v = t.h(pts[i]);
      if (v === null || v === undefined) { pen = false; continue; }
      const y = laneY(top, laneH, v);
      if (pen) g.lineTo(xs[i], y); else { g.moveTo(xs[i], y); pen = true; drewAny = true; }
    }
    g.stroke();
  }
  g.setLineDash([]);
  if (!drewAny) {
    const a = g.globalAlpha;
    g.globalAlpha = a * 0.35;
    const y = laneY(top, laneH, 0);
    g.beginPath(); g.moveTo(LBL, y); g.lineTo(xs.length ? xs[xs.length - 1] : LBL, y); g.stroke();
    g.globalAlpha = a;
  }
}

// The Width card's stereo scope, drawn only while some of it is in view: its card may lie beyond
// the cards' scroll, where drawing it would cost the page's script all the same.
let scopeSeen = null, scopeShown = true, scopeWatch = null;
function scopeInView(canvas) {
  if (scopeSeen !== canvas && typeof IntersectionObserver === 'function') {
    if (scopeWatch) scopeWatch.disconnect();
    scopeSeen = canvas;
    scopeShown = true;
    scopeWatch = new IntersectionObserver((entries) => {
      const shown = entries[entries.length - 1].isIntersecting;
      if (shown && !scopeShown) { scopeShown = true; queueScope(); } else scopeShown = shown;
    });
    scopeWatch.observe(canvas);
  }
  return scopeShown;
}

function drawScope() {
  const canvas = document.getElementById('scopeCanvas');
  if (!canvas || !canvas.clientWidth || !scopeInView(canvas)) return;
  const w = canvas.clientWidth, h = canvas.clientHeight, dpr = pixelRatio();
  if (canvas.width !== Math.round(w * dpr)) { canvas.width = Math.round(w * dpr); canvas.height = Math.round(h * dpr); }
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  g.strokeStyle = looks().strong;
  g.beginPath(); g.moveTo(w / 2, 4); g.lineTo(w / 2, h - 4); g.stroke();
  const k = 0.42 * h;
  g.fillStyle = laneColour('width');
  g.globalAlpha = 0.55;
  // One path for all the dots: a canvas operation each would cost the web view far more.
  g.beginPath();
  for (let i = 0; i + 1 < scope.length; i += 2) {
    const l = scope[i], r = scope[i + 1];
    g.rect(w / 2 + (l - r) * 0.7071 * k * 1.6 - 1, h / 2 - (l + r) * 0.7071 * k - 1, 2, 2);
  }
  g.fill();
  g.globalAlpha = 1;
}

function setHistFull(full) {
  histFull = full;
  store.set('vt-hist-full', full ? '1' : '0');
  requestAnimationFrame(() => { layoutHistory(); sizeHistory(); fitCards(); render(); });
}

function layoutHistory() {
  $('app').classList.toggle('slim', !histFull);
  const b = $('histLayout');
  b.textContent = histFull ? 'Slim ▴' : 'Show full ▾';
  b.setAttribute('aria-pressed', String(histFull));
}

function wireHistory() {
  layoutHistory();
  $('histLayout').addEventListener('click', () => setHistFull(!histFull));
  const area = $('history');
  area.addEventListener('wheel', (e) => {
    e.preventDefault();
    laneScroll = Math.max(0, laneScroll + (e.deltaY > 0 ? 1 : -1));
    queueDraw();
  }, { passive: false });
  // Volume rides by dragging the history area.
  volumeDrag($('historyCanvas'), () => area.clientHeight);
  $('cards').addEventListener('pointerover', (e) => {
    const card = e.target.closest && e.target.closest('.card');
    const key = card ? card.dataset.key : null;
    if (key !== hoverLane) { hoverLane = key; queueDraw(); }
  });
  $('cards').addEventListener('pointerleave', () => { if (hoverLane) { hoverLane = null; queueDraw(); } });
  new ResizeObserver(sizeHistory).observe(area);
  histHint();
}
