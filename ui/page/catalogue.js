// ==== Catalogue ================================================================================
// The page's fixed tables about the modules: groups, names, colours, tips, extra controls,
// latency, the one-knob order, Mix and send controls, the rack order, learnable and owned
// parameters, choice texts and icons. Nothing changes them at run time; the browser tests compare
// them with the processor's own tables (vantrel-pagehost --tables).

const GROUPS = [
  { key: 'ride', label: 'Ride' }, { key: 'motion', label: 'Motion' }, { key: 'tone', label: 'Tone' },
  { key: 'dyn', label: 'Dynamics' }, { key: 'space', label: 'Space' }, { key: 'lofi', label: 'Lo-fi' },
  { key: 'pitch', label: 'Pitch' }, { key: 'delay', label: 'Delay' }, { key: 'special', label: 'Special' },
  { key: 'ear', label: 'Ear tricks' }, { key: 'repair', label: 'Repair' },
];

const PITCH_TIP = ' Adds the pitch look-ahead while it is on, like Pitch bend (the badge shows how long).';
const chip = (id, label) => ({ chip: id, label: label || 'Rate' });
const tog = (id, label) => ({ tog: id, label });

// Rows in catalogue order: key, name, group, hue, options (l, s, own card, extra control), tip.
const RIDES_ALL = [
  ['volume', 'Volume', 'ride', 32, { l: -2, own: 1 }, 'Ride the level by hand, with an Auto rider underneath.'],
  ['bend', 'Pitch bend', 'ride', 262, { own: 1 }, 'Bends the pitch up or down with the wheel, up to the range you pick; it springs back when you let go.' + PITCH_TIP],
  ['filter', 'Filter', 'ride', 174, { own: 1 }, 'One knob from low-pass (left) to high-pass (right), with resonance and a tempo-locked sweep.'],
  ['pan', 'Pan', 'ride', 212, { own: 1 }, 'Moves the track left or right in the stereo field.'],
  ['width', 'Width', 'ride', 330, { own: 1 }, 'From mono through 100% to twice as wide; the low end can stay centred.'],
  ['basslock', 'Bass Lock', 'tone', 12, { l: -4, x: tog('basslockFlip', 'Flip') }, 'Lines the bass up in time with the kick or layer in Side Chain, up to 4 ms either way.'],
  ['timemachine', 'Time Machine', 'ride', 52, { x: chip('timeGrid', 'Grid') }, 'Plays back what just happened, caught on the grid: a rewind you can ride.'],
  ['trem', 'Tremolo', 'motion', 140, { own: 1 }, 'Pulses the level in time with the song.'],
  ['pump', 'Pump', 'motion', 224, { x: chip('pumpRate') }, 'Ducks the track on every beat and lets it swell back, like a side-chained compressor.'],
  ['phaser', 'Phaser', 'motion', 90, { x: chip('phaserRate') }, 'A sweeping phaser locked to the bar.'],
  ['chorus', 'Chorus', 'motion', 244, {}, 'Thickens the track with slowly drifting copies.'],
  ['sweep', 'Sweeper', 'motion', 186, { x: chip('sweepRate') }, 'A resonant filter sweeps up over 1 to 8 bars.'],
  ['wobble', 'Wobbler', 'motion', 280, { x: chip('wobbleRate') }, 'A wobbling low-pass in time with the song, from 2 bars down to 1/16.'],
  ['follow', 'Follower', 'motion', 120, { x: tog('followDown', 'Down') }, 'A filter that opens as the track gets louder (or closes, with Down).'],
  ['sputnik', 'Sputnik', 'motion', 200, { x: chip('sputnikRate') }, 'Circles the sound around your head over 1 to 4 bars.'],
  ['stutter', 'Stutter', 'motion', 0, { own: 1 }, 'Hold to repeat the last slice.'],
  ['reverse', 'Reverser', 'motion', 300, { x: chip('reverseRate') }, 'Plays each slice backwards, from 1/8 to a bar long.'],
  ['limp', 'Limper', 'motion', 28, { x: chip('limpGrid') }, 'Drags every other step late for a lazy, limping groove.'],
  ['bright', 'Bright', 'tone', 44, { l: -4 }, 'Opens up the top end: up to +8 dB of air and presence.'],
  ['sexy', 'Sexy', 'tone', 312, {}, 'Warm lows and a silky top with the mids tucked back.'],
  ['fat', 'Fat', 'tone', 26, { l: -4 }, 'Adds weight in the low end and low mids, up to +8 dB.'],
  ['insideout', 'Inside Out', 'tone', 150, { s: -20, x: tog('insideFlip', 'Flip') }, 'Swaps what sits in the middle and what sits at the sides.'],
  ['sunshine', 'Sunshine', 'tone', 40, { l: -3 }, 'A warm, bright lift, like a sunny tape machine.'],
  ['candy', 'Sugar', 'tone', 330, {}, 'Sweet upper harmonics that make a part shine.'],
  ['grit', 'Grit', 'tone', 16, {}, 'Rough saturation that adds bite and edge.'],
  ['drive', 'Dirty', 'tone', 20, { own: 1 }, 'Drives the track through tape, tube, crunch or fuzz, with tone and mix.'],
  ['mayhem', 'Mayhem', 'tone', 356, {}, 'Heavy distortion and crushing for the wild moments.'],
  ['taco', 'Taco', 'tone', 38, { l: -4 }, 'A crisp, crunchy mid-range push.'],
  ['bongo', 'Bongo', 'tone', 30, { l: -5 }, 'Hollow, woody resonances like a hand drum.'],
  ['stinger', 'Stinger', 'tone', 52, { l: -5 }, 'A sharp presence peak that helps a part cut through.'],
  ['muffle', 'Muffler', 'tone', 24, { l: -6 }, 'Darkens the track as if heard through a wall.'],
  ['press', 'Press', 'dyn', 215, { s: -40, x: tog('pressLowPush', 'Low push') }, 'One-knob compression. Squeezes harder as you turn; the level stays even.'],
  ['smash', 'Smasher', 'dyn', 350, {}, 'Hard, pumping compression for drums and rooms.'],
  ['loud', 'Loud', 'dyn', 342, {}, 'Louder while the peaks stay under -1 dBFS.'],
  ['clip', 'Clipper', 'dyn', 8, { x: tog('clipHard', 'Hard') }, 'Shaves the peaks off with a soft (or hard) clipper.'],
  ['tame', 'Tamer', 'dyn', 160, {}, 'Calms harsh peaks and boomy notes as they happen.'],
  ['muscle', 'Muscle', 'dyn', 4, {}, 'Parallel compression that adds punch and body.'],
  ['smack', 'Smack', 'dyn', 12, {}, 'Sharpens the attack of every hit.'],
  ['clean', 'Cleaner', 'repair', 190, {}, 'Spectral clean-up: rings, whistles, rumble and the noise between phrases. Adds a short latency while it is on (its badge says how long).'],
  ['deroom', 'De-room', 'repair', 28, { s: -30, x: chip('deroomSize', 'Room') }, 'Takes the room sound out of a recording, for a small, medium or big room.'],
  ['hatduck', 'Hat Duck', 'dyn', 58, {}, 'Ducks the track on each snare or hat hit from Side Chain.'],
  ['highlight', 'Highlight', 'dyn', 48, { s: -20 }, 'Lifts the part when it matters most.'],
  ['sectionlift', 'Section lift', 'dyn', 24, { s: -10, x: chip('sectionBars', 'Every') }, 'Lifts each new section a touch, every 4 or 8 bars, so the song keeps growing.'],
  ['tuck', 'Tuck', 'dyn', 200, { s: -25 }, 'Tucks the part under the lead.'],
  ['contrast', 'Contrast', 'dyn', 20, { s: -15 }, 'Makes loud parts louder and quiet parts quieter.'],
  ['steadylead', 'Steady lead', 'dyn', 212, { s: -20 }, 'Keeps a lead part at one steady level, phrase by phrase, within 6 dB.'],
  ['arcs', 'Arcs', 'dyn', 16, { s: -15 }, 'Shapes every phrase into a gentle rise and fall.'],
  ['gapduck', 'Gap duck', 'space', 200, { s: -20 }, 'Keeps reverbs and echoes down while the part plays and lets them bloom in the gaps.'],
  ['depth', 'Depth', 'space', 228, { s: -20 }, 'Sets how far back every reverb and delay places the track.'],
  ['choruslift', 'Chorus lift', 'dyn', 40, { s: -15, x: chip('chorusBars', 'Every') }, 'Lifts the big sections of the song, found every 8 or 16 bars.'],
  ['roomgate', 'Room gate', 'dyn', 180, { s: -25 }, 'Closes the room sound between snare hits from Side Chain.'],
  ['lowroom', 'Low room', 'space', 16, { s: -30 }, 'Adds a short, dark room under drums and bass.'],
  ['makeroom', 'Make room', 'dyn', 28, { s: -10, x: tog('makeroomMid', 'Mid only') }, 'Dips the track up to 6 dB while the vocal in Side Chain sings, so the vocal sits on top.'],
  ['openup', 'Open up', 'special', 190, { s: -20 }, 'Opens the track up, wider and brighter, as the song grows.'],
  ['deharsh', 'De-harsh', 'dyn', 6, { l: -3 }, 'Softens harsh upper mids only when they poke out.'],
  ['deess', 'De-esser', 'repair', 170, {}, 'Tames sharp S and T sounds.'],
  ['declick', 'De-click', 'repair', 220, { s: -30 }, 'Removes clicks and pops. Adds a short latency while it is on (its badge says how long).'],
  ['dehum', 'De-hum', 'repair', 140, { s: -30 }, 'Removes mains hum at 50 or 60 Hz and its overtones.'],
  ['wet', 'Wet', 'space', 204, {}, 'A lush plate reverb.'],
  ['longhouse', 'Longhouse', 'space', 30, { l: -5 }, 'A long wooden hall with a warm tail.'],
  ['warehouse', 'Warehouse', 'space', 210, { s: -35 }, 'A big, dark industrial space.'],
  ['air', 'Fresh Air', 'space', 176, {}, 'A bright, airy ambience that adds space on top.'],
  ['rain', 'Rainmaker', 'space', 196, {}, 'Scatters the sound into a shimmering rain of echoes.'],
  ['granary', 'Granary', 'space', 48, { l: -5, x: tog('granaryFreeze', 'Freeze') }, 'Turns the track into a cloud of grains; Freeze holds it.'],
  ['magic', 'Magic', 'space', 184, {}, 'A shimmering reverb an octave up.'],
  ['moon', 'Moon', 'space', 230, { s: -30 }, 'An endless, dreamy reverb.'],
  ['bloom', '3D Vocal', 'space', 276, {}, 'Wraps the vocal in a close, three-dimensional space.'],
  ['slap', 'Slapper', 'space', 16, { l: -3, x: chip('slapTime', 'Time') }, 'A single slap-back echo, as on old rock and roll records.'],
  ['diamonds', 'Diamonds', 'space', 192, {}, 'Sparkling high echoes that glitter over the part.'],
  ['haas', 'Haas', 'space', 262, { x: tog('haasLeft', 'Left late') }, 'Delays one side by a few ms for instant width.'],
  ['locust', 'Locust', 'space', 76, { l: -4 }, 'A swarm of tiny echoes buzzing around the sound.'],
  ['lokey', 'Lokey', 'lofi', 34, { s: -30 }, 'Lo-fi: fewer bits, less bandwidth, a dusty sound.'],
  ['cassette', 'Cassette', 'lofi', 22, { s: -25 }, 'Wobble, hiss and soft highs of a worn cassette.'],
  ['vhs', 'VHS', 'lofi', 268, { s: -30 }, 'The warped, smeared sound of an old video tape.'],
  ['strip', 'Stripper', 'lofi', 200, { s: -45 }, 'Strips the track down to a thin band.'],
  ['phoner', 'Phoner', 'lofi', 150, { s: -30 }, 'Makes the track sound as if it comes through a phone.'],
  ['spy', 'Spy', 'lofi', 100, { s: -30 }, 'A crackly radio transmission.'],
  ['sub', 'Shadow', 'pitch', 250, { s: -50, x: tog('subOctave', 'Two octaves') }, 'Adds a shadow voice one (or two) octaves below.'],
  ['twin', 'Twin', 'pitch', 290, { own: 1 }, 'Doubles the part with two, three or four slightly different voices.' + PITCH_TIP],
  ['fifth', '5th', 'pitch', 240, { x: tog('fifthDown', 'Down') }, 'Adds a voice a fifth above (or below).' + PITCH_TIP],
  ['closer', 'Closer', 'ear', 24, {}, 'Brings the part closer to the listener.'],
  ['comb', 'Comb', 'tone', 186, { x: chip('combNote', 'Note') }, 'A comb filter tuned to a note, for a metallic ring.'],
  ['expander', 'Expander', 'dyn', 150, {}, 'Pushes down what is quiet, so the loud parts stand out.'],
  ['autopan', 'Autopan', 'motion', 196, { x: chip('autopanRate', 'Rate') }, 'Swings the track from side to side in time.'],
  ['ace', 'Ace of Spades', 'special', 0, {}, 'A loud, raw, overdriven attitude.'],
  ['wonderland', 'Wonderland', 'special', 282, {}, 'A strange, dreamy, pitch-bending space.'],
  ['parrot', 'Parrot', 'special', 110, {}, 'Echoes that repeat the last phrase back.'],
  ['smoke', 'Smoke', 'special', 220, {}, 'A dark, smoky reverb that hangs in the air.'],
  ['wawayee', 'Wawayee', 'special', 48, {}, 'An auto-wah that talks with the playing.'],
  ['slider', 'Slider', 'special', 264, {}, 'Slides the pitch into every note.'],
  ['phonebass', 'Phone Bass', 'ear', 250, {}, 'Lets the bass be heard on small speakers and phones.'],
  ['far', 'Far', 'ear', 206, {}, 'Pushes the part far away.'],
  ['lift', 'Lift', 'ear', 178, {}, 'Lifts the part up above the mix.'],
  ['escalator', 'Escalator', 'ear', 300, { x: tog('escalatorDown', 'Down') }, 'A sound that seems to rise forever (or fall, with Down).'],
  ['night', 'Night', 'ear', 236, {}, 'Makes the track sound darker and late-night.'],
  ['lustrous', 'Lustrous', 'special', 44, {}, 'A rich, polished sheen.'],
  ['unimaginable', 'Unimaginable', 'special', 316, {}, 'A bold, otherworldly twist on the sound.'],
  ['compu', 'Compulanguage', 'special', 160, {}, 'Robotic, computer-voice textures.'],
  ['acacia', '22 Acacia', 'special', 30, {}, 'The warm sound of a little home studio.'],
  ['wild', 'Running Wild', 'special', 8, {}, 'Random, restless changes that never sit still.'],
  ['posse', 'Posse', 'tone', 18, {}, 'Makes one voice sound like a crowd.'],
  ['spring', 'Spring', 'space', 140, {}, 'A boingy spring reverb.'],
  ['swinger', 'Swinger', 'motion', 36, { x: chip('swingGrid', 'Grid') }, 'Adds swing to straight playing, on 1/8 or 1/16.'],
  ['tapeecho', 'Tape Echo', 'delay', 24, { x: chip('tapeechoTime', 'Time') }, 'A warm tape echo that darkens with every repeat.'],
  ['stereodelay', 'Stereo Delay', 'delay', 206, { x: chip('stereodelayTime', 'Time') }, 'A clean stereo delay locked to the song.'],
  ['pandelay', 'Pan Delay', 'delay', 186, { x: chip('pandelayTime', 'Time') }, 'Echoes that move across the stereo field.'],
  ['pingpong', 'Ping-Pong', 'delay', 232, { x: chip('pingpongTime', 'Time') }, 'Echoes that bounce between left and right.'],
  ['dub', 'Dub', 'delay', 132, { x: chip('dubTime', 'Time') }, 'A deep dub echo with long, filtered repeats.'],
  ['polite', 'Polite', 'delay', 168, { x: chip('politeTime', 'Time') }, 'A quiet echo that stays out of the way.'],
  ['revecho', 'Reverse Echo', 'delay', 292, { x: chip('revechoTime', 'Time') }, 'Echoes that play backwards.'],
  ['analog', 'Analog', 'delay', 38, { x: chip('analogTime', 'Time') }, 'A dark, warm bucket-brigade echo.'],
  ['rhythm', 'Rhythm', 'delay', 340, { x: chip('rhythmTime', 'Time') }, 'Echoes in a rhythmic pattern.'],
  ['tapestop', 'Tape Stop', 'motion', 4, {}, 'Slows the track down to a stop, like a tape machine switched off.'],
  ['djkill', 'DJ Kill', 'tone', 210, { own: 1 }, 'Kills the low, mid or high band, like a DJ mixer.'],
  ['backwards', 'Backwards', 'special', 318, { x: chip('backGrid', 'Grid') }, 'Plays the track backwards in chunks of 1/8 or 1/4.'],
  ['predrop', 'Pre-drop', 'special', 338, { s: -10, x: tog('predropFlow', 'Flow over') }, 'Ride it up through the build: a high-pass rises and the track thins out. At the top of the build (85 %) the reverb and delay modules close their sends and wets, so the drop hits clean. Pull it down on the 1 to drop.'],
  ['chopper', 'Chopper', 'motion', 326, { x: chip('chopPattern', 'Pattern') }, 'Chops the track into a rhythmic gate pattern.'],
  ['riser', 'Riser', 'special', 196, {}, 'Builds a rising noise sweep into the next section.'],
  ['hardtune', 'Hard Tune', 'pitch', 300, { x: chip('songKey', 'Key') }, 'Snaps the pitch hard to the notes of the song key.' + PITCH_TIP],
  ['third', 'Harmony 3rd', 'pitch', 214, { x: chip('songKey', 'Key') }, 'Adds a harmony a third above, in the song key.' + PITCH_TIP],
  ['talkbox', 'Talkbox', 'special', 272, { x: chip('songKey', 'Key') }, 'Makes the track talk like a talkbox, playing the song key.'],
  ['cute', 'Cute', 'pitch', 322, {}, 'Shifts the voice up into a small, cute character.' + PITCH_TIP],
].map(([key, name, g, h, o, tip]) => ({ key, name, g, h, l: o.l || 0, s: o.s || 0, one: !o.own, tip, x: o.x || null }));

