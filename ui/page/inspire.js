// ==== Inspire ideas ============================================================================
// A whole idea for the track in one click: modules with amounts and settings, up to three phrase
// moves, a name; scaled by Bold, applied as a preset with Gain match, learning the user's taste.
// Every draw goes through the random source passed in, so a seed pins an idea.

const IN_SRC = { vocal: 'Vocal', drums: 'Drums', bass: 'Bass', guitar: 'Guitar', keys: 'Keys', mix: 'Mix' };
const IN_VIBE = { any: 'Any', warm: 'Warm', wide: 'Wide', dreamy: 'Dreamy', gritty: 'Gritty', punchy: 'Punchy', weird: 'Weird' };
const IN_KINDS = Object.keys(IN_SRC);
const IN_VIBES = Object.keys(IN_VIBE).filter((v) => v !== 'any');

// key: role, kinds it suits ("any" = all, "" = none), vibes, amount range at Bold 50 %, options
// (p fixed values, c choice to allowed indexes, t echo-time parameter, duck, key).
const IN_ROWS = [
  ['sexy', 'tone', 'vocal keys guitar', 'warm', 0.25, 0.45],
  ['lustrous', 'tone', 'vocal keys mix', 'warm wide', 0.25, 0.45],
  ['closer', 'tone', 'vocal', 'punchy warm', 0.3, 0.5],
  ['sunshine', 'tone', 'any', 'warm', 0.25, 0.45],
  ['candy', 'tone', 'vocal keys guitar', 'dreamy warm', 0.25, 0.45],
  ['cassette', 'tone', 'keys guitar drums', 'warm gritty', 0.25, 0.45],
  ['lokey', 'tone', 'drums keys', 'gritty weird', 0.2, 0.4],
  ['vhs', 'tone', 'keys guitar', 'dreamy weird', 0.25, 0.45],
  ['grit', 'tone', 'bass guitar drums', 'gritty', 0.25, 0.45],
  ['fat', 'tone', 'bass drums keys', 'warm punchy', 0.25, 0.45],
  ['muscle', 'tone', 'drums bass', 'punchy', 0.25, 0.45],
  ['smack', 'tone', 'drums', 'punchy', 0.3, 0.5],
  ['smash', 'tone', 'drums', 'gritty punchy', 0.3, 0.5, { p: { smashMix: 0.5 } }],
  ['phonebass', 'tone', 'bass', 'punchy', 0.3, 0.5],
  ['ace', 'tone', 'guitar bass', 'gritty', 0.25, 0.45],
  ['phoner', 'tone', 'vocal guitar', 'weird', 0.2, 0.4],
  ['compu', 'tone', 'vocal keys', 'weird', 0.2, 0.4],
  ['acacia', 'tone', 'vocal guitar keys', 'warm', 0.25, 0.45],
  ['lift', 'tone', 'vocal guitar keys mix', 'wide', 0.25, 0.45],
  ['stinger', 'tone', '', 'punchy', 0.2, 0.4],
  ['taco', 'tone', 'guitar bass', 'gritty punchy', 0.25, 0.45],
  ['mayhem', 'tone', '', 'gritty weird', 0.2, 0.4],
  ['chorus', 'motion', 'vocal guitar keys', 'wide dreamy', 0.25, 0.45],
  ['phaser', 'motion', 'guitar keys', 'dreamy weird', 0.25, 0.45, { c: { phaserRate: [1, 2, 3] } }],
  ['autopan', 'motion', 'keys guitar drums', 'wide', 0.25, 0.45, { c: { autopanRate: [1, 2, 3] } }],
  ['sweep', 'motion', 'keys guitar mix', 'dreamy', 0.25, 0.45, { c: { sweepRate: [1, 2, 3] } }],
  ['wobble', 'motion', 'bass keys', 'weird gritty', 0.3, 0.5, { c: { wobbleRate: [0, 1] } }],
  ['chopper', 'motion', 'keys guitar', 'weird punchy', 0.25, 0.45, { c: { chopPattern: [1, 2, 3] } }],
  ['pump', 'motion', 'bass keys mix', 'punchy', 0.25, 0.45, { c: { pumpRate: [1] } }],
  ['swinger', 'motion', 'drums keys', 'punchy warm', 0.2, 0.4],
  ['sputnik', 'motion', 'vocal keys guitar', 'wide weird', 0.25, 0.45, { c: { sputnikRate: [1, 2] } }],
  ['follow', 'motion', 'bass guitar keys', 'punchy', 0.25, 0.45],
  ['wawayee', 'motion', 'guitar bass keys', 'weird gritty', 0.25, 0.45],
  ['wet', 'space', 'any', 'wide dreamy', 0.2, 0.4, { duck: 1 }],
  ['moon', 'space', 'vocal keys guitar', 'dreamy', 0.2, 0.4, { duck: 1 }],
  ['smoke', 'space', 'vocal keys guitar', 'warm dreamy', 0.2, 0.4, { duck: 1 }],
  ['wonderland', 'space', 'vocal keys', 'weird dreamy', 0.2, 0.4, { duck: 1 }],
  ['spring', 'space', 'guitar drums vocal', 'warm', 0.2, 0.4, { duck: 1 }],
  ['longhouse', 'space', 'vocal keys guitar', 'warm wide', 0.2, 0.4, { duck: 1 }],
  ['warehouse', 'space', 'drums', 'gritty punchy', 0.15, 0.35, { duck: 1 }],
  ['bloom', 'space', 'vocal', 'wide', 0.25, 0.45],
  ['slap', 'space', 'vocal guitar drums', 'warm punchy', 0.2, 0.4, { duck: 1, c: { slapTime: [0, 1, 2] } }],
  ['haas', 'space', 'guitar keys', 'wide', 0.25, 0.45],
  ['tapeecho', 'echo', 'vocal guitar keys', 'warm dreamy', 0.2, 0.4, { duck: 1, t: 'tapeechoTime' }],
  ['pingpong', 'echo', 'vocal guitar keys drums', 'wide', 0.15, 0.35, { duck: 1, t: 'pingpongTime' }],
  ['pandelay', 'echo', 'vocal guitar keys', 'wide dreamy', 0.15, 0.35, { duck: 1, t: 'pandelayTime' }],
  ['dub', 'echo', 'vocal drums keys', 'weird warm', 0.15, 0.35, { duck: 1, t: 'dubTime' }],
  ['polite', 'echo', 'vocal guitar', 'warm', 0.2, 0.4, { duck: 1, t: 'politeTime' }],
  ['rhythm', 'echo', 'drums guitar keys', 'punchy', 0.15, 0.35, { duck: 1, t: 'rhythmTime' }],
  ['revecho', 'echo', 'vocal guitar keys', 'weird dreamy', 0.15, 0.35, { duck: 1, t: 'revechoTime' }],
  ['analog', 'echo', 'vocal guitar keys', 'warm gritty', 0.2, 0.4, { duck: 1, t: 'analogTime' }],
  ['sub', 'candy', 'bass drums', 'punchy', 0.3, 0.5],
  ['fifth', 'candy', 'vocal guitar keys', 'weird', 0.25, 0.45],
  ['twin', 'candy', 'vocal guitar', 'wide', 0.3, 0.5],
  ['parrot', 'candy', 'vocal', 'weird', 0.2, 0.4, { duck: 1 }],
  ['rain', 'candy', 'vocal keys', 'dreamy', 0.2, 0.4, { duck: 1 }],
  ['magic', 'candy', 'vocal keys guitar', 'dreamy', 0.2, 0.4, { duck: 1 }],
  ['diamonds', 'candy', 'keys guitar vocal', 'dreamy wide', 0.2, 0.4],
  ['granary', 'candy', 'keys vocal', 'dreamy weird', 0.2, 0.4],
  ['escalator', 'candy', 'keys mix', 'weird', 0.25, 0.45],
  ['posse', 'candy', 'vocal drums', 'wide', 0.25, 0.45],
  ['comb', 'candy', 'guitar keys drums', 'weird', 0.2, 0.4],
  ['third', 'candy', 'vocal keys', 'dreamy', 0.4, 0.6, { key: 1 }],
  ['reverse', 'candy', 'keys drums guitar', 'weird', 0.2, 0.4, { c: { reverseRate: [1, 2] } }],
  ['steadylead', 'glue', 'vocal guitar', '', 0.4, 0.6],
  ['choruslift', 'glue', 'vocal guitar keys mix', '', 0.4, 0.7],
  ['gapduck', 'glue', 'any', '', 0.4, 0.6],
  ['depth', 'glue', 'vocal guitar keys', '', 0.4, 0.6],
  ['lowroom', 'glue', 'drums', '', 0.3, 0.5],
  ['sectionlift', 'glue', 'any', '', 0.3, 0.5],
];
const IN_CAT = Object.fromEntries(IN_ROWS.map(([k, r, s, v, lo, hi, o = {}]) =>
  [k, Object.assign({ r, s: s === 'any' ? IN_KINDS.slice() : s ? s.split(' ') : [], v: v ? v.split(' ') : [], a: [lo, hi] }, o)]));

