#pragma once

// The frame every one-knob stage the engine computes itself shares: a 20 ms activity smoother,
// a bypass once the amount is off and the smoother has reached 0, and coefficients recomputed
// only when the amount moved.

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

    void prepare (double sr) noexcept
    {
        sampleRate = sr;
        last = -1.0;
        held = 0.0;
        s = 0.0;
        c = timeCoef (0.02, sr);
        dirty = false;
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