// Every row by key, retired ones too, so older saved data still reads.
const RIDE = Object.fromEntries(RIDES_ALL.map((r) => [r.key, r]));
const RETIRED = ['highlight', 'tuck', 'contrast'];
const RIDES = RIDES_ALL.filter((r) => !RETIRED.includes(r.key));
const rideName = (key) => (RIDE[key] ? RIDE[key].name : key);

// Ride keys in the processor's bit order (the order "setRides" lists them in).
const RIDE_BITS = ['volume','bend','filter','pan','width','trem','stutter','drive','pump','bright','fat','press',
  'loud','wet','sexy','chorus','phaser','candy','sub','magic','twin','smack','sweep','reverse','sunshine','rain',
  'smash','strip','limp','lokey','sputnik','stinger','cassette','phoner','vhs','granary','air','muffle','clip',
  'tame','clean','grit','wobble','longhouse','warehouse','locust','spy','follow','mayhem','cute','diamonds','haas',
  'slap','bongo','deess','declick','dehum','moon','taco','fifth','muscle','closer','comb','expander','autopan',
  'ace','wonderland','parrot','smoke','wawayee','slider','phonebass','far','lift','escalator','night','lustrous',
  'unimaginable','compu','acacia','wild','posse','spring','swinger','tapeecho','stereodelay','pandelay',
  'pingpong','dub','polite','revecho','analog','rhythm','tapestop','chopper','riser','hardtune','third',
  'talkbox','djkill','bloom','timemachine','insideout','hatduck','basslock','deharsh','backwards','predrop',
  'deroom','highlight','sectionlift','tuck','contrast','steadylead','arcs','gapduck','depth','choruslift',
  'roomgate','lowroom','openup','makeroom'];