const IN_SHAPES = ['Throw', 'Build', 'Swell', 'Answer', 'Pulse', 'Last bar'];
const IN_SHAPE_SAY = ['thrown up on the last beat of every', 'builds across every', 'swells and falls over every',
  'answers in the second half of every', 'pulses on the last half beat of every', 'moves for the whole last bar of every'];
const IN_BARS = ['1 bar', '2 bars', '4 bars', '8 bars', '16 bars'];
const IN_STYLE = { auto: 'Auto', pop: 'Pop', dance: 'Dance pop', house: 'House', dnb: 'DNB' };
const IN_STY = { pop: { phrase: 3, gap: 0.18, fill: 0.3, throw: 0.1 }, dance: { phrase: 3, gap: 0.12, fill: 0.3, throw: 0.09 },
  house: { phrase: 4, gap: 0.09, fill: 0.4, throw: 0.2 }, dnb: { phrase: 3, gap: 0.2, fill: 0.3, throw: 0.15 } };
const IN_NAMES = { warm: ['Amber', 'Velvet', 'Honey', 'Ember', 'Copper'], wide: ['Open', 'Skyline', 'Panorama', 'Wide-eyed', 'Horizon'],
  dreamy: ['Halo', 'Cloud', 'Drift', 'Moonlit', 'Hazy'], gritty: ['Rust', 'Gravel', 'Static', 'Grain', 'Burnt'],
  punchy: ['Snap', 'Knock', 'Punch', 'Slam', 'Tight'], weird: ['Mirror', 'Glitch', 'Odd', 'Upside', 'Bent'],
  any: ['Fresh', 'Bright', 'Late-night', 'Sunday', 'Neon'] };
