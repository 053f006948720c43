// The stage switch: what each stage of the order does to a sub-block. Its cases are named by
// the order key (`case stage ("chorus"):`), so an unknown key or a stage given twice does not
// compile.

#include "engine/Stages.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace vt
{
namespace
{
constexpr int kMakeRoomBit = rideBit ("makeroom");
constexpr int kMakeRoomKnob = knobOf ("makeroom");

/** One of the song-following stages (arrangement, key and drop stages) on the sub-block, with
    the block's song context, this sub-block's position and key, and the stage's own switch. */
template <typename Stage>
void runSongStage (EngineState& e, SubBlock& sb, const ModuleSlot& slot, Stage& stage, bool option = false) noexcept
{
    const SongContext c = songContext (e, sb, option);
    stage.process (sb.ch, sb.numCh, sb.n, (double) e.block.amounts[(size_t) slot.knob], c);
}

/** The choice behind p, as an index into a table of `count` entries. */
int choiceOf (ParamPtr p, int count) noexcept
{
    return std::clamp ((int) valueOf (p), 0, count - 1);
}

bool isOn (ParamPtr p) noexcept
{
    return valueOf (p) > 0.5f;
}

/** The effective amount of a stage the engine computes itself (0 while its ride is not). */
double amountOf (const EngineState& e, const ModuleSlot& slot) noexcept
{
    return (double) e.block.amounts[(size_t) slot.knob];
}

/** The song position counted from the bar lines (-1 without one), for the bar-long stages. */
double barPpq (const EngineState& e, const SubBlock& sb) noexcept
{
    return sb.ppq >= 0.0 ? std::fmax (0.0, sb.ppq + e.transport.barOffset) : -1.0;
}

/** A one-knob stage the engine computes: its effective amount, in place. Those with a Mix
    parameter (taco, stinger) do not read it: their mix memory stays at 1. */
template <typename Stage>
void oneKnobStage (EngineState& e, SubBlock& sb, const ModuleSlot& slot, Stage& stage) noexcept
{
    stage.process (sb.ch, sb.numCh, sb.n, amountOf (e, slot));
}

/** An echo at its place in the order: its delay from its "Time" choice, at the host's tempo. */
template <typename Echo>
void runEcho (EngineState& e, const ParamCache& p, SubBlock& sb, const ModuleSlot& slot, Echo& echo, ParamPtr time) noexcept
{
    const double beats = kDelayBeats[(size_t) std::clamp ((int) valueOf (time), 0, (int) std::size (kDelayBeats) - 1)];
    const double bpm = e.transport.bpm;
    runModule (e, p, sb, slot, [&] (float* const* ch, int nc, int n, double a) { echo.process (ch, nc, n, a, beats, bpm); });
}

/** The stage switch. It is inlined into one function per stage number (below), where the
    switch on a constant folds to that stage's case alone: the stage loop then calls a function
    as small as its case, not one as large as all of them, whose entry and exit cost every stage. */
[[gnu::always_inline]] inline void stageCase (EngineState& e, const ParamCache& p, int number, SubBlock& sb) noexcept
{
    // A case that only returns leaves the track untouched: its stage is not computed yet.
    switch (number)
    {
        case stage ("volume"): return volumeStage (e, p, sb);

        // Module stages: one module object each, through the module mix (runModule).
        case stage ("stutter"):
        {
            // Held while the ride is on and "stutter" is pressed; it has no amount of its own.
            const bool hold = e.block.effective.has (rack::stutter.bit) && isOn (p.stutter);
            const double loop = e.sampleRate * 60.0 / e.transport.bpm * beatsOf (kStutterBeats, valueOf (p.stutterRate));
            runModule (e, p, sb, rack::stutter, [&] (float* const* ch, int nc, int n, double) {
                e.stutter.process (ch, nc, n, hold, loop, choiceOf (p.stutterShape, 4),
                                   (double) valueOf (p.stutterLength));
            });
            e.mainPage.stutterHolding = e.stutter.isHolding();
            return;
        }
        case stage ("reverse"):
            return runModule (e, p, sb, rack::reverse, [&] (float* const* ch, int nc, int n, double a) {
                e.reverse.process (ch, nc, n, a, beatsOf (kReverseBeats, valueOf (p.reverseRate)), e.transport.bpm,
                                   sb.ppq);
            });
        case stage ("limp"):
            return runModule (e, p, sb, rack::limp, [&] (float* const* ch, int nc, int n, double a) {
                e.limp.process (ch, nc, n, a, beatsOf (kLimpBeats, valueOf (p.limpGrid)), e.transport.bpm, sb.ppq);
            });
        case stage ("mayhem"): return runModule (e, p, sb, rack::mayhem, e.mayhem);
        case stage ("strip"): return runModule (e, p, sb, rack::strip, e.strip);
        case stage ("grit"): return runModule (e, p, sb, rack::grit, e.grit);
        case stage ("sub"):
            return runModule (e, p, sb, rack::sub, [&] (float* const* ch, int nc, int n, double a) {
                e.sub.process (ch, nc, n, a, isOn (p.subOctave) ? 2 : 1);
            });
        case stage ("muscle"): return runModule (e, p, sb, rack::muscle, e.muscle);
        case stage ("press"):
            return runModule (e, p, sb, rack::press, [&] (float* const* ch, int nc, int n, double a) {
                e.press.process (ch, nc, n, a, isOn (p.pressLowPush));
            });
        case stage ("smash"): return runModule (e, p, sb, rack::smash, e.smash);
        case stage ("follow"):
            return runModule (e, p, sb, rack::follower, [&] (float* const* ch, int nc, int n, double a) {
                e.follower.process (ch, nc, n, a, valueOf (p.followDown) > 0.5f);
            });
        case stage ("wobble"):
            return runModule (e, p, sb, rack::wobbler, [&] (float* const* ch, int nc, int n, double a) {
                e.wobbler.process (ch, nc, n, a, beatsOf (kWobbleBeats, valueOf (p.wobbleRate)), e.transport.bpm, sb.ppq);
            });
        case stage ("phaser"):
            return runModule (e, p, sb, rack::phaser, [&] (float* const* ch, int nc, int n, double a) {
                e.phaser.process (ch, nc, n, a, beatsOf (kPhaserBeats, valueOf (p.phaserRate)), e.transport.bpm, sb.ppq);
            });
        case stage ("sweep"):
            return runModule (e, p, sb, rack::sweeper, [&] (float* const* ch, int nc, int n, double a) {
                e.sweeper.process (ch, nc, n, a, beatsOf (kSweepBeats, valueOf (p.sweepRate)), e.transport.bpm, sb.ppq);
            });
        case stage ("magic"): // its send strip (Hp, Lp, Duck) comes with the send modules' strip
            return runModule (e, p, sb, rack::magic, [&] (float* const* ch, int nc, int n, double a) {
                e.magic.process (ch, nc, n, a, e.transport.bpm, sb.ppq);
            });
        case stage ("pump"):
            return runModule (e, p, sb, rack::pump, [&] (float* const* ch, int nc, int n, double a) {
                e.pump.process (ch, nc, n, a, beatsOf (kPumpBeats, valueOf (p.pumpRate)), e.transport.bpm, sb.ppq);
            });
        case stage ("trem"): return tremStage (e, p, sb);
        case stage ("haas"):
            return runModule (e, p, sb, rack::haas, [&] (float* const* ch, int nc, int n, double a) {
                e.haas.process (ch, nc, n, a, valueOf (p.haasLeft) > 0.5f);
            });
        case stage ("sputnik"):
            return runModule (e, p, sb, rack::sputnik, [&] (float* const* ch, int nc, int n, double a) {
                e.sputnik.process (ch, nc, n, a, beatsOf (kSputnikBeats, valueOf (p.sputnikRate)), e.transport.bpm, sb.ppq);
            });
        case stage ("spy"): return runModule (e, p, sb, rack::spy, e.spy);
        case stage ("phoner"): return runModule (e, p, sb, rack::phoner, e.phoner);
        case stage ("cassette"): return runModule (e, p, sb, rack::cassette, e.cassette);
        case stage ("vhs"): return runModule (e, p, sb, rack::vhs, e.vhs);
        case stage ("lokey"): return runModule (e, p, sb, rack::lokey, e.lokey);
        case stage ("granary"):
            return runModule (e, p, sb, rack::granary, [&] (float* const* ch, int nc, int n, double a) {
                e.granary.process (ch, nc, n, a, valueOf (p.granaryFreeze) > 0.5f);
            });
        case stage ("locust"): return runModule (e, p, sb, rack::locust, e.locust);
        case stage ("rain"): return runModule (e, p, sb, rack::rain, e.rain);
        case stage ("bongo"): return runModule (e, p, sb, rack::bongo, e.bongo);
        case stage ("diamonds"): return runModule (e, p, sb, rack::diamonds, e.diamonds);
        case stage ("chorus"): return runModule (e, p, sb, rack::chorus, e.chorus);
        case stage ("slap"): return runModule (e, p, sb, rack::slap, [&] (float* const* ch, int nc, int n, double a) {
                e.slap.process (ch, nc, n, a, (int) valueOf (p.slapTime));
            });
        case stage ("air"): return runModule (e, p, sb, rack::air, e.air);
        case stage ("longhouse"): return runModule (e, p, sb, rack::longhouse, e.longhouse);
        case stage ("warehouse"): return runModule (e, p, sb, rack::warehouse, e.warehouse);
        case stage ("moon"): return runModule (e, p, sb, rack::moon, e.moon);
        case stage ("wet"): return runModule (e, p, sb, rack::wet, e.wet);
        case stage ("clip"):
            return runModule (e, p, sb, rack::clip, [&] (float* const* ch, int nc, int n, double a) {
                e.clip.process (ch, nc, n, a, isOn (p.clipHard));
            });
        case stage ("loud"): return runModule (e, p, sb, rack::loud, e.loud);
        case stage ("wonderland"): return runModule (e, p, sb, rack::wonderland, e.wonderland);
        case stage ("parrot"): return runModule (e, p, sb, rack::parrot, [&] (float* const* ch, int nc, int n, double a) {
                e.parrot.process (ch, nc, n, a, e.transport.bpm);
            });
        case stage ("smoke"): return runModule (e, p, sb, rack::smoke, e.smoke);
        case stage ("spring"): return runModule (e, p, sb, rack::spring, e.spring);
        case stage ("tapeecho"): return runEcho (e, p, sb, rack::tapeEcho, e.tapeEcho, p.tapeechoTime);
        case stage ("stereodelay"): return runEcho (e, p, sb, rack::stereoDelay, e.stereoDelay, p.stereodelayTime);
        case stage ("pandelay"): return runEcho (e, p, sb, rack::panDelay, e.panDelay, p.pandelayTime);
        case stage ("pingpong"): return runEcho (e, p, sb, rack::pingPong, e.pingPong, p.pingpongTime);
        case stage ("dub"): return runEcho (e, p, sb, rack::dub, e.dub, p.dubTime);
        case stage ("polite"): return runEcho (e, p, sb, rack::polite, e.polite, p.politeTime);
        case stage ("revecho"): return runEcho (e, p, sb, rack::revEcho, e.revEcho, p.revechoTime);
        case stage ("analog"): return runEcho (e, p, sb, rack::analog, e.analog, p.analogTime);
        case stage ("rhythm"): return runEcho (e, p, sb, rack::rhythm, e.rhythm, p.rhythmTime);

        // The pitch and voice engines, one stage for all six keys.
        case stage ("bend"): return pitchStage (e, p, sb); // and twin cute fifth hardtune third

        // Rides with controls of their own.
        case stage ("drive"): return e.drive.process (sb.ch, sb.numCh, sb.n, e.block.drive);
        case stage ("filter"): return filterStage (e, p, sb);
        case stage ("pan"): return e.panWidth.process (sb.ch, sb.numCh, sb.n, e.block.panWidth); // and width
        case stage ("djkill"):
            return e.djKill.process (sb.ch, sb.numCh, sb.n, valueOf (p.killLow), valueOf (p.killMid), valueOf (p.killHigh),
                                     e.block.effective.has (rack::djKill.bit));

        // Tone, character and dynamics stages the engine computes.
        // They keep their Mix memory at 1 and read no Mix parameter.
        case stage ("smack"): return e.smack.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::smack));
        case stage ("fat"): return e.fat.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::fat));
        case stage ("bright"): return e.bright.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::bright));
        case stage ("sexy"): return e.sexy.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::sexy));
        case stage ("sunshine"): return e.sunshine.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::sunshine));
        case stage ("deess"): return e.deess.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::deess));
        case stage ("tame"): return e.tame.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::tame));
        case stage ("muffle"): return e.muffle.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::muffle));
        case stage ("candy"): // with the second chorus over it, unless candy rests
        {
            const double a = amountOf (e, rack::candy);
            const bool resting = e.candy.rests (a);
            e.candy.process (sb.ch, sb.numCh, sb.n, a);
            if (! resting)
                e.candyChorus.process (sb.ch, sb.numCh, sb.n, 0.6 * a);
            return;
        }
        case stage ("closer"): return e.closer.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::closer));
        case stage ("comb"):
            return e.comb.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::comb), choiceOf (p.combNote, 12));

        // Further one-knob stages the engine computes.
        case stage ("taco"): return oneKnobStage (e, sb, rack::taco, e.taco);
        case stage ("stinger"): return oneKnobStage (e, sb, rack::stinger, e.stinger);
        case stage ("expander"): return oneKnobStage (e, sb, rack::expander, e.expander);
        case stage ("ace"): return oneKnobStage (e, sb, rack::ace, e.ace);
        case stage ("wawayee"): return oneKnobStage (e, sb, rack::wawayee, e.wawayee);
        case stage ("phonebass"): return oneKnobStage (e, sb, rack::phoneBass, e.phoneBass);
        case stage ("far"): return oneKnobStage (e, sb, rack::far, e.far);
        case stage ("lift"): return oneKnobStage (e, sb, rack::lift, e.lift);
        case stage ("night"): return oneKnobStage (e, sb, rack::night, e.night);
        case stage ("lustrous"): return oneKnobStage (e, sb, rack::lustrous, e.lustrous);
        case stage ("unimaginable"): return oneKnobStage (e, sb, rack::unimaginable, e.unimaginable);
        case stage ("compu"): return oneKnobStage (e, sb, rack::compu, e.compu);
        case stage ("acacia"): return oneKnobStage (e, sb, rack::acacia, e.acacia);
        case stage ("posse"): return oneKnobStage (e, sb, rack::posse, e.posse);
        case stage ("deharsh"): return oneKnobStage (e, sb, rack::deHarsh, e.deHarsh);

        // Stages that follow the side chain's key or shape the drop.
        case stage ("hatduck"): return runSongStage (e, sb, rack::hatDuck, e.hatDuck);
        case stage ("basslock"):
            // The finder listens to the track as it reaches the lock, before the lock's delay.
            e.bassLock.listen (sb.ch, sb.numCh, songContext (e, sb, false).key, sb.n);
            return runSongStage (e, sb, rack::bassLock, e.bassLock,
                                 e.block.effective.has (rack::bassLock.bit) && valueOf (p.basslockFlip) > 0.5f);
        case stage ("predrop"): return runSongStage (e, sb, rack::preDrop, e.preDrop);
        case stage ("roomgate"): return runSongStage (e, sb, rack::roomGate, e.roomGate);
        case stage ("lowroom"): return runSongStage (e, sb, rack::lowRoom, e.lowRoom);
        case stage ("openup"): return runSongStage (e, sb, rack::openUp, e.openUp);
        case stage ("makeroom"):
            return e.makeRoom.process (sb.ch, sb.numCh, sb.n, (double) e.block.amounts[(size_t) kMakeRoomKnob],
                                       e.block.rides.has (kMakeRoomBit), songContext (e, sb, valueOf (p.makeroomMid) > 0.5f));

        // Time and rhythm stages.
        case stage ("autopan"): // the beats of "autopanRate" (1/4 to 2 bars) are the filter modulation's from 1/4 on
            return e.autopan.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::autopan),
                                      beatsOf (kModBeats, valueOf (p.autopanRate) + 2.0f), e.transport.bpm, sb.ppq);
        case stage ("slider"): return e.slider.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::slider));
        case stage ("escalator"):
            return e.escalator.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::escalator),
                                        valueOf (p.escalatorDown) > 0.5f, e.transport.barQuarters, e.transport.bpm,
                                        barPpq (e, sb));
        case stage ("wild"):
            return e.runningWild.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::runningWild), e.transport.bpm,
                                          sb.ppq);
        case stage ("swinger"):
            return e.swinger.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::swinger),
                                      beatsOf (kTimeGridBeats, valueOf (p.swingGrid)), e.transport.bpm, sb.ppq);
        case stage ("tapestop"): return e.tapeStop.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::tapeStop));
        case stage ("chopper"):
            return e.chopper.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::chopper), choiceOf (p.chopPattern, 5),
                                      e.transport.bpm, sb.ppq);
        case stage ("riser"):
            return e.riser.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::riser), e.transport.barQuarters,
                                    e.transport.bpm, barPpq (e, sb));
        case stage ("bloom"): return bloomStage (e, p, sb);
        case stage ("timemachine"):
            return e.timeMachine.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::timeMachine),
                                          beatsOf (kTimeGridBeats, valueOf (p.timeGrid)), e.transport.bpm, sb.ppq);
        case stage ("insideout"):
            return e.insideOut.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::insideOut),
                                        valueOf (p.insideFlip) > 0.5f, valueOf (p.insideDist));
        case stage ("backwards"):
            return e.backwards.process (sb.ch, sb.numCh, sb.n, amountOf (e, rack::backwards),
                                        beatsOf (kBackBeats, valueOf (p.backGrid)), valueOf (p.backDark) > 0.5f,
                                        e.transport.bpm, sb.ppq);

        // The talkbox.
        case stage ("talkbox"): return talkboxStage (e, sb);

        // Arrangement stages.
        case stage ("highlight"): return runSongStage (e, sb, rack::highlight, e.highlight);
        case stage ("sectionlift"): return runSongStage (e, sb, rack::sectionLift, e.sectionLift, valueOf (p.sectionBars) > 0.5f);
        case stage ("tuck"): return runSongStage (e, sb, rack::tuck, e.tuck);
        case stage ("contrast"): return runSongStage (e, sb, rack::contrast, e.contrast);
        case stage ("steadylead"): return runSongStage (e, sb, rack::steadyLead, e.steadyLead);
        case stage ("arcs"): return runSongStage (e, sb, rack::arcs, e.arcs);
        case stage ("choruslift"): return runSongStage (e, sb, rack::chorusLift, e.chorusLift, valueOf (p.chorusBars) > 0.5f);
        default: return;
    }
}

