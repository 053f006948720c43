#pragma once

#include "core/ParamCache.h"
#include "engine/EngineState.h"

#include <type_traits>

namespace vt
{
/** The song context of a sub-block for the song-following stages: the block's transport and
    section, the sub-block's position and (in the plain build, with a side chain) its key. */
inline SongContext songContext (const EngineState& e, const SubBlock& sb, bool option) noexcept
{
    SongContext c = e.block.song;
    c.ppq = sb.ppq;
    c.key = e.block.keyAvailable ? e.keyBuffer.data() + sb.start : nullptr;
    c.option = option;
    return c;
}

/** Runs stage `number` of the order on one sub-block, in place. Every stage has its own case;
    a stage that is not computed yet leaves the track as it is. */
void runStage (EngineState&, const ParamCache&, int number, SubBlock&) noexcept;

/** The module mix around one module object (runModule's general path): its effective amount,
    blended by its Mix parameter (and the "Space" fader for the spaces), inside its send strip
    and, for a space, the drop's curves. */
void runModuleThroughMix (EngineState&, const ParamCache&, SubBlock&, const ModuleSlot&, ModuleProcess) noexcept;

/** Whether a module whose ride is not effective would meet nothing on its way through the mix:
    every send of its strip at 0 and, for a space, no drop curves and the space end at unity. The
    mix path then only calls it at amount 0, directly on the channels. */
[[gnu::always_inline]] inline bool passesMixAtRest (const EngineState& e, const ParamCache& p, const ModuleSlot& slot) noexcept
{
    if (slot.bit >= 0 && e.block.effective.has (slot.bit))
        return false;
    if (slot.mix >= 0 && e.prevMix[(size_t) slot.mix] < 0.999f) // it fades out at its mix
        return false;
    if (slot.strip >= 0)
    {
        const auto& sends = p.stripParams[(size_t) slot.strip];
        if (! e.strips[(size_t) slot.strip].rests (valueOf (sends.hp), valueOf (sends.lp), valueOf (sends.duck)))
            return false;
    }
    return ! slot.space || (! e.drop.curvesInUse && e.block.spaceEnd.unity());
}

/** The module case of the stage loop: runs one module object at its place in the order with its
    effective amount, blended by its Mix parameter (and the "Space" fader for the spaces). A
    module whose ride is not effective still runs, at amount 0, so its tail can ring out; with
    nothing of the mix in its way it is called straight from here (its mix memory returns to
    1), as the mix path would call it, without the path's cost. Use:
        case stage ("chorus"): return runModule (e, p, sb, rack::chorus, e.chorus);
    and for a module with arguments of its own:
        case stage ("tapeecho"): return runModule (e, p, sb, rack::tapeEcho,
            [&] (float* const* ch, int nc, int n, double a) { e.tapeEcho.process (ch, nc, n, a, beats, bpm, ppq); });
*/
template <typename Process, typename = std::enable_if_t<std::is_invocable_v<Process&, float* const*, int, int, double>>>
void runModule (EngineState& e, const ParamCache& p, SubBlock& sb, const ModuleSlot& slot, Process&& process) noexcept
{
    if (passesMixAtRest (e, p, slot))
    {
        if (slot.mix >= 0)
            e.prevMix[(size_t) slot.mix] = 1.0f;
        process (sb.ch, sb.numCh, sb.n, 0.0);
        return;
    }
    runModuleThroughMix (e, p, sb, slot, ModuleProcess (process));
}

/** runModule for a module whose process takes no arguments of its own. */
template <typename Module>
auto runModule (EngineState& e, const ParamCache& p, SubBlock& sb, const ModuleSlot& slot, Module& module) noexcept
    -> decltype (module.process (sb.ch, 0, 0, 0.0))
{
    runModule (e, p, sb, slot, [&module] (float* const* ch, int nc, int n, double a) { module.process (ch, nc, n, a); });
}

/** The filter stage: the tempo modulation and the two sweep filters. */
void filterStage (EngineState&, const ParamCache&, SubBlock&) noexcept;

/** The tremolo stage, with the "trem" control as its amount. */
void tremStage (EngineState&, const ParamCache&, SubBlock&) noexcept;

/** The bloom stage ("3D Vocal"): a close plate that opens on the track's big notes. */
void bloomStage (EngineState&, const ParamCache&, SubBlock&) noexcept;

/** The volume stage: the rider, then the back-darkening shelf. */
void volumeStage (EngineState&, const ParamCache&, SubBlock&) noexcept;

/** The pitch stage's work once per block, before the sub-blocks: the bend target and the
    engines' resets. */
void pitchBlockStart (EngineState&, const ParamCache&) noexcept;

/** The pitch stage (stage 4): the bend engine and the voice engines. */
void pitchStage (EngineState&, const ParamCache&, SubBlock&) noexcept;

/** The talkbox (stage 90). */
void talkboxStage (EngineState&, SubBlock&) noexcept;

/** The repair steps (declick, dehum, clean, deroom), in place, after the analysis feeds and
    before the stage loop of every sub-block. */
void repairSteps (EngineState&, const ParamCache&, SubBlock&) noexcept;

/** The drop flow, once per sub-block after the repair steps: the predrop ride's trigger moves
    the curves the spaces are sent and returned through, and a landed drop prepares the
    effective spaces afresh (on the render thread: their preparation at an unchanged rate
    allocates nothing). */
void dropFlow (EngineState&, const ParamCache&, const SubBlock&) noexcept;

/** The spaces a landed drop prepares afresh when their ride is effective. */
inline constexpr std::array<const char*, 22> kDropLandingKeys {
    "wet", "longhouse", "warehouse", "moon", "bloom", "air", "rain", "granary", "magic", "slap", "diamonds",
    "locust", "spring", "tapeecho", "stereodelay", "pandelay", "pingpong", "dub", "polite", "revecho", "analog",
    "rhythm"
};
} // namespace vt