const IN_NOUNS = { echo: ['Throw', 'Echoes', 'Call', 'Trail'], space: ['Room', 'Haze', 'Hall', 'Glow'],
  motion: ['Swirl', 'Orbit', 'Pulse', 'Sway'], tone: ['Bite', 'Shine', 'Colour', 'Grain'], candy: ['Sparks', 'Secret', 'Twist', 'Magic'],
  glue: ['Bite', 'Shine', 'Colour', 'Grain'] };
const IN_CAP = { vocal: { moon: 0.4 }, guitar: { ace: 0.4, diamonds: 0.3, wawayee: 0.5 },
  keys: { compu: 0.4, diamonds: 0.3, granary: 0.4, reverse: 0.4, wawayee: 0.2, wobble: 0.2 },
  drums: { autopan: 0.25, muscle: 0.3, reverse: 0.3, smash: 0.3 }, bass: { muscle: 0.3 }, mix: { sweep: 0.2 } };
const TRIM_LIMIT = { harsh: 3, mud: 3, low: -4 };
const TRIM_SUSPECT = { harsh: ['ace', 'compu', 'diamonds', 'follow', 'mayhem', 'stinger', 'sweep', 'wobble'],
  mud: ['ace', 'follow', 'muscle', 'wawayee'], low: ['stinger', 'wawayee'] };
const TRIM_SAY = { harsh: 'harsher', mud: 'muddier', low: 'thinner in the lows' };

const inOneKnob = (k) => ONE_ORDER.includes(k);

// The kind of track the status sounds like, or '' when it cannot tell.
function trackGuess(st) {
  const s = st && st.sense;
  if (!st || !st.playing || !s || !(s.all > -60)) return '';
  if (st.fullMix) return 'mix';
  if (s.lo > s.all - 5 && s.hi < s.all - 26) return 'bass';
  if (s.onsets > 3.5 || (s.onsets > 2.4 && s.gaps > 0.4 && s.hi > s.all - 30)) return 'drums';
  if (s.gaps > 0.18 && s.mid >= s.lo - 3 && s.mid >= s.hi) return 'vocal';
  if (s.hi > s.all - 16 && s.onsets > 1.2) return 'guitar';
  return 'keys';
}

function readTaste(text) {
  let t = null;
  try { t = JSON.parse(text); } catch (e) { t = null; }
  const obj = (x) => (x && typeof x === 'object' && !Array.isArray(x) ? x : {});
  t = obj(t);
  return { m: obj(t.m), p: obj(t.p), s: obj(t.s), v: obj(t.v), a: obj(t.a) };
}

const pairKey = (a, b) => [a, b].sort().join('|');
const clampTaste = (v) => clamp(v, -4, 4);

// Weight of module k for a kind and vibe, given the modules already picked.
function inWeight(k, ctx, picked) {
  const e = IN_CAT[k];
  if (!e || !e.s.includes(ctx.kind)) return 0;
  const t = ctx.taste;
  let w = 1;
  if (ctx.vibe !== 'any') w *= e.v.includes(ctx.vibe) ? 3 : 0.35;
  w *= Math.exp(0.45 * (t.m[k] || 0)) * Math.exp(0.5 * ((t.s[ctx.kind] || {})[k] || 0));
  for (const q of picked) w *= Math.exp(0.6 * (t.p[pairKey(k, q)] || 0));
  if (e.key && !ctx.keyKnown && ctx.vibe !== 'weird') w *= 0.15;
  const seen = (ctx.recent || []).slice(-4).filter((mods) => mods.includes(k)).length;
  w *= Math.pow(0.35, seen);
  if (ctx.open && ctx.open.has(k)) w *= 0.6;
  return w;
}

function inChoose(role, ctx, picked, rand) {
  const keys = Object.keys(IN_CAT).filter((k) => IN_CAT[k].r === role && !picked.includes(k) && RIDE[k]);
  const ws = keys.map((k) => inWeight(k, ctx, picked));
  const sum = ws.reduce((a, b) => a + b, 0);
  if (!(sum > 0)) return null;
  let x = rand() * sum;
  for (let i = 0; i < keys.length; i++) { x -= ws[i]; if (x < 0 && ws[i] > 0) return keys[i]; }
  return keys[ws.map((w) => w > 0).lastIndexOf(true)];
}

