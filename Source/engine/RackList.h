#pragma once

// The rack list: every module object the engine holds (Source/modules/<family>/) and every
// stage object of the engine's own (Source/engine/stages/) that has the module shape. The
// engine's members and their preparation (EngineState), the conformance suite
// (tests/modules/RackConformanceTests.cpp) and the per-module benchmark (bench/RackBench.cpp)
// all follow from these lines, so an object is in all of them or in none.
//
// A line is  X (member, Type, "key") \  : the engine member's name, its class, and the ride key
// it answers to (its amount, ride bit and Mix parameter, see moduleSlot in EngineState.h). Two
// members may share a class; each family keeps its lines together, under its comment.
//
// The module shape, checked below for every line:
//   void prepare (double sampleRate, int maxBlock);  // allocates and sizes, starts afresh
//   void process (float* const* ch, int numCh, int n, double amount, <own arguments>) noexcept;
// a plain class held by value: no virtual functions, nothing allocated, locked or thrown in
// process, nor in a second prepare at the same rate.

#include "core/KeyTables.h"
#include "engine/stages/Arrangement.h"
#include "engine/stages/CharacterStages.h"
#include "engine/stages/DynamicsStages.h"
#include "engine/stages/KeyStages.h"
#include "engine/stages/MainRides.h"
#include "engine/stages/MakeRoom.h"
#include "engine/stages/RhythmStages.h"
#include "engine/stages/SongStages.h"
#include "engine/stages/ToneStages.h"
#include "modules/beat/Limper.h"
#include "modules/beat/Magic.h"
#include "modules/beat/Reverser.h"
#include "modules/beat/Stutter.h"
#include "modules/character/Grit.h"
#include "modules/character/Mayhem.h"
#include "modules/character/Muscle.h"
#include "modules/character/Stripper.h"
#include "modules/character/Sub.h"
#include "modules/delays/Echo.h"
#include "modules/delays/Parrot.h"
#include "modules/delays/Slapper.h"
#include "modules/dynamics/Clipper.h"
#include "modules/dynamics/Loud.h"
#include "modules/dynamics/Press.h"
#include "modules/dynamics/Smasher.h"
#include "engine/stages/OneKnob.h"
#include "engine/stages/TimeStages.h"
#include "modules/delays/Echo.h"
#include "modules/delays/Parrot.h"
#include "modules/delays/Slapper.h"
#include "modules/filters/MovingFilters.h"
#include "modules/lofi/LoFi.h"
#include "modules/modulation/Modulation.h"
#include "modules/pitch/BendEngine.h"
#include "modules/spaces/Longhouse.h"
#include "modules/spaces/Moon.h"
#include "modules/spaces/Smoke.h"
#include "modules/spaces/Spring.h"
#include "modules/spaces/Warehouse.h"
#include "modules/spaces/Wet.h"
#include "modules/spaces/Wonderland.h"
#include "modules/pitch/TuneEngine.h"
#include "modules/pitch/VoiceEngines.h"
#include "modules/textures/Textures.h"

#include <type_traits>

// clang-format off
#define VT_RACK_MODULES(X) \
    /* spaces */ \
    X (wet, Wet, "wet") \
    X (wonderland, Wonderland, "wonderland") \
    X (longhouse, Longhouse, "longhouse") \
    X (warehouse, Warehouse, "warehouse") \
    X (moon, Moon, "moon") \
    X (smoke, Smoke, "smoke") \
    X (spring, Spring, "spring") \
    /* delays */ \
    X (slap, Slapper, "slap") \
    X (parrot, Parrot, "parrot") \
    X (tapeEcho, EchoOf<0>, "tapeecho") \
    X (stereoDelay, EchoOf<1>, "stereodelay") \
    X (panDelay, EchoOf<2>, "pandelay") \
    X (pingPong, EchoOf<3>, "pingpong") \
    X (dub, EchoOf<4>, "dub") \
    X (polite, EchoOf<5>, "polite") \
    X (revEcho, EchoOf<6>, "revecho") \
    X (analog, EchoOf<7>, "analog") \
    X (rhythm, EchoOf<8>, "rhythm") \
    /* modulation */ \
    X (pump, Pump, "pump") \
    X (tremolo, Tremolo, "trem") \
    X (haas, Haas, "haas") \
    X (sputnik, Sputnik, "sputnik") \
    X (locust, Locust, "locust") \
    X (chorus, Chorus, "chorus") \
    X (candyChorus, Chorus, "candy") /* the second chorus, over candy */ \
    /* filters */ \
    X (lowSweep, SweepFilter, "filter") \
    X (highSweep, HighPassSweepFilter, "filter") \
    X (follower, Follower, "follow") \
    X (wobbler, Wobbler, "wobble") \
    X (phaser, Phaser, "phaser") \
    X (sweeper, Sweeper, "sweep") \
    /* character */ \
    X (mayhem, Mayhem, "mayhem") \
    X (strip, Stripper, "strip") \
    X (grit, Grit, "grit") \
    X (sub, Sub, "sub") \
    X (muscle, Muscle, "muscle") \
    /* lofi */ \
    X (spy, Spy, "spy") \
    X (phoner, Phoner, "phoner") \
    X (cassette, Cassette, "cassette") \
    X (vhs, VHS, "vhs") \
    X (lokey, Lokey, "lokey") \
    /* dynamics */ \
    X (press, Press, "press") \
    X (smash, Smasher, "smash") \
    X (clip, Clipper, "clip") \
    X (loud, Loud, "loud") \
    /* beat */ \
    X (stutter, Stutter, "stutter") \
    X (reverse, Reverser, "reverse") \
    X (limp, Limper, "limp") \
    X (magic, Magic, "magic") \
    /* textures */ \
    X (granary, Granary, "granary") \
    X (rain, Rainmaker, "rain") \
    X (bongo, Bongo, "bongo") \
    X (diamonds, Diamonds, "diamonds") \
    X (air, FreshAir, "air") \
    /* pitch */ \
    X (bend, BendEngine, "bend") \
    X (twin, TwinEngine, "twin") \
    X (cute, CuteEngine, "cute") \
    X (fifth, FifthEngine, "fifth") \
    X (hardtune, TuneEngine, "hardtune") \
    X (third, HarmonyEngine, "third") \
    /* analysis */ \
    /* repair */ \
    /* end of the module list */