template <int Number>
void runStageNumber (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    stageCase (e, p, Number, sb);
}

using StageCall = void (*) (EngineState&, const ParamCache&, SubBlock&) noexcept;

template <size_t... Number>
constexpr std::array<StageCall, sizeof...(Number)> stageCalls (std::index_sequence<Number...>) noexcept
{
    return { &runStageNumber<(int) Number>... };
}

constexpr auto kStageCalls = stageCalls (std::make_index_sequence<(size_t) kNumStages> {});
} // namespace

void runStage (EngineState& e, const ParamCache& p, int number, SubBlock& sb) noexcept
{
    if (number >= 0 && number < kNumStages)
        kStageCalls[(size_t) number](e, p, sb);
}

void runModuleThroughMix (EngineState& e, const ParamCache& p, SubBlock& sb, const ModuleSlot& slot, ModuleProcess process) noexcept
{
    const bool effective = slot.bit >= 0 && e.block.effective.has (slot.bit);
    const double amount = slot.knob >= 0 ? (double) e.block.amounts[(size_t) slot.knob] : 0.0;

    MixSlot mix;
    if (slot.mix >= 0)
        mix = { valueOf (p.mixParams[(size_t) slot.mix]), &e.prevMix[(size_t) slot.mix],
                &e.mixUnchanged[(size_t) slot.mix] };

    // A send module runs inside its send strip, and a space also through the drop's curves;
    // with every send at 0 and the drop open both leave the module's output as it is.
    auto send = [&] (float* const* ch, int nc, int n, double a)
    {
        auto module = [&] (float* const* c, int k, int m)
        {
            if (slot.space)
                e.drop.around (c, k, m, [&] (float* const* c2, int k2, int m2) { process (c2, k2, m2, a); });
            else
                process (c, k, m, a);
        };
        if (slot.strip < 0)
            return module (ch, nc, n);
        const auto& sends = p.stripParams[(size_t) slot.strip];
        e.strips[(size_t) slot.strip].process (ch, nc, n, valueOf (sends.hp), valueOf (sends.lp), valueOf (sends.duck),
                                               e.stripScratch(), module);
    };

    runModuleStage (sb.ch, sb.numCh, sb.n, effective, amount, mix, e.mixScratch(),
                    slot.space ? e.block.spaceEnd : SpaceEnd {}, send);
}

void filterStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    // The tempo modulation first (made only while it moves), then the low-pass and the
    // high-pass on the same channels through the module mix of "filterMix". Off, both still run
    // at position 0 and glide open.
    const bool on = e.block.effective.has (rack::lowSweep.bit);
    const double depth = on ? 2.0 * std::clamp ((double) valueOf (p.filterMod), 0.0, 1.0) : 0.0;
    const int shape = std::clamp ((int) valueOf (p.filterModShape), 0, 3);
    const float* mod = e.filterModulation.make (sb.n, depth, beatsOf (kModBeats, valueOf (p.filterModRate)), shape,
                                                e.transport.bpm, sb.ppq);
    e.mainPage.filterModFresh = mod != nullptr && sb.n > 0;
    e.mainPage.filterMod = e.mainPage.filterModFresh ? mod[sb.n - 1] : 0.0f;

    runModule (e, p, sb, rack::lowSweep, [&] (float* const* ch, int nc, int n, double) {
        e.lowSweep.process (ch, nc, n, mod);
        e.highSweep.process (ch, nc, n, mod);
    });
}

void tremStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    // The tremolo has a control of its own ("trem") rather than a one-knob amount.
    const double amount = e.block.effective.has (rack::tremolo.bit) ? std::clamp ((double) valueOf (p.trem), 0.0, 1.0) : 0.0;
    const double beats = beatsOf (kModBeats, valueOf (p.tremRate));
    const int shape = (int) valueOf (p.tremShape);
    const bool stereo = valueOf (p.tremStereo) > 0.5f;
    runModule (e, p, sb, rack::tremolo, [&] (float* const* ch, int nc, int n, double) {
        e.tremolo.process (nc > 0 ? ch[0] : nullptr, nc > 1 ? ch[1] : nullptr, n, amount, beats, e.transport.bpm, sb.ppq,
                           shape, stereo);
    });
    e.mainPage.tremGain = (float) e.tremolo.lastGain();
}

void volumeStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    static constexpr int kVolumeBit = rideBit ("volume");
    const bool volume = e.block.effective.has (kVolumeBit);

    e.rider.process (sb.ch, sb.numCh, sb.n, sb.bloomCopy ? e.bloomCopy.data() : nullptr);
    e.backDark.process (sb.ch, sb.numCh, sb.n, (float) e.rider.rideSmoothDb, volume && valueOf (p.backDark) > 0.5f);
}
} // namespace vt