const pickOf = (list, rand) => list[Math.floor(rand() * list.length)];
const uniform = (lo, hi, rand) => lo + (hi - lo) * rand();
const round2 = (v) => Math.round(v * 100) / 100;
function weighted(pairs, v, rand) {
  const ws = pairs.map(([shape, w]) => w * Math.exp(0.5 * (v[shape] || 0)));
  let x = rand() * ws.reduce((a, b) => a + b, 0);
  for (let i = 0; i < pairs.length; i++) { x -= ws[i]; if (x < 0) return pairs[i][0]; }
  return pairs[pairs.length - 1][0];
}

function inStyle(style, bpm) {
  if (style !== 'auto') return style;
  return bpm >= 160 ? 'dnb' : bpm >= 120 && bpm <= 130 ? 'dance' : 'pop';
}

// An idea for ctx = {kind, vibe, bold, taste, recent, open, keyKnown, bpm, style, study}, or null.
function inGenerate(ctx, rand, base = null) {
  for (let tries = 0; tries < 40; tries++) {
    const vibe = ctx.vibe === 'any' ? pickOf(IN_VIBES, rand) : ctx.vibe;
    const c = Object.assign({}, ctx, { vibe });
    let mods = [];
    const add = (role) => { const k = inChoose(role, c, mods, rand); if (k) mods.push(k); return k; };
    if (base && tries < 30) {
      mods = base.mods.slice();
      const out = mods.splice(Math.floor(rand() * mods.length), 1)[0];
      const k = inChoose(IN_CAT[out].r, c, mods.concat([out]), rand);
      if (k) mods.push(k);
    } else {
      add('tone');
      let second;
      if (ctx.kind === 'bass') second = 'motion';
      else second = rand() < (vibe === 'dreamy' || vibe === 'wide' ? 0.65 : 0.5) ? 'echo' : 'motion';
      add(second);
      if (ctx.bold > 0.7 && rand() < 0.5) add(second === 'echo' ? 'motion' : 'echo');
      if (ctx.kind !== 'bass' && rand() < (vibe === 'punchy' ? 0.55 : ctx.kind === 'mix' ? 0.4 : 0.85)) add('space');
      if (rand() < (ctx.kind === 'mix' ? 0.1 : ctx.kind === 'bass' ? 0.3 : 0.25 + 0.7 * ctx.bold)) add('candy');
      if (rand() < 0.8) {
        const wet = mods.some((k) => IN_CAT[k].r === 'space' || IN_CAT[k].r === 'echo');
        const pool = [];
        if (wet) pool.push('gapduck', 'depth');
        if (ctx.kind === 'vocal') pool.push('steadylead', 'steadylead');
        if (['vocal', 'guitar', 'keys', 'mix'].includes(ctx.kind)) pool.push('choruslift');
        if (ctx.kind === 'drums') pool.push('lowroom');
        pool.push('sectionlift');
        const fit = pool.filter((k) => IN_CAT[k].s.includes(ctx.kind) && !mods.includes(k));
        if (fit.length) mods.push(pickOf(fit, rand));
      }
    }
    if (mods.length < 2) continue;
    if (tries < 35 && (ctx.recent || []).slice(-8).some((r) => {
      const union = new Set(r.concat(mods));
      return mods.filter((k) => r.includes(k)).length > union.size / 2;
    })) continue;

    const amt = {}, extra = {};
    for (const k of mods) {
      const e = IN_CAT[k];
      if (base && k in base.amt) { amt[k] = base.amt[k]; } else {
        const lean = clamp(Math.exp(ctx.taste.a[k] || 0), 0.6, 1.6);
        let a = Math.min(1, uniform(e.a[0], e.a[1], rand) * lean);
        if (ctx.kind === 'mix' && e.r !== 'glue') a *= 0.8;
        amt[k] = a;
      }
      if (e.p) Object.assign(extra, e.p);
      if (e.c) for (const [id, allowed] of Object.entries(e.c)) extra[id] = pickOf(allowed, rand);
      if (e.t) extra[e.t] = pickOf(ctx.bpm < 96 ? [3, 5] : ctx.bpm < 132 ? [3, 3, 5, 2] : [2, 4, 5], rand);
      if (e.duck) { extra[k + 'Duck'] = round2(uniform(0.35, 0.6, rand)); extra[k + 'Hp'] = round2(uniform(0.18, 0.32, rand)); }
    }

    const moves = [];
    const first = (role) => mods.find((k) => IN_CAT[k].r === role && inOneKnob(k) && !moves.some((m) => m.k === k));
    const move = (k, shape, bars, depth) => { if (k && moves.length < 3) moves.push({ k, shape, bars, depth: round2(depth) }); };
    const v = ctx.taste.v;
    const echo = first('echo');
    if (echo) move(echo, weighted([[0, 0.7], [3, 0.3]], v, rand), ctx.kind === 'drums' ? 3 : 2, uniform(0.55, 0.8, rand));
    const space = first('space');
    if (space && (!echo || rand() < 0.5)) move(space, weighted([[2, 0.5], [0, 0.5]], v, rand), 3, uniform(0.35, 0.6, rand));
    const motion = first('motion');
    if (motion && rand() < 0.6) move(motion, weighted([[1, 0.75], [2, 0.25]], v, rand), 3, uniform(0.4, 0.7, rand));
    const candy = first('candy');
    if (candy && rand() < 0.5) move(candy, 3, 2, 0.5);
    const tone = first('tone');
    if (tone && rand() < 0.3 + 0.4 * ctx.bold) move(tone, weighted([[3, 0.5], [4, 0.5]], v, rand), 1, -uniform(0.35, 0.6, rand));
    if (ctx.study) {
      const sty = IN_STY[inStyle(ctx.style, ctx.bpm)];
      for (const m of moves) if (m.shape === 0 && m.bars >= 1) m.bars = Math.max(m.bars, sty.phrase);
      if (['keys', 'guitar', 'bass', 'mix'].includes(ctx.kind)) {
        if (rand() < sty.gap * 2.5) move('level', 5, sty.phrase, -uniform(0.25, 0.65, rand));
      } else if (ctx.kind === 'drums') {
        if (rand() < sty.fill * 1.5) move('level', 5, sty.phrase, uniform(0.25, 0.5, rand));
      } else if (ctx.kind === 'vocal' && echo && rand() < sty.throw * 4) {
        const m = moves.find((x) => x.k === echo);
        if (m) Object.assign(m, { shape: 0, bars: sty.phrase, depth: 0.6 });
      }
    }
    if (!moves.length) {
      const k = mods.find((x) => IN_CAT[x].r !== 'glue' && inOneKnob(x));
      if (k) move(k, 2, 3, 0.4);
    }
    const lead = moves.length && moves[0].k !== 'level' ? moves[0].k : mods[0];
    const name = pickOf(IN_NAMES[vibe], rand) + ' ' + pickOf(IN_NOUNS[IN_CAT[lead].r], rand);
    return { src: ctx.kind, vibe, mods, amt, extra, moves, name, style: ctx.style, kept: false, nope: false, learned: false, trimmed: 0 };
  }
  return null;
}

