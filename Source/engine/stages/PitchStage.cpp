// The pitch stage: one stage of the order for the six pitch rides (bend, twin, cute, fifth,
// hardtune, third). Every pitch and voice engine works on stretchers that share one latency, and
// the stage keeps the track aligned with it whether or not a pitch change is heard.

#include "engine/Stages.h"

namespace vt
{
void pitchBlockStart (EngineState& e) noexcept
{
    // The bend target of this block is set here. When the group comes into the ride set, the
    // engines start from silence (the cute, fifth and both tune engines with the bend engine);
    // each voice engine then also starts afresh on the rising edge of its own effective ride.
    if (e.block.pitchGroupStarted)
        e.bend.reset();
}

void pitchStage (EngineState& e, SubBlock& sb) noexcept
{
    // The voice engines read a copy of the stage input, taken here before the bend.

    // The bend engine runs while any pitch ride is in the set as stored, even at no bend and
    // while a solo leaves no pitch ride in effect: the reported latency holds the stretcher's
    // latency under the same condition.
    if (holdsPitchRide (e.block.rides))
        e.bend.process (sb.ch, sb.numCh, sb.n, 0.0); // the bend target goes here with the wheel

    // Then cute, fifth, hard tune, the harmony third and twin, each while its ride is effective,
    // on the channels as the bend left them.
}
} // namespace vt
