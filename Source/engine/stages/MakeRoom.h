#pragma once

#include "modules/DelayLine.h"

#include <cmath>

namespace vt
{
/** The make-room stage: ducks the track under its key with a look-ahead, so a duck is under way
    before the sound that causes it arrives. The track is delayed by the look-ahead for as long as
    "makeroom" is in the ride set as stored, whatever a solo leaves in effect, because the
    reported latency counts it under that same condition; soloed away it is a plain delay. */
class MakeRoom
{
public:
    /** 5 ms, rounded half away from zero. */
    static int lookAheadFor (double sampleRate) noexcept { return (int) std::lround (0.005 * sampleRate); }

    /** Allocates; call from preparation. */
    void prepare (double sampleRate, int /*maxBlock*/)
    {
        delay.prepare (lookAheadFor (sampleRate));
        running = false;
    }

    int lookAhead() const noexcept { return delay.delay(); }

    /** The delay it puts on the track while in the set: the look-ahead. */
    int latency() const noexcept { return lookAhead(); }

    /** In place on numCh (at most 2) channels of n samples. amount: the effective "makeroom"
        amount, the depth of the duck. inSet: "makeroom" is in the ride set as stored. The delay
        starts from silence each time the ride comes into the set, so no sound from an earlier
        spell comes back. */
    void process (float* const* ch, int numCh, int n, double /*amount*/, bool inSet) noexcept
    {
        if (! inSet)
        {
            running = false;
            return;
        }

        if (! running)
        {
            delay.clear();
            running = true;
        }

        // The ducking goes here: its gain follows the key as it arrives and is applied to the
        // delayed track.
        delay.process (ch, numCh, n);
    }

private:
    DelayLine delay;
    bool running = false;
};
} // namespace vt