// Bold scaling of one amount and of a move depth.
function boldAmount(k, a, bold, kind) {
  const glue = IN_CAT[k] && IN_CAT[k].r === 'glue';
  let v = glue ? Math.min(0.8, a * (0.75 + 0.5 * bold)) : Math.max(0.03, Math.min(1, a * (0.45 + 1.1 * bold)));
  const cap = (IN_CAP[kind] || {})[k];
  if (cap !== undefined) v = Math.min(v, cap * (1 + Math.max(0, bold - 0.5)));
  return v;
}
const boldDepth = (d, bold) => round2(clamp(d * (0.4 + 1.2 * bold), -1, 1));

function ideaPreset(idea, bold) {
  const p = {};
  for (const k of idea.mods) p[k] = round2(boldAmount(k, idea.amt[k], bold, idea.src));
  Object.assign(p, idea.extra);
  for (const m of [1, 2, 3]) {
    const mv = idea.moves[m - 1];
    p['mv' + m + 'Target'] = mv ? (mv.k === 'level' ? 127 : ONE_ORDER.indexOf(mv.k) + 1) : 0;
    p['mv' + m + 'Shape'] = mv ? mv.shape : 0;
    p['mv' + m + 'Bars'] = mv ? mv.bars : 2;
    p['mv' + m + 'Depth'] = mv ? boldDepth(mv.depth, bold) : 0;
  }
  return { n: 'Inspire: ' + idea.name, f: '', p };
}

// Keep and Not for me, on a copy of the taste.
function tasteAfter(taste, idea, keep) {
  const t = readTaste(JSON.stringify(taste));
  const sign = keep ? 1 : -1;
  const s = (t.s[idea.src] = t.s[idea.src] || {});
  for (const k of idea.mods) {
    t.m[k] = clampTaste((t.m[k] || 0) + sign * (keep ? 0.5 : 0.6));
    s[k] = clampTaste((s[k] || 0) + sign * 0.6);
  }
  for (const mv of idea.moves) t.v[mv.shape] = clampTaste((t.v[mv.shape] || 0) + sign * 0.4);
  for (let i = 0; i < idea.mods.length; i++) for (let j = i + 1; j < idea.mods.length; j++) {
    const pk = pairKey(idea.mods[i], idea.mods[j]);
    t.p[pk] = clampTaste((t.p[pk] || 0) + sign);
  }
  return t;
}

// Knob turns: how far the user moved each open module from what the idea wanted.
function learnTurns(taste, wanted, now, open) {
  const t = readTaste(JSON.stringify(taste));
  for (const [k, w] of Object.entries(wanted)) {
    if (!open.has(k) || !(w > 0.02) || typeof now[k] !== 'number') continue;
    const r = Math.log(Math.max(0.02, now[k]) / w);
    if (Math.abs(r) >= 0.08) t.a[k] = clamp(0.7 * (t.a[k] || 0) + 0.3 * r, -0.5, 0.5);
  }
  return t;
}

