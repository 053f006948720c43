#pragma once

#include "ParamCache.h"
#include "engine/EngineState.h"

namespace vt
{
/** Runs stage number `stage` of the order on one sub-block, in place. Every stage number has its
    own case; a stage that is not computed yet leaves the track as it is. */
void runStage (EngineState&, const ParamCache&, int stage, SubBlock&) noexcept;

/** The module case of the stage loop: runs one module object at its place in the order with its
    effective amount, blended by its Mix parameter (and the "Space" fader for the spaces). A
    module whose ride is not effective still runs, at amount 0, so its tail can ring out. Use:
        case 45: return runModule (e, p, sb, moduleSlot ("chorus"),
                                   [&] (float* const* ch, int nc, int n, double a) { e.chorus.process (ch, nc, n, a); });
*/
void runModule (EngineState&, const ParamCache&, SubBlock&, const ModuleSlot&, ModuleProcess) noexcept;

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
void repairSteps (EngineState&, SubBlock&) noexcept;
} // namespace vt