const RIDE_KEYS = RIDE_BITS.filter((k) => !RETIRED.includes(k));

// The modules that delay the track, with the plug-in's delays at 48 kHz (ms): the figures shown
// until the first status brings the processor's own for its rate. The six pitch modules share
// one look-ahead (6784 samples).
const LATENCY = { bend: 141, twin: 141, cute: 141, fifth: 141, hardtune: 141, third: 141, clean: 21, deroom: 21, declick: 3, makeroom: 5 };
const PITCH_KEYS = ['bend', 'twin', 'cute', 'fifth', 'hardtune', 'third'];

const OWN_KEYS = ['volume', 'bend', 'filter', 'pan', 'width', 'trem', 'stutter', 'drive', 'twin', 'djkill'];
// The order of the per-module amounts in a trace point (fields 12..123) and of move targets.
const ONE_ORDER = RIDE_BITS.filter((k) => !OWN_KEYS.includes(k));

const NO_MIX = ['volume','bend','pan','width','drive','declick','dehum','bright','fat','sunshine','sexy','candy',
  'muffle','taco','stinger','tame','deess','smack','closer','comb','expander','autopan','ace','wonderland','parrot',
  'smoke','wawayee','slider','phonebass','far','lift','escalator','night','lustrous','unimaginable','compu',
  'acacia','wild','posse','spring','swinger','tapeecho','stereodelay','pandelay','pingpong','dub','polite',
  'revecho','analog','rhythm','tapestop','djkill','chopper','riser','hardtune','third','talkbox','bloom',
  'timemachine','insideout','hatduck','basslock','deharsh','backwards','predrop','deroom','highlight',
  'sectionlift','tuck','contrast','steadylead','arcs','gapduck','depth','choruslift','roomgate','lowroom',
  'openup','makeroom'];