// Self-trim: the reasons the taste gives and the modules to ease, or null.
function trimPlan(idea, taste) {
  if (!taste) return null;
  const reasons = [];
  if (taste.harsh > TRIM_LIMIT.harsh) reasons.push('harsh');
  if (taste.mud > TRIM_LIMIT.mud) reasons.push('mud');
  if (['bass', 'drums', 'mix'].includes(idea.src) && taste.low < TRIM_LIMIT.low) reasons.push('low');
  if (!reasons.length) return null;
  const own = idea.mods.filter((k) => IN_CAT[k].r !== 'glue');
  let suspects = own.filter((k) => reasons.some((r) => TRIM_SUSPECT[r].includes(k)));
  if (!suspects.length) suspects = own.filter((k) => ['tone', 'candy'].includes(IN_CAT[k].r));
  if (!suspects.length) suspects = own;
  return { reasons, suspects };
}

// ---- Page state ---------------------------------------------------------------------------------
let inSource = 'auto', inVibe = 'any', inBold = 0.5, inStyleSel = 'auto', inStudy = false;
let ideas = [], ideaAt = -1, inBefore = null, inRecent = [], inLastGuess = '', inGuess = '';
let inTaste = readTaste(store.get('vt-inspire-taste'));
let inTrimOn = store.get('vt.inTrim') !== '0', inSmall = store.get('vt.inSmall') === '1';
let trimWatch = null;

const inKind = () => (inSource !== 'auto' ? inSource : inGuess || inLastGuess || 'vocal');
const curIdea = () => (ideaAt >= 0 ? ideas[ideaAt] : null);
const saveTaste = () => store.set('vt-inspire-taste', JSON.stringify(inTaste));

function applyIdea(idea, quiet) {
  if (pageLocked) { flash(LOCKED_SAY); return false; }
  if (!inBefore) inBefore = { preset: Object.assign(currentAsPreset('Before Inspire'), { f: '' }), gain: state.gainMatch, cur: curPreset };
  if (!applyPreset(ideaPreset(idea, inBold))) return false;
  if (state.gainMatch <= 0.5) tapP('gainMatch', 1);
  if (!quiet) {
    flash(idea.name + ': ' + idea.mods.map(rideName).join(' + ') + (idea.moves.length ? '. Moves with the bars while Logic plays.' : ''));
    trimWatch = { idea, from: nowMs(), trims: 0 };
  }
  buildInspire();
  return true;
}

function teach(idea) {
  if (!idea || idea.kept || idea.nope || idea.learned) return;
  const wanted = {};
  for (const k of idea.mods) wanted[k] = boldAmount(k, idea.amt[k], inBold, idea.src);
  inTaste = learnTurns(inTaste, wanted, state, rides);
  idea.learned = true;
  saveTaste();
}

function newIdea(base) {
  if (pageLocked) { flash(LOCKED_SAY); return; }
  teach(curIdea());
  const ctx = { kind: inKind(), vibe: inVibe, bold: inBold, taste: inTaste, recent: inRecent, open: rides,
    keyKnown: keyKnown(), bpm: Number(status.bpm) || 120, style: inStyleSel, study: inStudy };
  const idea = inGenerate(ctx, randomSource, base || null);
  if (!idea) { flash('No idea fits these choices. Try another vibe or track.'); return; }
  inRecent = inRecent.concat([idea.mods]).slice(-8);
  ideas = ideas.slice(0, ideaAt + 1).concat([idea]).slice(-40);
  ideaAt = ideas.length - 1;
  applyIdea(idea, false);
}

function stepIdea(dir) {
  const i = ideaAt + dir;
  if (i < 0 || i >= ideas.length) return;
  ideaAt = i;
  applyIdea(ideas[i], false);
}

function keepIdea() {
  const idea = curIdea();
  if (!idea) return;
  teach(idea);
  inTaste = tasteAfter(inTaste, idea, true);
  saveTaste();
  idea.kept = true;
  const preset = Object.assign(ideaPreset(idea, inBold), { n: idea.name, f: 'My presets' });
  userPresets = userPresets.filter((x) => x.n !== idea.name).concat([preset]);
  bridge.emit('presetOp', { op: 'save', preset });
  flash('Kept: ' + idea.name + ' is in Presets > My presets. Ideas like it come up more often.');
  buildInspire();
}

function nopeIdea() {
  const idea = curIdea();
  if (!idea) return;
  inTaste = tasteAfter(inTaste, idea, false);
  idea.nope = true;
  saveTaste();
  flash('Noted: fewer ideas like that one.');
  newIdea();
}

function backToBefore() {
  if (!inBefore) return;
  if (!applyPreset(inBefore.preset)) return;
  if (state.gainMatch !== inBefore.gain) tapP('gainMatch', inBefore.gain);
  curPreset = inBefore.cur;
  saveExtra('preset', curPreset);
  presetBar();
  inBefore = null; ideas = []; ideaAt = -1;
  buildInspire();
}

