// Benchmark: the page's first paint after a load on the page host, and the page under a live
// trace: the page host feeds 30 trace points a second; with twelve lanes open in the full
// history layout this measures, over ten seconds, the frame rate and the script time per frame
// (Chromium's own ScriptDuration, all scripts of the page).
//   VT_PAGEHOST=build/tools/vantrel-pagehost node tests/browser/bench.mjs
// or: cmake --build build --target page-bench
import { launchBrowser, openHostPage, closeAll } from './support.mjs';

const SECONDS = Number(process.env.VT_BENCH_SECONDS || 10);
const LANES = ['Volume', 'Filter', 'Pitch bend', 'Tremolo', 'Wet', 'Press', 'Pump', 'Phaser', 'Chorus', 'Tape Echo', 'Width', 'Sweeper'];

const browser = await launchBrowser();
const opened = [];
let failed = false;
try {
  // First paint: the shell on screen after a load, a fresh page each time and reloads.
  {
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

  for (const [w, h] of [[1000, 700], [1600, 900]]) {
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
} finally {
  await closeAll(opened);
  await browser.close();
}
process.exit(failed ? 1 : 0);
