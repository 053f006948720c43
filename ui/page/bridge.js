// ==== Bridge ===================================================================================
// The native side when the plug-in window (or the page host) serves the page; otherwise a
// simulation, so the page runs in a plain browser.
const bridge = (() => {
  const native = window.__JUCE__ && window.__JUCE__.backend;
  if (native) {
    return { native: true, emit: (name, obj) => native.emitEvent(name, obj), on: (name, fn) => native.addEventListener(name, fn) };
  }
  return makeSimulation();
})();

function makeSimulation() {
  const handlers = new Map();
  const fire = (name, payload) => (handlers.get(name) || []).forEach((fn) => fn(payload));
  let clock = 0, beat = 0, hand = 0, auto = 0, nextCc = 20;
  const map = { lowpass: 'CC 21 ch 1', ride: 'CC 7 ch 1' };
  let simRides = [];

  setInterval(() => {
    const points = [];
    for (let step = 0; step < 2; step++) {
      clock += 1 / 30; beat += 2 / 30;
      let level = -22 + 5 * Math.sin(clock * 0.7) + 5 * Math.sin(clock * 0.23);
      if (Math.sin(clock * 0.11) > 0.8) level -= 40;
      hand += (state.ride - hand) * 0.35;
      const want = Math.max(-state.autoRange, Math.min(state.autoRange, -20 - level));
      auto += (want - auto) * 0.12;
      const p = new Array(126).fill(0);
      p[0] = level; p[1] = (state.auto ? auto : 0) + hand; p[2] = hand; p[3] = state.bend; p[4] = state.lowpass;
      p[5] = state.highpass; p[6] = state.pan; p[7] = state.width; p[8] = state.filterMod; p[9] = state.trem;
      p[10] = state.stutter; p[11] = state.drive; p[124] = beat; p[125] = Math.pow(10, level / 20);
      points.push(p);
    }
    fire('trace', points);
    fire('scope', Array.from({ length: 512 }, (_, i) => Math.sin(i / 9 + clock) * 0.3));
    fire('status', { playing: true, learned: true, gated: false, bpm: 120, beatsPerBar: 4, level: points[1][0],
      autoDb: auto, handDb: hand, rides: simRides,
      sense: { all: -22, lo: -28, mid: -25, hi: -34, onsets: 2.1, gaps: 0.1, side: 0.2 },
      midi: { map, learning: '', queue: 0, seen: '' } });
  }, 66);

  return {
    native: false,
    on: (name, fn) => { if (!handlers.has(name)) handlers.set(name, []); handlers.get(name).push(fn); },
    emit: (name, obj) => {
      if (name === 'setParam') setTimeout(() => fire('params', { [obj.id]: obj.value }), 0);
      else if (name === 'setRides') simRides = (obj.rides || []).slice();
      else if (name === 'ready') setTimeout(() => fire('extras', Object.assign({}, extras)), 0);
      else if (name === 'learn' && obj.id) setTimeout(() => { map[obj.id] = 'CC ' + (nextCc++) + ' ch 1'; }, 1500);
      else if (name === 'forget') delete map[obj.id];
      else if (name === 'forgetAll') for (const k of Object.keys(map)) delete map[k];
      else if (name === 'resize') setTimeout(() => fire('resized', { w: obj.w, h: obj.h }), 0);
    },
  };
}