function selfTrim() {
  const w = trimWatch, idea = curIdea();
  if (!w || !inTrimOn || !status.playing || w.idea !== idea) return;
  const bpb = Math.max(1, Number(status.beatsPerBar) || 4), bpm = Number(status.bpm) || 120;
  if (nowMs() - w.from < Math.max(3000, 2 * bpb * 60000 / bpm)) return;
  const plan = trimPlan(idea, status.taste);
  if (!plan || w.trims >= 3) { trimWatch = null; return; }
  for (const k of plan.suspects) idea.amt[k] = Math.max(0.03, 0.7 * idea.amt[k]);
  idea.trimmed++;
  applyIdea(idea, true);
  trimWatch = { idea, from: nowMs(), trims: w.trims + 1 };
  flash('Self-trim: eased ' + plan.suspects.map(rideName).join(', ') + ' back 30 % (it was getting '
    + plan.reasons.map((r) => TRIM_SAY[r]).join(' and ') + ').');
}

// ---- Panel --------------------------------------------------------------------------------------
// A choice of the panel opens the page's own menu: hosts show no pop-up of the web view's own.
function choiceButton(label, opts, value, onChange) {
  const b = el('button', { class: 'inChoice', 'aria-haspopup': 'menu', 'aria-label': label, text: opts[value] });
  b.dataset.choice = label;
  b.addEventListener('click', () => openMenu(b, Object.entries(opts).map(([k, t]) => ({
    label: t, checked: k === value, act: () => { onChange(k); buildInspire(); } }))));
  return b;
}
const choiceRow = (label, opts, value, onChange) =>
  el('div', { class: 'inRow' }, el('span', { text: label }), choiceButton(label, opts, value, onChange));
const trackChoices = () => Object.assign({ auto: 'Auto' + (inGuess ? ' (' + IN_SRC[inGuess] + ')' : '') }, IN_SRC);

function buildInspire() {
  const panel = $('inspire');
  if (!panel || panel.hidden) return;
  const idea = curIdea();
  const prev = el('button', { text: '◀', 'aria-label': 'Previous idea' }), next = el('button', { text: '▶', 'aria-label': 'Next idea' });
  prev.disabled = ideaAt <= 0; next.disabled = ideaAt >= ideas.length - 1;
  prev.addEventListener('click', () => stepIdea(-1)); next.addEventListener('click', () => stepIdea(1));
  const size = el('button', { text: inSmall ? '▢' : '▭', tip: 'Small or large panel' });
  size.addEventListener('click', () => { inSmall = !inSmall; store.set('vt.inSmall', inSmall ? '1' : '0'); panel.classList.toggle('small', inSmall); buildInspire(); });
  const close = el('button', { text: '×', 'aria-label': 'Close' });
  close.addEventListener('click', closeInspire);
  const bold = el('input', { type: 'range', min: '0', max: '100', value: String(Math.round(inBold * 100)), 'aria-label': 'Bold' });
  const boldVal = el('span', { class: 'inBoldVal', text: Math.round(inBold * 100) + '%' });
  bold.addEventListener('input', () => { inBold = Number(bold.value) / 100; boldVal.textContent = bold.value + '%'; });
  bold.addEventListener('change', () => { const i = curIdea(); if (i) applyIdea(i, true); });
  const trim = el('button', { text: 'Self-trim', 'aria-pressed': String(inTrimOn), tip: 'Self-trim: eases the idea back when the tone gets harsh, muddy or thin.' });
  trim.addEventListener('click', () => { inTrimOn = !inTrimOn; store.set('vt.inTrim', inTrimOn ? '1' : '0'); buildInspire(); });
  const study = el('button', { text: 'Study moves', 'aria-pressed': String(inStudy), tip: 'Study moves: phrase moves in the manner of the style.' });
  study.addEventListener('click', () => { inStudy = !inStudy; buildInspire(); });
  const follow = el('button', { text: 'Follow the part', 'aria-pressed': String(state.mvFollow > 0.5), tip: 'Follow the part: moves follow the phrases the part plays.' });
  follow.addEventListener('click', () => { tapP('mvFollow', state.mvFollow > 0.5 ? 0 : 1); buildInspire(); });
  const btn = (text, act, tip) => { const b = el('button', { text, tip }); b.addEventListener('click', act); return b; };
  const mods = idea ? idea.mods.map((k) => el('div', { class: 'inMod' }, el('span', { text: rideName(k) }),
    el('span', { class: 'inPct', text: pct(boldAmount(k, idea.amt[k], inBold, idea.src)) }))) : [];
  const moves = idea && idea.moves.length ? idea.moves.map((m, i) => {
    const rm = el('button', { class: 'inRm', text: '×', tip: 'Remove this move; the module stays.' });
    rm.addEventListener('click', () => { idea.moves.splice(i, 1); applyIdea(idea, true); });
    return el('div', { class: 'inMove' }, el('span', { text: '↻ ' + (m.k === 'level' ? 'Level' : rideName(m.k)) + ' ' + IN_SHAPE_SAY[m.shape] + ' ' + IN_BARS[m.bars].replace(/^1 bar$/, 'bar').replace(/^(\d+) bars$/, '$1 bars') }), rm);
  }) : [el('div', { class: 'inNone', text: idea ? 'No moves in this idea.' : 'Press New idea: Vantrel picks modules, amounts and moves for this track.' })];
  panel.replaceChildren(
    el('div', { class: 'inHead' }, prev, el('b', { class: 'inName', text: idea ? idea.name : 'Stuck? Get an idea' }), next, size, close),
    choiceRow('Track', trackChoices(), inSource, (v) => { inSource = v; }),
    choiceRow('Vibe', IN_VIBE, inVibe, (v) => { inVibe = v; }),
    el('div', { class: 'inRow' }, el('span', { text: 'Style' }), choiceButton('Style', IN_STYLE, inStyleSel, (v) => { inStyleSel = v; }), study, follow),
    el('label', { class: 'inRow' }, el('span', { text: 'Bold' }), bold, boldVal, trim),
    el('div', { class: 'inBtns' }, btn('New idea', () => newIdea(), 'A new idea for this track.'),
      btn('More like this', () => { const i = curIdea(); if (i) newIdea(i); else newIdea(); }, 'An idea close to this one: one module swapped.'),
      btn(idea && idea.kept ? 'Kept' : 'Keep', keepIdea, 'Keep this idea in My presets; ideas like it come up more often.'),
      btn('Not for me', nopeIdea, 'Fewer ideas like this one, and a new one now.')),
    el('div', { class: 'inMods' }, ...mods), el('div', { class: 'inMoves' }, ...moves),
    el('div', { class: 'inFoot' }, btn('Ride the song', rideTheSong, 'Turn on the modules that follow the song’s sections.'),
      btn('Back to before', backToBefore, 'The rack as it was before the first idea.')));
}

