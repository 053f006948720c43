/*
 * Splits off a band with a state variable filter per channel, then trades part of it for a driven
 * tanh copy as the amount rises.
 */
#include "modules/character/Grit.h"

#include <algorithm>

namespace vt
{
void Grit::prepare (double sr, int)
{
    sampleRate = sr;
    svfK.g = std::tan (kPi * 1800.0 / sr);
    svfK.k = 1.4285714285714286;
    svfK.a = 1.0 / (1.0 + svfK.g * (svfK.g + svfK.k));
    for (auto& f : svf)
        f.clear();
    amountS.prepare (sr);
    inUse = false;
}

void Grit::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, amountS.s))
    {
        // Cleared once on going idle, so no old filter state sounds on return.
        if (inUse)
            for (auto& f : svf)
                f.clear();
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (amount);
        const double h = 1.0 + 9.0 * s;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            const double r = svfK.k * svf[c].process (svfK, x).band;
            const double hr = h * r;
            // The squared term bends the halves unequally: hr of 1 gives 1.25, -1 gives -0.75.
            // Dividing by h undoes the drive for quiet input.
            ch[c][i] = toSample (x - 0.5 * s * r + 0.75 * s * (1.0 + 0.35 * s) * std::tanh (hr + 0.25 * hr * hr) / h);
        }
    }
}
} // namespace vt
