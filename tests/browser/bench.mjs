// Benchmark: the page's first paint after a load on the page host, the page under a live
// trace: the page host feeds 30 trace points a second; with twelve lanes open in the full
// history layout this measures, over ten seconds, the frame rate and the script time per frame
// (Chromium's own ScriptDuration, all scripts of the page); and what the page costs Chromium's
// processes and the page host (beyond what the page host spends without a page) while the
// host's transport is stopped on a silent track and while it plays, eight modules open.
//   VT_PAGEHOST=build/tools/vantrel-pagehost node tests/browser/bench.mjs
// or: cmake --build build --target page-bench
import fs from 'node:fs';
import { launchBrowser, openHostPage, closeAll, makeUserDir, PageHost } from './support.mjs';

const SECONDS = Number(process.env.VT_BENCH_SECONDS || 10);
// VT_BENCH_COST_ONLY=1 measures only the page's cost; VT_BENCH_STILL names the page host's
// option for a still processor (today's page host lacks --stopped: --silent feeds no audio).
const COST_ONLY = process.env.VT_BENCH_COST_ONLY === '1';
const STILL = process.env.VT_BENCH_STILL || '--stopped';
const LANES = ['Volume', 'Filter', 'Pitch bend', 'Tremolo', 'Wet', 'Press', 'Pump', 'Phaser', 'Chorus', 'Tape Echo', 'Width', 'Sweeper'];

// Processor time of a process and its descendants (by /proc), without threads named leaveOut.
const ticks = (file) => { try { const f = fs.readFileSync(file, 'utf8').split(')').pop().trim().split(/\s+/); return (Number(f[11]) + Number(f[12])) / 100; } catch (e) { return 0; } };
function children(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { if (Number(fs.readFileSync('/proc/' + d + '/stat', 'utf8').split(')').pop().trim().split(/\s+/)[1]) === pid) out.push(Number(d)); } catch (e) { /* gone */ }
  }
  return out;
}
function cpuOf(pid, withChildren, leaveOut = '') {
  let s = ticks('/proc/' + pid + '/stat');
  if (leaveOut) for (const t of fs.readdirSync('/proc/' + pid + '/task'))
    try { if (fs.readFileSync('/proc/' + pid + '/task/' + t + '/comm', 'utf8').trim() === leaveOut) s -= ticks('/proc/' + pid + '/task/' + t + '/stat'); } catch (e) { /* gone */ }
  if (withChildren) for (const c of children(pid)) s += cpuOf(c, true);
  return s;
}
async function shares(parts, seconds) {
  const before = parts.map((p) => cpuOf(p.pid, p.children, p.leaveOut));
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const dt = (Date.now() - t0) / 1000;
  return parts.map((p, i) => 100 * (cpuOf(p.pid, p.children, p.leaveOut) - before[i]) / dt);
}

