// The stage switch: what each stage number of the order does to a sub-block.

#include "engine/Stages.h"

namespace vt
{
namespace
{
constexpr int kMakeRoomBit = rideBit ("makeroom");
} // namespace

void runStage (EngineState& e, const ParamCache& p, int stage, SubBlock& sb) noexcept
{
    // A case that only returns leaves the track untouched: its stage is not computed yet.
    switch (stage)
    {
        case 0: return volumeStage (e, p, sb); // volume

        // Module stages: one module object each, through the module mix (runModule).
        case 1: return; // stutter (vt::Stutter)
        case 2: return; // reverse (vt::Reverser)
        case 3: return; // limp (vt::Limper)
        case 6: return; // mayhem (vt::Mayhem)
        case 7: return; // strip (vt::Stripper)
        case 10: return; // grit (vt::Grit)
        case 12: return; // sub (vt::Sub)
        case 18: return; // muscle (vt::Muscle)
        case 20: return; // press (vt::Press)
        case 21: return; // smash (vt::Smasher)
        case 23: return; // follow (vt::Follower)
        case 24: return; // wobble (vt::Wobbler)
        case 25: return; // phaser (vt::Phaser)
        case 26: return; // sweep (vt::Sweeper)
        case 27: return; // magic (vt::Magic)
        case 28: return; // pump (vt::Pump)
        case 29: return; // trem (vt::Tremolo)
        case 30: return; // haas (vt::Haas)
        case 32: return; // sputnik (vt::Sputnik)
        case 34: return; // spy (vt::Spy)
        case 35: return; // phoner (vt::Phoner)
        case 36: return; // cassette (vt::Cassette)
        case 37: return; // vhs (vt::VHS)
        case 38: return; // lokey (vt::Lokey)
        case 39: return; // granary (vt::Granary)
        case 40: return; // locust (vt::Locust)
        case 41: return; // rain (vt::Rainmaker)
        case 42: return; // bongo (vt::Bongo)
        case 43: return; // diamonds (vt::Diamonds)
        case 45: return; // chorus (vt::Chorus)
        case 46: return; // slap (vt::Slapper)
        case 47: return; // air (vt::FreshAir)
        case 48: return; // longhouse (vt::Longhouse)
        case 49: return; // warehouse (vt::Warehouse)
        case 50: return; // moon (vt::Moon)
        case 51: return; // wet (vt::Wet)
        case 52: return; // clip (vt::Clipper)
        case 53: return; // loud (vt::Loud)
        case 59: return; // wonderland (vt::Wonderland)
        case 60: return; // parrot (vt::Parrot)
        case 61: return; // smoke (vt::Smoke)
        case 75: return; // spring (vt::Spring)
        case 77: return; // tapeecho (vt::Echo)
        case 78: return; // stereodelay (vt::Echo)
        case 79: return; // pandelay (vt::Echo)
        case 80: return; // pingpong (vt::Echo)
        case 81: return; // dub (vt::Echo)
        case 82: return; // polite (vt::Echo)
        case 83: return; // revecho (vt::Echo)
        case 84: return; // analog (vt::Echo)
        case 85: return; // rhythm (vt::Echo)

        // The pitch and voice engines, one stage for all six keys.
        // So far only the delay that aligns the track with the stretchers' latency.
        case 4: return pitchStage (e, p, sb); // bend twin cute fifth hardtune third

        // Rides with controls of their own.
        case 5: return; // drive
        case 22: return; // filter
        case 31: return; // pan width
        case 87: return; // djkill

        // Tone, character and dynamics stages the engine computes.
        case 11: return; // smack
        case 13: return; // fat
        case 14: return; // bright
        case 15: return; // sexy
        case 16: return; // sunshine
        case 17: return; // deess
        case 19: return; // tame
        case 33: return; // muffle
        case 44: return; // candy
        case 54: return; // closer
        case 55: return; // comb

        // Further one-knob stages the engine computes.
        case 8: return; // taco
        case 9: return; // stinger
        case 56: return; // expander
        case 58: return; // ace
        case 62: return; // wawayee
        case 64: return; // phonebass
        case 65: return; // far
        case 66: return; // lift
        case 68: return; // night
        case 69: return; // lustrous
        case 70: return; // unimaginable
        case 71: return; // compu
        case 72: return; // acacia
        case 74: return; // posse
        case 96: return; // deharsh

        // Stages that follow the side chain's key or shape the drop.
        case 94: return; // hatduck
        case 95: return; // basslock
        case 98: return; // predrop
        case 106: return; // roomgate
        case 107: return; // lowroom
        case 108: return; // openup
        case 109: // makeroom: so far only its look-ahead delay
            return e.makeRoom.process (sb.ch, sb.numCh, sb.n, e.block.rides.has (kMakeRoomBit));

        // Time and rhythm stages.
        case 57: return; // autopan
        case 63: return; // slider
        case 67: return; // escalator
        case 73: return; // wild
        case 76: return; // swinger
        case 86: return; // tapestop
        case 88: return; // chopper
        case 89: return; // riser
        case 91: return; // bloom
        case 92: return; // timemachine
        case 93: return; // insideout
        case 97: return; // backwards

        // The talkbox.
        case 90: return talkboxStage (e, sb); // talkbox

        // Arrangement stages.
        case 99: return; // highlight
        case 100: return; // sectionlift
        case 101: return; // tuck
        case 102: return; // contrast
        case 103: return; // steadylead
        case 104: return; // arcs
        case 105: return; // choruslift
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