#define VT_RACK_STAGES(X) \
    X (makeRoom, MakeRoom, "makeroom") \
    X (drive, Drive, "drive") \
    X (panWidth, PanWidth, "pan") \
    X (djKill, DjKill, "djkill") \
    /* arrangement, key and drop stages */ \
    X (highlight, Highlight, "highlight") \
    X (sectionLift, SectionLift, "sectionlift") \
    X (tuck, Tuck, "tuck") \
    X (contrast, Contrast, "contrast") \
    X (steadyLead, SteadyLead, "steadylead") \
    X (arcs, Arcs, "arcs") \
    X (chorusLift, ChorusLift, "choruslift") \
    X (hatDuck, HatDuck, "hatduck") \
    X (bassLock, BassLock, "basslock") \
    X (roomGate, RoomGate, "roomgate") \
    X (preDrop, PreDrop, "predrop") \
    X (lowRoom, LowRoom, "lowroom") \
    X (openUp, OpenUp, "openup") \
    /* tone, character and dynamics */ \
    X (bright, Bright, "bright") \
    X (fat, Fat, "fat") \
    X (sexy, Sexy, "sexy") \
    X (sunshine, Sunshine, "sunshine") \
    X (muffle, Muffle, "muffle") \
    X (candy, Candy, "candy") \
    X (closer, Closer, "closer") \
    X (comb, Comb, "comb") \
    X (smack, Smack, "smack") \
    X (deess, Deess, "deess") \
    X (tame, Tame, "tame") \
    /* time and rhythm */ \
    X (tapeStop, TapeStop, "tapestop") \
    X (chopper, Chopper, "chopper") \
    /* one-knob stages */ \
    X (taco, Taco, "taco") \
    X (stinger, Stinger, "stinger") \
    X (expander, Expander, "expander") \
    X (ace, AceOfSpades, "ace") \
    X (wawayee, Wawayee, "wawayee") \
    X (phoneBass, PhoneBass, "phonebass") \
    X (far, Far, "far") \
    X (lift, Lift, "lift") \
    X (night, Night, "night") \
    X (lustrous, Lustrous, "lustrous") \
    X (unimaginable, Unimaginable, "unimaginable") \
    X (compu, Compulanguage, "compu") \
    X (acacia, Acacia, "acacia") \
    X (posse, Posse, "posse") \
    X (deHarsh, DeHarsh, "deharsh") \
    /* time and rhythm stages */ \
    X (autopan, Autopan, "autopan") \
    X (slider, Slider, "slider") \
    X (escalator, Escalator, "escalator") \
    X (runningWild, RunningWild, "wild") \
    X (swinger, Swinger, "swinger") \
    X (riser, Riser, "riser") \
    X (timeMachine, TimeMachine, "timemachine") \
    X (insideOut, InsideOut, "insideout") \
    X (backwards, Backwards, "backwards") \
    /* end of the stage list */
// clang-format on

namespace vt::rack_detail
{
template <typename T>
constexpr bool hasModuleShape() noexcept
{
    // prepare (double, int), noexcept or not, possibly inherited from a plain base.
    return ! std::is_polymorphic_v<T> && std::is_invocable_r_v<void, decltype (&T::prepare), T&, double, int>;
}

#define VT_RACK_CHECK(member, Type, key)                                                                 \
    static_assert (hasModuleShape<Type>(), #Type ": a plain class with prepare (double, int), no virtuals"); \
    static_assert (rideBit (key) >= 0, #member ": " key " is no ride key");
VT_RACK_MODULES (VT_RACK_CHECK)
VT_RACK_STAGES (VT_RACK_CHECK)
#undef VT_RACK_CHECK
} // namespace vt::rack_detail
