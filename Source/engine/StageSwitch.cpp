// The stage switch: what each stage of the order does to a sub-block. Its cases are named by
// the order key (`case stage ("chorus"):`), so an unknown key or a stage given twice does not
// compile.

#include "engine/Stages.h"

namespace vt
{
namespace
{
constexpr int kMakeRoomBit = rideBit ("makeroom");
constexpr int kMakeRoomKnob = knobOf ("makeroom");
} // namespace

void runStage (EngineState& e, const ParamCache& p, int number, SubBlock& sb) noexcept
{
    // A case that only returns leaves the track untouched: its stage is not computed yet.
    switch (number)
    {
        case stage ("volume"): return volumeStage (e, p, sb);

        // Module stages: one module object each, through the module mix (runModule).
        case stage ("stutter"): return; // vt::Stutter
        case stage ("reverse"): return; // vt::Reverser
        case stage ("limp"): return; // vt::Limper
        case stage ("mayhem"): return; // vt::Mayhem
        case stage ("strip"): return; // vt::Stripper
        case stage ("grit"): return; // vt::Grit
        case stage ("sub"): return; // vt::Sub
        case stage ("muscle"): return; // vt::Muscle
        case stage ("press"): return; // vt::Press
        case stage ("smash"): return; // vt::Smasher
        case stage ("follow"): return; // vt::Follower
        case stage ("wobble"): return; // vt::Wobbler
        case stage ("phaser"): return; // vt::Phaser
        case stage ("sweep"): return; // vt::Sweeper
        case stage ("magic"): return; // vt::Magic
        case stage ("pump"): return; // vt::Pump
        case stage ("trem"): return; // vt::Tremolo
        case stage ("haas"): return; // vt::Haas
        case stage ("sputnik"): return; // vt::Sputnik
        case stage ("spy"): return; // vt::Spy
        case stage ("phoner"): return; // vt::Phoner
        case stage ("cassette"): return; // vt::Cassette
        case stage ("vhs"): return; // vt::VHS
        case stage ("lokey"): return; // vt::Lokey
        case stage ("granary"): return; // vt::Granary
        case stage ("locust"): return; // vt::Locust
        case stage ("rain"): return; // vt::Rainmaker
        case stage ("bongo"): return; // vt::Bongo
        case stage ("diamonds"): return; // vt::Diamonds
        case stage ("chorus"): return; // vt::Chorus
        case stage ("slap"): return; // vt::Slapper
        case stage ("air"): return; // vt::FreshAir
        case stage ("longhouse"): return; // vt::Longhouse
        case stage ("warehouse"): return; // vt::Warehouse
        case stage ("moon"): return; // vt::Moon
        case stage ("wet"): return; // vt::Wet
        case stage ("clip"): return; // vt::Clipper
        case stage ("loud"): return; // vt::Loud
        case stage ("wonderland"): return; // vt::Wonderland
        case stage ("parrot"): return; // vt::Parrot
        case stage ("smoke"): return; // vt::Smoke
        case stage ("spring"): return; // vt::Spring
        case stage ("tapeecho"): return; // vt::Echo
        case stage ("stereodelay"): return; // vt::Echo
        case stage ("pandelay"): return; // vt::Echo
        case stage ("pingpong"): return; // vt::Echo
        case stage ("dub"): return; // vt::Echo
        case stage ("polite"): return; // vt::Echo
        case stage ("revecho"): return; // vt::Echo
        case stage ("analog"): return; // vt::Echo
        case stage ("rhythm"): return; // vt::Echo

        // The pitch and voice engines, one stage for all six keys.
        case stage ("bend"): return pitchStage (e, p, sb); // and twin cute fifth hardtune third

        // Rides with controls of their own.
        case stage ("drive"): return;
        case stage ("filter"): return;
        case stage ("pan"): return; // and width
        case stage ("djkill"): return;

        // Tone, character and dynamics stages the engine computes.
        case stage ("smack"): return;
        case stage ("fat"): return;
        case stage ("bright"): return;
        case stage ("sexy"): return;
        case stage ("sunshine"): return;
        case stage ("deess"): return;
        case stage ("tame"): return;
        case stage ("muffle"): return;
        case stage ("candy"): return;
        case stage ("closer"): return;
        case stage ("comb"): return;

        // Further one-knob stages the engine computes.
        case stage ("taco"): return;
        case stage ("stinger"): return;
        case stage ("expander"): return;
        case stage ("ace"): return;
        case stage ("wawayee"): return;
        case stage ("phonebass"): return;
        case stage ("far"): return;
        case stage ("lift"): return;
        case stage ("night"): return;
        case stage ("lustrous"): return;
        case stage ("unimaginable"): return;
        case stage ("compu"): return;
        case stage ("acacia"): return;
        case stage ("posse"): return;
        case stage ("deharsh"): return;

        // Stages that follow the side chain's key or shape the drop.
        case stage ("hatduck"): return;
        case stage ("basslock"): return;
        case stage ("predrop"): return;
        case stage ("roomgate"): return;
        case stage ("lowroom"): return;
        case stage ("openup"): return;
        case stage ("makeroom"): // so far only its look-ahead delay
            return e.makeRoom.process (sb.ch, sb.numCh, sb.n, (double) e.block.amounts[(size_t) kMakeRoomKnob],
                                       e.block.rides.has (kMakeRoomBit));

        // Time and rhythm stages.
        case stage ("autopan"): return;
        case stage ("slider"): return;
        case stage ("escalator"): return;
        case stage ("wild"): return;
        case stage ("swinger"): return;
        case stage ("tapestop"): return;
        case stage ("chopper"): return;
        case stage ("riser"): return;
        case stage ("bloom"): return;
        case stage ("timemachine"): return;
        case stage ("insideout"): return;
        case stage ("backwards"): return;

        // The talkbox.
        case stage ("talkbox"): return talkboxStage (e, sb);

        // Arrangement stages.
        case stage ("highlight"): return;
        case stage ("sectionlift"): return;
        case stage ("tuck"): return;
        case stage ("contrast"): return;
        case stage ("steadylead"): return;
        case stage ("arcs"): return;
        case stage ("choruslift"): return;
        default: return;
    }
}

void runModule (EngineState& e, const ParamCache& p, SubBlock& sb, const ModuleSlot& slot, ModuleProcess process) noexcept
{
    const bool effective = slot.bit >= 0 && e.block.effective.has (slot.bit);
    const double amount = slot.knob >= 0 ? (double) e.block.amounts[(size_t) slot.knob] : 0.0;

    MixSlot mix;
    if (slot.mix >= 0)
        mix = { valueOf (p.mixParams[(size_t) slot.mix]), &e.prevMix[(size_t) slot.mix] };

    runModuleStage (sb.ch, sb.numCh, sb.n, effective, amount, mix, e.mixScratch(),
                    slot.space ? e.block.spaceRamp : GainRamp {}, process);
}

void volumeStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    static constexpr int kVolumeBit = rideBit ("volume");
    const bool volume = e.block.effective.has (kVolumeBit);

    e.rider.process (sb.ch, sb.numCh, sb.n, sb.bloomCopy ? e.bloomCopy.data() : nullptr);
    e.backDark.process (sb.ch, sb.numCh, sb.n, (float) e.rider.rideSmoothDb, volume && valueOf (p.backDark) > 0.5f);
}
} // namespace vt
