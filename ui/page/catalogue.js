// ==== Catalogue ================================================================================
// Ride keys in the processor's bit order; the retired ones are left out of the page.
const RETIRED = ['highlight', 'tuck', 'contrast'];
const RIDE_KEYS = ['volume','bend','filter','pan','width','trem','stutter','drive','pump','bright','fat','press',
  'loud','wet','sexy','chorus','phaser','candy','sub','magic','twin','smack','sweep','reverse','sunshine','rain',
  'smash','strip','limp','lokey','sputnik','stinger','cassette','phoner','vhs','granary','air','muffle','clip',
  'tame','clean','grit','wobble','longhouse','warehouse','locust','spy','follow','mayhem','cute','diamonds','haas',
  'slap','bongo','deess','declick','dehum','moon','taco','fifth','muscle','closer','comb','expander','autopan',
  'ace','wonderland','parrot','smoke','wawayee','slider','phonebass','far','lift','escalator','night','lustrous',
  'unimaginable','compu','acacia','wild','posse','spring','swinger','tapeecho','stereodelay','pandelay',
  'pingpong','dub','polite','revecho','analog','rhythm','tapestop','chopper','riser','hardtune','third',
  'talkbox','djkill','bloom','timemachine','insideout','hatduck','basslock','deharsh','backwards','predrop',
  'deroom','highlight','sectionlift','tuck','contrast','steadylead','arcs','gapduck','depth','choruslift',
  'roomgate','lowroom','openup','makeroom'].filter((k) => !RETIRED.includes(k));

// The rack's default order (the order keys the page shows).
const DEFAULT_ORDER = ['volume','steadylead','tuck','highlight','sectionlift','choruslift','contrast','basslock',
  'timemachine','expander','swinger','stutter','wild','reverse','limp','bend','twin','cute','fifth','hardtune',
  'third','slider','insideout','drive','mayhem','ace','compu','talkbox','strip','taco','stinger','grit','smack',
  'posse','sub','phonebass','fat','bright','sexy','sunshine','lustrous','closer','night','lift','deess',
  'deharsh','muscle','tame','press','smash','hatduck','makeroom','roomgate','lowroom','filter','comb','follow',
  'wawayee','wobble','phaser','sweep','escalator','magic','unimaginable','pump','trem','autopan','haas','pan',
  'width','far','sputnik','muffle','spy','phoner','cassette','vhs','lokey','granary','locust','rain','bongo',
  'diamonds','candy','chorus','acacia','slap','parrot','tapeecho','stereodelay','pandelay','pingpong','dub',
  'polite','revecho','analog','rhythm','spring','air','longhouse','warehouse','smoke','moon','wonderland',
  'bloom','wet','riser','predrop','openup','djkill','backwards','chopper','tapestop','clip','loud','arcs']
  .filter((k) => !RETIRED.includes(k));

const STRIP_KEYS = ['wet','longhouse','warehouse','moon','slap','rain','magic','spring','smoke','wonderland',
  'parrot','tapeecho','stereodelay','pandelay','pingpong','dub','polite','revecho','analog','rhythm'];

// Parameter defaults in the parameters' own units (choices as indexes, switches 0 or 1).
const DEF = (() => {
  const d = { ride: 0, auto: 0, autoRange: 4, autoSpeed: 1, bend: 0, bendRange: 1, lowpass: 0, highpass: 0,
    filterRes: 0.2, filterMod: 0, filterModRate: 3, filterModShape: 0, pan: 0, width: 1, widthLow: 1, trem: 0,
    tremRate: 1, tremShape: 0, tremStereo: 0, stutter: 0, stutterRate: 1, stutterShape: 0, stutterLength: 1,
    drive: 0, driveType: 0, driveTone: 0.7, driveMix: 1, twin: 0, twinChar: -0.3, songKey: 0, keyAuto: 1,
    killLow: 0, killMid: 0, killHigh: 0, insideDist: 0.35, insideFlip: 1, deroomSize: 1, outMix: 1, gainMatch: 0,
    outGain: 0, sectionBars: 1, keepPlace: 0, backDark: 0, makeroomMid: 0, mvFollow: 0, chorusBars: 0,
    driveSqueeze: 0, pressLowPush: 0, fnRhythm: 1, fnSpace: 0, fnLows: 0 };
  for (const k of STRIP_KEYS) { d[k + 'Hp'] = 0; d[k + 'Lp'] = 0; d[k + 'Duck'] = 0; }
  for (const m of [1, 2, 3]) { d['mv' + m + 'Target'] = 0; d['mv' + m + 'Shape'] = 0; d['mv' + m + 'Bars'] = 2; d['mv' + m + 'Depth'] = 0; }
  return d;
})();

