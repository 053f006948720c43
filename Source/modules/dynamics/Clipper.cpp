/*
 * Multiplies each sample by a smoothed drive, then limits it by a hard clamp or a tanh knee.
 * Samples do not affect each other, and when idle the audio is left untouched.
 */
#include "modules/dynamics/Clipper.h"

#include <algorithm>

namespace vt
{
void Clipper::prepare (double sr, int)
{
    sampleRate = sr;
    amountS.prepare (sr);
    inUse = false;
}

void Clipper::process (float* const* ch, int numCh, int n, double amount, bool hard) noexcept
{
    if (isIdle (amount, amountS.s))
    {
        inUse = false;
        return;
    }
    inUse = true;

    // The soft curve is linear up to 0.676, then bends towards the ceiling: a driven 1.0 comes out
    // near 0.910.
    constexpr double knee = 0.7 * kCeiling, width = 0.3 * kCeiling;
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (amount);
        const double drive = std::pow (10.0, 12.0 * s / 20.0);
        for (int c = 0; c < nc; ++c)
        {
            double y = drive * (double) ch[c][i];
            if (hard)
                y = std::clamp (y, -kCeiling, kCeiling);
            else if (std::fabs (y) > knee)
                y = std::copysign (knee + width * std::tanh ((std::fabs (y) - knee) / width), y);
            ch[c][i] = toSample (y);
        }
    }
}
} // namespace vt