const MIX_KEYS = RIDES_ALL.filter((r) => !NO_MIX.includes(r.key)).map((r) => r.key);

const STRIP_KEYS = ['wet','longhouse','warehouse','moon','slap','rain','magic','spring','smoke','wonderland',
  'parrot','tapeecho','stereodelay','pandelay','pingpong','dub','polite','revecho','analog','rhythm'];

const PINNED = ['declick', 'dehum', 'clean', 'deroom', 'gapduck', 'depth'];
const STEER = ['gapduck', 'depth'];

const DEF_ORDER = ['volume','steadylead','sectionlift','choruslift','basslock','timemachine','expander','swinger',
  'stutter','wild','reverse','limp','bend','twin','cute','fifth','hardtune','third','slider','insideout','drive',
  'mayhem','ace','compu','talkbox','strip','taco','stinger','grit','smack','posse','sub','phonebass','fat','bright',
  'sexy','sunshine','lustrous','closer','night','lift','deess','deharsh','muscle','tame','press','smash','hatduck',
  'makeroom','roomgate','lowroom','filter','comb','follow','wawayee','wobble','phaser','sweep','escalator','magic',
  'unimaginable','pump','trem','autopan','haas','pan','width','far','sputnik','muffle','spy','phoner','cassette',
  'vhs','lokey','granary','locust','rain','bongo','diamonds','candy','chorus','acacia','slap','parrot','tapeecho',
  'stereodelay','pandelay','pingpong','dub','polite','revecho','analog','rhythm','spring','air','longhouse',
  'warehouse','smoke','moon','wonderland','bloom','wet','riser','predrop','openup','djkill','backwards','chopper',
  'tapestop','clip','loud','arcs'];
const DEFAULT_ORDER = DEF_ORDER;

const OUT_IDS = ['outMix', 'gainMatch', 'keepPlace', 'outGain', 'fnRhythm', 'fnSpace', 'fnLows'];

const DELAY_TIMES = ['tapeechoTime','stereodelayTime','pandelayTime','pingpongTime','dubTime','politeTime',
  'revechoTime','analogTime','rhythmTime'];

