#pragma once

// The frame every one-knob stage the engine computes itself shares: a 20 ms activity smoother,
// a bypass once the amount is off and the smoother has reached 0, and coefficients recomputed
// only when the amount moved (or, for a stage whose sound glides with its amount, every 16
// samples while it glides).

#include "modules/Blocks.h"

#include <cmath>

namespace vt
{
struct StageFrame
{
    double sampleRate = 48000.0;
    double last = -1.0; // the amount the coefficients were computed for
    double held = 0.0;  // the last amount above 0
    double s = 0.0;
    double c = 0.0;
    bool dirty = false;
    AmountGlide glide; // the amount the sound takes where it moves with the amount (glideSound)
    GlideKey glideKey; // when coefficients made from it are due (soundCoefsDue)

    void prepare (double sr) noexcept
    {
        sampleRate = sr;
        last = -1.0;
        held = 0.0;
        s = 0.0;
        c = timeCoef (0.02, sr);
        dirty = false;
        glide.prepare (sr);
        glideKey.reset();
    }

    bool bypassed (double a) const noexcept { return a <= 0.0 && s <= 0.0; }

    /** The amount a switched stage sounds with: the raw amount while it is on, the last amount
        above 0 while it fades out, so switching it off fades its sound instead of cutting it. */
    double soundAmount (double a) noexcept
    {
        if (a > 0.0)
            held = a;
        return held;
    }

    /** Per sample, before next(): the amount a switched stage's sound takes where it moves
        with the amount (filters, drive, mix). It glides to the last amount above 0 with the
        20 ms smoother and lands on it, so a move of the amount while the stage sounds sweeps the
        sound instead of jumping its filters under the track; a stage at rest takes the amount
        at once, as nothing of it is heard yet. */
    double glideSound() noexcept
    {
        if (s <= 0.0)
        {
            glideKey.count = 0;
            return glide.s = held;
        }
        return glide.next (held);
    }

    /** Whether coefficients made from the gliding sound are due: on every 16th sample since the
        stage came on (the same in any block length) at which it has moved from what they were
        made for. */
    bool soundCoefsDue() noexcept { return glideKey.due (glide.s); }

    bool coefsDue (double a, double threshold) noexcept
    {
        if (std::fabs (a - last) > threshold)
        {
            last = a;
            return true;
        }
        return false;
    }

    /** One sample of the smoother towards target. */
    double next (double target) noexcept
    {
        s += (target - s) * (1.0 - c);
        if (target <= 0.0 && s < 0.00001)
            s = 0.0;
        return s;
    }

    /** Switched smoothing: towards 1 while on, 0 while off. */
    double nextSwitched (double a) noexcept { return next (a > 0.0 ? 1.0 : 0.0); }
};
} // namespace vt
