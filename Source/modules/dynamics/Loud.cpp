/*
 * Drives the signal, turns it down with one gain shared by both channels, then rounds it off with
 * a tanh. Sharing the gain keeps the stereo balance, and the tanh holds the peaks that pass before
 * the gain has fallen.
 */
#include "modules/dynamics/Loud.h"

#include <algorithm>

namespace vt
{
void Loud::prepare (double sr, int)
{
    sampleRate = sr;
    gain = 1.0;
    release = timeCoef (0.090, sr);
    attack = timeCoef (0.0008, sr);
    amountS.prepare (sr);
    inUse = false;
}

void Loud::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, amountS.s))
    {
        gain = 1.0;
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (amount);
        const double drive = std::pow (10.0, 12.0 * s / 20.0);
        double peak = 0.0;
        for (int c = 0; c < nc; ++c)
            peak = std::fmax (peak, std::fabs ((double) ch[c][i] * drive));
        const double target = peak > kCeiling ? kCeiling / peak : 1.0;
        // The coefficient is the share of the old distance that remains. A driven peak of 2 aims
        // for 0.4455, approached quickly on the way down and slowly on the way back.
        gain = target + (gain - target) * (gain > target ? attack : release);
        if (s > 0.0)
            for (int c = 0; c < nc; ++c)
                ch[c][i] = toSample (kCeiling * std::tanh ((double) ch[c][i] * drive * gain / kCeiling));
    }
}
} // namespace vt