const LEARN_ORDER = ['ride','bend','lowpass','highpass','filterMod','pan','width','trem','stutterLength','drive']
  .concat(ONE_ORDER, ['twin','autoRange','bendRange','filterRes','filterModRate','filterModShape','tremRate',
    'tremShape','twinChar','pumpRate','phaserRate','stutterRate','stutterShape','driveType','driveTone','driveMix',
    'stutter','auto','widthLow','tremStereo','subOctave','sweepRate','reverseRate','limpGrid','sputnikRate',
    'granaryFreeze','clipHard','wobbleRate','followDown','twinVoices','slapTime','haasLeft','fifthDown','combNote',
    'autopanRate','escalatorDown','swingGrid'], DELAY_TIMES, ['chopPattern','songKey','killLow','killMid',
    'killHigh','timeGrid','widthBreathe','insideDist','insideFlip','basslockFlip','makeroomMid','backGrid',
    'sectionBars','chorusBars','fnRhythm','fnSpace','fnLows','driveSqueeze','pressLowPush','predropFlow',
    'dropPush','deroomSize','outMix','gainMatch','keepPlace','outGain','backDark'],
  STRIP_KEYS.flatMap((k) => [k + 'Hp', k + 'Lp', k + 'Duck']),
  RIDES.filter((r) => MIX_KEYS.includes(r.key)).map((r) => r.key + 'Mix'));

const BEND_RANGES = [1, 2, 3, 5, 7, 12];
const RATES = ['1/16', '1/8', '1/4', '1/2', '1 bar', '2 bars', '4 bars'];
const KEY_NAMES = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];
const DELAY_TEXTS = ['1/16', '1/8T', '1/8', '1/8D', '1/4T', '1/4', '1/4D', '1/2'];

const CHIP_OPTS = Object.assign({
  bendRange: BEND_RANGES.map((r) => '±' + r + ' st'),
  filterModRate: RATES, tremRate: RATES,
  filterModShape: ['Sine', 'Triangle', 'Ramp up', 'Ramp down'],
  tremShape: ['Smooth', 'Triangle', 'Square', 'Ramp down'],
  stutterRate: ['1/32', '1/16', '1/8', '1/4', '1/2'],
  stutterShape: ['Flat', 'Ramp up', 'Ramp down', 'Sine'],
  driveType: ['Tape', 'Tube', 'Crunch', 'Fuzz'],
  pumpRate: ['1/8', '1/4', '1/2'],
  phaserRate: ['1/4', '1/2', '1 bar', '2 bars'],
  sweepRate: ['1 bar', '2 bars', '4 bars', '8 bars'],
  reverseRate: ['1/8', '1/4', '1/2', '1 bar'],
  limpGrid: ['1/8', '1/16'], swingGrid: ['1/8', '1/16'], timeGrid: ['1/8', '1/16'],
  sputnikRate: ['1 bar', '2 bars', '4 bars'],
  wobbleRate: ['1/4', '1/8', '1/8T', '1/16', '1/2', '1/2T', '1/4D', '1/4T', '1/8D', '5/16', '1 bar', '2 bars'],
  slapTime: ['Short', 'Classic', 'Long'],
  twinVoices: ['Double', 'Triple', 'Quad'],
  combNote: ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'],
  autopanRate: ['1/4', '1/2', '1 bar', '2 bars'],
  chopPattern: ['1/16', '1/8', 'Trance', 'Offbeat', 'Gallop'],
  backGrid: ['1/8', '1/4'],
  deroomSize: ['Small', 'Medium', 'Big'],
  sectionBars: ['4 bars', '8 bars'],
  chorusBars: ['8 bars', '16 bars'],
  songKey: KEY_NAMES.map((n) => n + ' major').concat(KEY_NAMES.map((n) => n + ' minor')),
}, Object.fromEntries(DELAY_TIMES.map((id) => [id, DELAY_TEXTS])));

// Menu order where it differs from the index order: slowest first.
const CHIP_ORDER = { wobbleRate: [11, 10, 4, 6, 5, 9, 0, 8, 7, 1, 2, 3] };

const DELAY_TIME_TIP = 'The echo time, locked to the song: 1/16 to 1/2, with triplets (T) and dotted (D).';
const X_TIP = Object.assign({
  makeroomMid: 'Mid only: dips only the middle of the stereo field, so the sides stay wide.',
  driveSqueeze: 'Squeeze: drives the sound harder into the saturation while keeping the level.',
  pressLowPush: 'Low push: lets the lows push through the compression for a fuller bottom.',
  chorusBars: 'How long a big section is: the lift looks for them every 8 or 16 bars.',
  backDark: 'Back = darker: a Volume ride down also darkens the track a little, as if it moved back.',
  sectionBars: 'How often a new section starts: every 4 or 8 bars.',
  deroomSize: 'The room to take out: Small, Medium or Big.',
  dropPush: 'Drop push: a short lift on the first beat of the drop.',
  predropFlow: 'Flow over: lets the reverb and delay tails run into the drop instead of closing them.',
  basslockFlip: 'Flip: moves the bass the other way, ahead of the key track.',
  backGrid: 'The length of each backwards chunk: 1/8 or 1/4.',
  timeGrid: 'The grid the rewind snaps to: 1/8 or 1/16.',
  insideFlip: 'Flip: the middle goes to the sides and the sides to the middle.',
  pumpRate: 'How often it pumps: 1/8, 1/4 or 1/2.',
  phaserRate: 'One sweep of the phaser: 1/4 to 2 bars.',
  sweepRate: 'How long one sweep takes: 1 to 8 bars.',
  reverseRate: 'The length of each reversed slice: 1/8 to 1 bar.',
  limpGrid: 'The steps that limp: 1/8 or 1/16.',
  sputnikRate: 'One circle around your head: 1, 2 or 4 bars.',
  wobbleRate: 'The wobble speed, from 2 bars down to 1/16, with triplets (T) and dotted (D).',
  followDown: 'Down: the filter closes as the track gets louder.',
  clipHard: 'Hard: a hard clipper, edgier than the soft one.',
  granaryFreeze: 'Freeze: holds the current grains and lets them hang.',
  subOctave: 'Two octaves: the shadow voice sits two octaves below.',
  slapTime: 'The repeat: Short (80 ms), Classic (110 ms) or Long (140 ms).',
  haasLeft: 'Left late: delays the left side instead of the right.',
  fifthDown: 'Down: the fifth sits below the part.',
  twinVoices: 'How many voices: Double, Triple or Quad.',
  combNote: 'The note the comb rings at.',
  autopanRate: 'One swing from side to side and back: 1/4 to 2 bars.',
  swingGrid: 'The notes that swing: 1/8 or 1/16.',
  escalatorDown: 'Down: the sound seems to fall forever.',
  chopPattern: 'The gate pattern: 1/16, 1/8, Trance, Offbeat or Gallop.',
  songKey: 'Your song’s key. Auto (the start) hears it from the track after a few bars; pick a key to set it yourself. Hard Tune, Harmony 3rd and Talkbox share it.',
}, Object.fromEntries(DELAY_TIMES.map((id) => [id, DELAY_TIME_TIP])));

