// ==== Ride history =============================================================================
const HISTORY = 600;
const trace = [];
let scope = [];

function drawHistory() {
  const canvas = $('historyCanvas');
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (!w || !h) return;
  const dpr = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const g = canvas.getContext('2d');
  const css = getComputedStyle(document.documentElement);
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  const y = (db) => h - (Math.max(-60, Math.min(12, db)) + 60) / 72 * h;
  g.strokeStyle = css.getPropertyValue('--weft');
  for (let db = -48; db <= 0; db += 12) { g.beginPath(); g.moveTo(0, y(db)); g.lineTo(w, y(db)); g.stroke(); }
  const line = (field, colour, width) => {
    g.strokeStyle = colour;
    g.lineWidth = width;
    g.beginPath();
    trace.forEach((p, i) => {
      const x = w - (trace.length - 1 - i) * (w / HISTORY);
      const v = field === 0 ? p[0] : p[0] + p[1];
      if (i === 0) g.moveTo(x, y(v)); else g.lineTo(x, y(v));
    });
    g.stroke();
  };
  line(0, css.getPropertyValue('--wave'), 1);
  line(1, css.getPropertyValue('--thread'), 2);
}

