/*
 * Filters each channel down to a band, and lets the louder band of the two drive one envelope, so
 * both channels get the same gain and the stereo balance holds. The coefficients come from
 * prepare(), which has to run before process().
 */
#include "modules/character/Muscle.h"

#include <algorithm>

namespace vt
{
void Muscle::prepare (double sr, int)
{
    sampleRate = sr;
    env.env = 0.0;
    env.setTimes (0.003, 0.080, sr);
    amountS.prepare (sr);
    inUse = false;
    hpK = rbj::highPass (120.0, 0.6, sr);
    lpK = rbj::lowPass (500.0, 0.6, sr);
    for (int c = 0; c < 2; ++c)
    {
        hp[c].clear();
        lp[c].clear();
    }
}

void Muscle::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, amountS.s))
    {
        if (inUse)
        {
            for (int c = 0; c < 2; ++c)
            {
                hp[c].clear();
                lp[c].clear();
            }
            env.env = 0.0;
        }
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (amount);
        double band[2] {};
        double level = 0.0;
        for (int c = 0; c < nc; ++c)
        {
            band[c] = lp[c].process (lpK, hp[c].process (hpK, (double) ch[c][i]));
            level = std::fmax (level, std::fabs (band[c]));
        }
        const double e = env.next (level);
        // Up to an envelope of 0.02 the gain is 1; above it the product of envelope and gain grows
        // only with the envelope's fourth root. At e = 0.32 the ratio is 16 and the gain 16^-0.75
        // = 0.125.
        const double l = std::pow (std::fmax (e / 0.02, 1.0), -0.75);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            ch[c][i] = toSample ((x + 0.9 * s * std::tanh (1.3 * 6.6478698711812365 * l * band[c]) / 1.3)
                                 / (1.0 + 0.35 * s));
        }
    }
}
} // namespace vt