// Parameter ID to the module it belongs to; parameters of no module are absent.
const OWNER = (() => {
  const o = { ride: 'volume', auto: 'volume', autoRange: 'volume', bend: 'bend', bendRange: 'bend',
    pan: 'pan', width: 'width', widthLow: 'width', widthBreathe: 'width', killLow: 'djkill', killMid: 'djkill',
    killHigh: 'djkill', dropPush: 'predrop', insideDist: 'insideout', twin: 'twin', twinChar: 'twin', twinVoices: 'twin' };
  for (const id of ['lowpass', 'highpass', 'filterRes', 'filterMod', 'filterModRate', 'filterModShape']) o[id] = 'filter';
  for (const id of ['trem', 'tremRate', 'tremShape', 'tremStereo']) o[id] = 'trem';
  for (const id of ['stutter', 'stutterRate', 'stutterShape', 'stutterLength']) o[id] = 'stutter';
  for (const id of ['drive', 'driveType', 'driveTone', 'driveMix']) o[id] = 'drive';
  for (const k of STRIP_KEYS) for (const s of ['Hp', 'Lp', 'Duck']) o[k + s] = k;
  for (const k of ONE_ORDER) o[k] = k;
  // songKey is shared by three modules; it goes with the first of them.
  for (const r of RIDES_ALL) if (r.x && !o[r.x.chip || r.x.tog]) o[r.x.chip || r.x.tog] = r.key;
  for (const k of MIX_KEYS) o[k + 'Mix'] = k;
  return o;
})();

// Parameter defaults in the parameters' own units (choices as indexes, switches 0 or 1).
const DEF = (() => {
  const d = { ride: 0, auto: 0, autoRange: 4, autoSpeed: 1, bend: 0, bendRange: 1, lowpass: 0, highpass: 0,
    filterRes: 0.2, filterMod: 0, filterModRate: 3, filterModShape: 0, pan: 0, width: 1, widthLow: 1, trem: 0,
    tremRate: 1, tremShape: 0, tremStereo: 0, stutter: 0, stutterRate: 1, stutterShape: 0, stutterLength: 1,
    drive: 0, driveType: 0, driveTone: 0.7, driveMix: 1, twin: 0, twinChar: -0.3, twinVoices: 0,
    // The option parameters of the one-knob modules.
    subOctave: 0, wobbleRate: 1, slapTime: 1, fifthDown: 0, haasLeft: 0, followDown: 0, clipHard: 0,
    granaryFreeze: 0, sputnikRate: 1, limpGrid: 0, reverseRate: 1, sweepRate: 1, phaserRate: 2, pumpRate: 1,
    combNote: 9, autopanRate: 2, escalatorDown: 0, swingGrid: 1, timeGrid: 1, backGrid: 1, chopPattern: 2,
    tapeechoTime: 3, stereodelayTime: 2, pandelayTime: 2, pingpongTime: 5, dubTime: 3, politeTime: 5,
    revechoTime: 5, analogTime: 5, rhythmTime: 5, basslockFlip: 0, predropFlow: 0, dropPush: 0, widthBreathe: 0,
    songKey: 0, keyAuto: 1, killLow: 0, killMid: 0, killHigh: 0, insideDist: 0.35, insideFlip: 1, deroomSize: 1,
    outMix: 1, gainMatch: 0, outGain: 0, sectionBars: 1, keepPlace: 0, backDark: 0, makeroomMid: 0, mvFollow: 0,
    chorusBars: 0, driveSqueeze: 0, pressLowPush: 0, fnRhythm: 1, fnSpace: 0, fnLows: 0 };
  for (const k of STRIP_KEYS) { d[k + 'Hp'] = 0; d[k + 'Lp'] = 0; d[k + 'Duck'] = 0; }
  for (const m of [1, 2, 3]) { d['mv' + m + 'Target'] = 0; d['mv' + m + 'Shape'] = 0; d['mv' + m + 'Bars'] = 2; d['mv' + m + 'Depth'] = 0; }
  for (const k of ONE_ORDER) if (!(k in d)) d[k] = 0;
  for (const k of MIX_KEYS) d[k + 'Mix'] = 1;
  return d;
})();

// Module colour: the look's saturation and lightness with the row's offsets; the light look
// darkens the greens and cyans, which read pale on its cloth.
function rideColor(key, dark) {
  const r = RIDE[key] || { h: 210, l: 0, s: 0 };
  const sat = Math.max(10, (dark ? 85 : 72) + r.s);
  const light = dark ? 72 : 33 + r.l + (r.h > 60 && r.h < 200 ? -6 : 0);
  return 'hsl(' + r.h + ' ' + sat + '% ' + light + '%)';
}