function openInspire() {
  closePresets(); closeCompare(); closeMenu();
  $('inspire').hidden = false;
  $('inspire').classList.toggle('small', inSmall);
  // Beside the card row, so the history and the output box stay in view; a short window gives
  // it the history's height too.
  $('inspire').style.top = Math.round(boxOf($(viewH() < 640 ? 'histRow' : 'cardWrap')).top) + 'px';
  document.documentElement.classList.toggle('inspireOpen', !inSmall);
  buildInspire();
}
// The start screen's "Inspire me": the panel with a new idea in it.
function inspireMe() { openInspire(); newIdea(); }

function closeInspire() { $('inspire').hidden = true; document.documentElement.classList.remove('inspireOpen'); }

function forgetTaste() {
  inTaste = readTaste('{}');
  saveTaste();
  flash('Inspire forgot what you kept and turned down. It starts fresh.');
}

// Move tags on the cards a move rides.
function moveTags() {
  for (const [key, card] of cardEls) {
    let tag = card.querySelector('.moveTag');
    let text = '';
    for (const m of [1, 2, 3]) {
      const t = Math.round(state['mv' + m + 'Target']);
      if (Math.abs(state['mv' + m + 'Depth']) < 0.005 || !t) continue;
      if ((t === 127 && key === 'volume') || ONE_ORDER[t - 1] === key) text = '↻ ' + IN_SHAPES[clamp(Math.round(state['mv' + m + 'Shape']), 0, 5)];
    }
    if (!text) {
      if (tag) { const row = tag.parentNode; tag.remove(); if (!row.children.length) row.remove(); }
      continue;
    }
    // Under the title, where the latency badge goes: the header has no room to spare for it.
    if (!tag) {
      tag = el('span', { class: 'moveTag', tip: 'A phrase move rides this module with the bars.' });
      let row = card.querySelector('.subHead');
      if (!row) { row = el('div', { class: 'subHead' }); card.querySelector('.amount').after(row); }
      row.prepend(tag);
    }
    setText(tag, text);
  }
}

function wireInspire() {
  const panel = el('aside', { id: 'inspire', role: 'dialog', 'aria-label': 'Inspire' });
  panel.hidden = true;
  document.body.appendChild(panel);
  const open = el('button', { id: 'inspireBtn', text: 'Inspire', tip: 'Inspire: an idea for this track in one click.' });
  $('compareBtn').before(open);
  open.addEventListener('click', () => ($('inspire').hidden ? openInspire() : closeInspire()));
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('inspire').hidden) closeInspire(); });
  setInterval(() => {
    const g = trackGuess(status);
    if (g) inLastGuess = g;
    if (g === inGuess) return;
    inGuess = g;
    const track = document.querySelector('#inspire [data-choice="Track"]');
    if (track && inSource === 'auto') setText(track, trackChoices().auto);
  }, 1000);
  onHook('status', selfTrim);
  onHook('cards', moveTags);
  onHook('render', moveTags);
}
