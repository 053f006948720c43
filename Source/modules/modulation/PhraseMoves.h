#pragma once

// The envelopes of the phrase moves: a pure function of the song position that gives 0..1 for
// one of six shapes over a cycle of bars.

#include "modules/Blocks.h"

#include <algorithm>

namespace vt
{
struct PhraseMoves
{
    /** The cycle length in bars for each "mv1Bars" choice. */
    static constexpr int barsChoices[5] = { 1, 2, 4, 8, 16 };

    /** Shapes: 0 Throw, 1 Build, 2 Swell, 3 Answer, 4 Pulse, 5 Last bar; any other gives 0. */
    static float shapeAt (int shape, double position, int bars, double beatsPerBar) noexcept
    {
        const double b = std::fmax (beatsPerBar, 0.25);
        const double len = (double) std::max (bars, 1) * b;
        double p = std::fmod (position, len);
        if (p < 0.0)
            p += len;
        if (! std::isfinite (p))
            return 0.0f;

        double v = 0.0;
        switch (shape)
        {
            case 0: v = window (p, len - 1.0, len - 0.25); break;
            case 1: v = p < 0.25 ? 1.0 - 4.0 * p + 4.0 * p * (p / len) : p / len; break;
            case 2: v = 0.5 - 0.5 * std::cos (kTwoPi * p / len); break;
            case 3: v = window (p, len / 2.0, len - 0.25); break;
            case 4: v = window (std::fmod (p, b), b - 0.5, b - 0.25); break;
            case 5: v = std::fmax (window (p, len - b, len - 0.25), window (p - len, len - b, len - 0.25)); break;
            default: break;
        }
        return (float) v;
    }

    /** A plateau from s to e with raised-cosine ramps of a quarter beat on both sides. */
    static double window (double x, double s, double e) noexcept
    {
        if (x < s - 0.25 || x >= e + 0.25)
            return 0.0;
        if (x < s)
            return 0.5 - 0.5 * std::cos (4.0 * kPi * (x - (s - 0.25)));
        if (x >= e)
            return 0.5 + 0.5 * std::cos (4.0 * kPi * (x - e));
        return 1.0;
    }
};
} // namespace vt