// ==== Icons ====================================================================================
// Line drawings of our own on a 24 x 24 view, stroked 1.8 wide with round caps and joins.
const GLYPH = {
  fader: 'M12 3v18M8 9h8M6 15h4',
  wheel: 'M7 3h10v18H7zM7 12h10M10 7h4M10 17h4',
  filter: 'M2 8h9c4 0 5 9 11 9',
  pan: 'M4 16a8 8 0 0 1 16 0M12 16l4-6',
  width: 'M9 7l-5 5 5 5M15 7l5 5-5 5M4 12h16',
  trem: 'M2 12c2-6 4-6 6 0s4 6 6 0 4-6 6 0',
  stutter: 'M4 6v12M9 6v12M14 6v12M19 9v6',
  drive: 'M3 15c3 0 3-7 6-7s2 9 6 9 3-11 6-11',
  twin: 'M9 5v10a3 3 0 1 1-2-3M17 5v10a3 3 0 1 1-2-3',
  kill: 'M5 19V9M12 19V5M19 19v-7M3 4l18 16',
  pump: 'M3 18V8l5 10V8l5 10V8l5 10V8',
  wave: 'M2 12c3-7 5-7 8 0s5 7 8 0 3-4 4-4',
  sweep: 'M3 19c8 0 9-14 18-14M17 5h4v4',
  orbit: 'M12 12m-2 0a2 2 0 1 0 4 0a2 2 0 1 0-4 0M3 12c0-4 4-7 9-7s9 3 9 7-4 7-9 7',
  reverse: 'M20 12H5M9 7l-5 5 5 5M20 6v12',
  grid: 'M4 8h4v8H4zM10 8h4v8h-4zM16 8h4v8h-4z',
  sun: 'M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8M12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M19 5l-2 2M5 19l2-2',
  eq: 'M3 17c4 0 4-9 9-9s5 9 9 9',
  heart: 'M12 20s-8-5-8-11a4 4 0 0 1 8-1 4 4 0 0 1 8 1c0 6-8 11-8 11z',
  flip: 'M7 4v16M17 4v16M7 8l10 8M17 8L7 16',
  bolt: 'M13 2L5 14h6l-2 8 8-12h-6z',
  drop: 'M12 3c4 5 6 8 6 11a6 6 0 0 1-12 0c0-3 2-6 6-11z',
  press: 'M4 4v16M20 4v16M8 12h8M10 9l-2 3 2 3M14 9l2 3-2 3',
  limit: 'M3 6h18M3 18c4-10 6-12 9-12s5 2 9 12',
  punch: 'M4 20L14 10M14 4l6 6M10 10l4 4M3 12h4M12 3v4',
  clean: 'M4 20l8-8M12 12l6-6 2 2-6 6zM4 14l2 2M8 18l2 2',
  room: 'M3 20V9l9-6 9 6v11M8 20v-6h8v6',
  hall: 'M6 18a6 6 0 0 1 12 0M3 18a9 9 0 0 1 18 0M10 18a2 2 0 0 1 4 0',
  spark: 'M12 3l2 7 7 2-7 2-2 7-2-7-7-2 7-2z',
  moon: 'M15 4a8 8 0 1 0 5 12A7 7 0 0 1 15 4z',
  tape: 'M3 6h18v12H3zM8 12m-2 0a2 2 0 1 0 4 0a2 2 0 1 0-4 0M16 12m-2 0a2 2 0 1 0 4 0a2 2 0 1 0-4 0M8 14h8',
  phone: 'M8 3h8v18H8zM11 18h2',
  radio: 'M4 9h16v11H4zM7 9l10-5M8 14h3M15 14m-2 0a2 2 0 1 0 4 0a2 2 0 1 0-4 0',
  note: 'M9 18V5l10-2v13M9 18a3 3 0 1 1-3-3h3M19 16a3 3 0 1 1-3-3h3',
  ear: 'M8 9a5 5 0 1 1 9 3c-2 2-3 3-3 6a3 3 0 0 1-5 1M11 9a2 2 0 1 1 3 2',
  echo: 'M5 12h2M10 9v6M15 7v10M20 5v14',
  star: 'M12 3l2.6 5.6 6.2.7-4.6 4.2 1.3 6.1L12 16.5 6.5 19.6l1.3-6.1-4.6-4.2 6.2-.7z',
  arrowUp: 'M12 20V5M6 11l6-6 6 6',
  rise: 'M3 20L21 6M21 6v6M21 6h-6',
  gate: 'M3 17h4V7h4v10h4V7h4v10h2',
  lock: 'M7 11V8a5 5 0 0 1 10 0v3M5 11h14v10H5z',
  comb: 'M4 6h16M6 6v12M10 6v12M14 6v12M18 6v12',
  crowd: 'M8 8a3 3 0 1 0 0 .1M16 8a3 3 0 1 0 0 .1M3 20c0-4 2-6 5-6s5 2 5 6M11 20c0-4 2-6 5-6s5 2 5 6',
  robot: 'M6 8h12v11H6zM9 12h1M14 12h1M9 16h6M12 8V5M11 4h2',
  house: 'M4 11l8-7 8 7v9H4zM10 20v-5h4v5',
  clock: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18M12 7v5l3 3',
  stop: 'M3 12c3-6 6-6 9-3s5 3 9 3M3 18h18',
  grain: 'M6 7h.1M12 5h.1M18 8h.1M8 13h.1M15 12h.1M5 18h.1M11 18h.1M18 17h.1',
  spring: 'M4 12c2-5 4 5 6 0s4 5 6 0 4 5 4 0',
  close: 'M4 12h6M14 12h6M10 8l4 4-4 4',
  far: 'M3 12h4M10 12h3M16 12h2M20 12h1',
  dice: 'M4 4h16v16H4zM8.5 8.5h.1M15.5 15.5h.1M12 12h.1',
  reels: 'M7 10m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0M17 10m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0M4 17h16',
  twoCols: 'M6 6v.1M6 12v.1M6 18v.1M18 9v.1M18 15v.1M10 6h4M10 18h4',
  diagonal: 'M4 18h.1M9 14h.1M14 10h.1M19 6h.1M4 18l15-12',
  zigzag: 'M3 7l4 10 5-10 5 10 4-10',
  dub: 'M3 6h3M8 9h3M13 12h3M18 15h3M3 19h18',
  quiet: 'M5 12h.1M10 12h.1M15 12h.1M20 12h.1',
  chipwave: 'M5 7h14v10H5zM8 12c1-2 2-2 3 0s2 2 3 0 2-2 2-2',
  dotsBeat: 'M5 9h.1M5 15h.1M10 12h.1M15 9h.1M19 15h.1M15 15h.1',
  noteDown: 'M10 15V4l8-1v10M10 15a3 3 0 1 1-3-3h3M18 17v4M16 19l2 2 2-2',
  twoNotes: 'M8 17V6l8-2v11M8 17a2.5 2.5 0 1 1-2.5-2.5H8M16 15a2.5 2.5 0 1 1-2.5-2.5H16',
  stairs: 'M3 19h4v-4h4v-4h4V7h4V3',
  stack: 'M14 17V5M14 17a3 3 0 1 1-3-3h3M7 9h3M7 5h3M18 5l2 2-2 2',
  cute: 'M12 20s-6-4-6-9a3 3 0 0 1 6-1 3 3 0 0 1 6 1c0 5-6 9-6 9zM9 4l1 2M15 4l-1 2',
  factory: 'M3 20V10l5 3v-3l5 3v-3l5 3V4h3v16z',
  wind: 'M3 8h11a3 3 0 1 0-3-3M3 12h15a3 3 0 1 1-3 3M3 16h7',
  rain: 'M7 4v5M12 7v5M17 4v5M7 14v5M12 17v4M17 14v5',
  flower: 'M12 12m-2 0a2 2 0 1 0 4 0a2 2 0 1 0-4 0M12 4a3 3 0 0 1 0 6 3 3 0 0 1 0-6M12 14a3 3 0 0 1 0 6 3 3 0 0 1 0-6M4 12a3 3 0 0 1 6 0 3 3 0 0 1-6 0M14 12a3 3 0 0 1 6 0 3 3 0 0 1-6 0',
  bounce: 'M3 18c3-10 6-10 8 0M11 18c2-5 4-5 6 0M17 18c1-2 2-2 3 0',
  diamond: 'M12 3l7 9-7 9-7-9zM5 12h14',
  offset: 'M4 8h12M8 12h12M4 16h12',
  bug: 'M9 8a3 3 0 0 1 6 0M8 9h8v6a4 4 0 0 1-8 0zM4 11h4M16 11h4M4 17h4M16 17h4M12 9v10',
  cloud: 'M7 18h10a4 4 0 0 0 0-8 6 6 0 0 0-11 2 3 3 0 0 0 1 6z',
  duckGap: 'M3 12h4l2-6 2 12 2-6h8',
  depthRings: 'M12 12m-1 0a1 1 0 1 0 2 0a1 1 0 1 0-2 0M12 12m-5 0a5 5 0 1 0 10 0a5 5 0 1 0-10 0M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0',
  ampDown: 'M4 12h5l3-7 3 14 3-7h2M18 4v4M16 6l2 2 2-2',
  bolts: 'M9 2L4 12h5l-2 8 8-11h-5l2-7z',
  wrench: 'M14 6a4 4 0 0 0 5 5l-9 9-3-3 9-9a4 4 0 0 0-2-2z',
  sine2: 'M2 12c2.5-5 5-5 7.5 0s5 5 7.5 0 3-3 5-3',
  hum: 'M3 12c2-4 3-4 4 0s2 4 3 0 2-4 3 0 2 4 3 0 2-4 3 0M18 5l3 3M21 5l-3 3',
  click: 'M4 12h6l2-7 2 14 2-7h4M11 3l2 2M13 3l-2 2',
  ess: 'M16 7a4 3 0 0 0-8 0c0 4 8 2 8 6a4 3 0 0 1-8 0M4 4l16 16',
  shield: 'M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z',
  levels: 'M4 20V14M9 20V9M14 20V12M19 20V5',
};