const browser = await launchBrowser();
const opened = [];
let failed = false;
try {
  // First paint: the shell on screen after a load, a fresh page each time and reloads.
  if (!COST_ONLY) {
    const { page } = await openHostPage(browser, opened);
    await page.waitForFunction(() => typeof status === 'object');
    const times = [];
    for (let i = 0; i < 10; i++) {
      await page.reload();
      times.push(await page.evaluate(() => new Promise((resolve) => {
        const check = () => { const p = performance.getEntriesByName('first-contentful-paint')[0]; if (p) resolve(p.startTime); else setTimeout(check, 20); };
        check();
      })));
    }
    // A window opening: a new browser context (a new renderer) each time.
    const fresh = [];
    for (let i = 0; i < 5; i++) {
      const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
      const p = await context.newPage();
      await p.goto(page.url());
      fresh.push(await p.evaluate(() => new Promise((resolve) => {
        const check = () => { const e = performance.getEntriesByName('first-contentful-paint')[0]; if (e) resolve(e.startTime); else setTimeout(check, 20); };
        check();
      })));
      await context.close();
    }
    const summary = (list) => { const l = list.slice().sort((a, b) => a - b); return { median: l[Math.floor(l.length / 2)], min: l[0], max: l[l.length - 1] }; };
    const warm = summary(times), cold = summary(fresh);
    const ok = warm.median <= 300 && cold.median <= 300;
    failed = failed || !ok;
    console.log(`first paint of the shell: reload median ${warm.median.toFixed(0)} ms (${warm.min.toFixed(0)}..${warm.max.toFixed(0)}), ` +
      `new window median ${cold.median.toFixed(0)} ms (${cold.min.toFixed(0)}..${cold.max.toFixed(0)}) ` + (ok ? 'OK' : 'TOO SLOW'));
    await closeAll(opened);
  }

  for (const [w, h] of COST_ONLY ? [] : [[1000, 700], [1600, 900]]) {
    const { page } = await openHostPage(browser, opened, { viewport: { width: w, height: h } });
    await page.waitForFunction(() => typeof status === 'object' && status.playing === true, null, { timeout: 30000 });
    for (const name of LANES) { await page.fill('#find', name); await page.keyboard.press('Enter'); }
    await page.keyboard.press('Escape');
    await page.evaluate(() => { setHistFull(true); for (const k of ['filterMod', 'trem', 'wet', 'press', 'pump', 'phaser', 'chorus', 'tapeecho', 'sweep']) tapP(k, 0.5); });
    await page.waitForFunction((n) => document.querySelectorAll('.card').length === n && trace.length > 200, LANES.length, { timeout: 30000 });

    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
    const script0 = await metric('ScriptDuration');
    const result = await page.evaluate(async (seconds) => {
      const drawn = [];
      const real = drawHistory;
      drawHistory = () => { const t = performance.now(); real(); drawn.push(performance.now() - t); };
      const points0 = traceCount;
      let frames = 0, worst = 0, last = performance.now();
      const t0 = last;
      await new Promise((resolve) => {
        const tick = (now) => {
          frames++;
          worst = Math.max(worst, now - last);
          last = now;
          if (now - t0 < seconds * 1000) requestAnimationFrame(tick); else resolve();
        };
        requestAnimationFrame(tick);
      });
      drawHistory = real;
      const sorted = drawn.slice().sort((a, b) => a - b);
      return { frames, ms: performance.now() - t0, worst, points: traceCount - points0, lanes: rackKeys().length,
        drawMean: drawn.reduce((a, b) => a + b, 0) / Math.max(1, drawn.length), drawP99: sorted[Math.floor(sorted.length * 0.99)] || 0, draws: drawn.length };
    }, SECONDS);
    const script = (await metric('ScriptDuration')) - script0;
    const fps = result.frames / (result.ms / 1000);
    const perFrame = script * 1000 / result.frames;
    const ok = fps >= 57 && perFrame <= 4;
    failed = failed || !ok;
    console.log(`page ${w}x${h}, ${result.lanes} lanes, ${(result.points / (result.ms / 1000)).toFixed(1)} trace points/s: ` +
      `${fps.toFixed(1)} fps (longest frame ${result.worst.toFixed(1)} ms), script ${perFrame.toFixed(2)} ms per frame, ` +
      `history drawing ${result.drawMean.toFixed(2)} ms mean / ${result.drawP99.toFixed(2)} ms p99 over ${result.draws} draws ` +
      (ok ? 'OK' : 'TOO SLOW'));
    await closeAll(opened);
  }

  // The cost of the page: what Chromium's processes spend beyond what they spend on a blank
  // page, and what the page host spends on the page.
  const MODULES = ['volume', 'filter', 'width', 'pump', 'fat', 'taco', 'tapeecho', 'wet'];
  const chromiumNow = () => children(process.pid).filter((pid) => !opened.some((o) => o.host.child.pid === pid));
  const blank = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await (await blank.newPage()).goto('about:blank');
  await new Promise((r) => setTimeout(r, 3000));
  const blankCost = (await shares(chromiumNow().map((pid) => ({ pid, children: true })), SECONDS * 2)).reduce((a, b) => a + b, 0);
  await blank.close();
  console.log(`Chromium with a blank page: ${blankCost.toFixed(2)} % of a core`);
  for (const [mode, full] of [['stopped', false], ['stopped', true], ['playing', false], ['playing', true]]) {
    const userDir = makeUserDir();
    fs.writeFileSync(userDir + '/default-rides.txt', MODULES.join(','));
    fs.writeFileSync(userDir + '/page-prefs.json', JSON.stringify({ 'vt-hist-full': full ? '1' : '0' }));
    const host = new PageHost(userDir, mode === 'stopped' ? [STILL] : []);
    opened.push({ host, userDir });
    const url = await host.url();
    const hostPart = { pid: host.child.pid, children: false, leaveOut: 'track feed' };
    const [alone] = await shares([hostPart], 10);
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    opened[opened.length - 1].context = context;
    const page = await context.newPage();
    await page.goto(url);
    await host.waitFor((l) => l === '{"page":"ready"}', { what: 'ready' });
    // Still: once the last of the track has left the widest history (17 s) and the readings of
    // silence have settled.
    await page.waitForTimeout(mode === 'stopped' ? 25000 : 3000);
    // Chromium: every process this script started but the page hosts.
    const measured = await shares([hostPart, ...chromiumNow().map((pid) => ({ pid, children: true }))], SECONDS * 2);
    const pagehost = measured[0], chrome = measured.slice(1).reduce((a, b) => a + b, 0) - blankCost;
    const total = chrome + pagehost - alone;
    const limit = mode === 'stopped' ? 1 : 5;
    console.log(`page cost, ${mode === 'stopped' ? 'still' : 'playing'}, ${full ? 'full' : 'slim'} history, 8 modules: ` +
      `Chromium ${chrome.toFixed(2)} % beyond a blank page, page host ${(pagehost - alone).toFixed(2)} % beyond its ${alone.toFixed(2)} % alone: ` +
      `${total.toFixed(2)} % of a core ` + (total < limit ? 'OK' : 'OVER ' + limit + ' %'));
    failed = failed || total >= limit;
    await closeAll(opened);
  }
} finally {
  await closeAll(opened);
  await browser.close();
}
process.exit(failed ? 1 : 0);