const ICON_OF = {
  volume: 'fader', bend: 'wheel', filter: 'filter', pan: 'pan', width: 'width', trem: 'trem', stutter: 'stutter',
  drive: 'drive', twin: 'twin', djkill: 'kill', pump: 'pump', phaser: 'wave', chorus: 'sine2', sweep: 'sweep',
  wobble: 'wave', follow: 'sweep', sputnik: 'orbit', autopan: 'pan', reverse: 'reverse', backwards: 'reverse',
  revecho: 'reverse', limp: 'grid', swinger: 'grid', chopper: 'gate', timemachine: 'clock', tapestop: 'stop',
  bright: 'sun', sunshine: 'sun', fat: 'eq', sexy: 'heart', candy: 'spark', insideout: 'flip', grit: 'drive',
  mayhem: 'bolt', ace: 'bolts', taco: 'eq', bongo: 'eq', stinger: 'arrowUp', muffle: 'filter', posse: 'crowd',
  comb: 'comb', basslock: 'lock', press: 'press', smash: 'punch', loud: 'limit', clip: 'limit', tame: 'shield',
  muscle: 'punch', smack: 'punch', expander: 'width', hatduck: 'gate', roomgate: 'gate', makeroom: 'ampDown',
  deharsh: 'filter', highlight: 'arrowUp', sectionlift: 'arrowUp', choruslift: 'arrowUp', tuck: 'press',
  contrast: 'eq', steadylead: 'levels', arcs: 'hall', clean: 'wrench', deroom: 'room', deess: 'ess',
  declick: 'click', dehum: 'hum', gapduck: 'duckGap', depth: 'depthRings', lowroom: 'room', wet: 'drop', longhouse: 'house',
  warehouse: 'factory', air: 'wind', rain: 'rain', granary: 'grain', magic: 'spark', moon: 'moon', bloom: 'flower',
  slap: 'bounce', diamonds: 'diamond', haas: 'offset', locust: 'bug', spring: 'spring', smoke: 'cloud',
  wonderland: 'star', parrot: 'echo', lokey: 'tape', cassette: 'tape', vhs: 'tape', strip: 'filter',
  phoner: 'phone', spy: 'radio', sub: 'noteDown', fifth: 'twoNotes', hardtune: 'stairs', third: 'stack', cute: 'cute',
  slider: 'note', talkbox: 'robot', compu: 'robot', closer: 'close', phonebass: 'phone', far: 'far',
  lift: 'arrowUp', escalator: 'rise', night: 'moon', lustrous: 'spark', unimaginable: 'star', acacia: 'house',
  wild: 'dice', openup: 'width', wawayee: 'wave', riser: 'rise', predrop: 'rise', tapeecho: 'reels',
  stereodelay: 'twoCols', pandelay: 'diagonal', pingpong: 'zigzag', dub: 'dub', polite: 'quiet', analog: 'chipwave',
  rhythm: 'dotsBeat',
};
const ICON = Object.fromEntries(RIDES_ALL.map((r) => [r.key, GLYPH[ICON_OF[r.key]] || GLYPH.star]));

// The icon as an SVG element (built with DOM calls, never from markup text); `path` draws
// another of the glyphs.
function iconSvg(key, size = 16, path = null) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', size);
  svg.setAttribute('height', size);
  svg.setAttribute('aria-hidden', 'true');
  svg.classList.add('icon');
  const stroke = document.createElementNS(ns, 'path');
  stroke.setAttribute('d', path || ICON[key] || GLYPH.star);
  svg.appendChild(stroke);
  return svg;
}
