#pragma once

// Press's static curve as its formula states it, and the gain a steady signal should get from
// it: the reference its tests measure against.

#include <cmath>
#include <vector>

namespace vt::test
{
/** Press's gain in dB for a detector level in dB at `amount`: make-up minus the soft knee. */
inline double pressCurveDb (double envDb, double amount)
{
    const double t = -26.0 * amount - 6.0, m = 1.0 - 1.0 / (6.0 * amount + 2.0);
    const double over = envDb - t;
    const double r = over <= -3.0 ? 0.0 : over >= 3.0 ? over * m : (over + 3.0) * (over + 3.0) / 12.0 * m;
    return -0.27 * t * m - r;
}

/** The power-weighted gain in dB Press should give x over [from, to): its 8 ms / 140 ms peak
    detector, run from the start of x, ripples under the peaks, so the curve is read at the
    detector's level sample by sample. */
inline double pressExpectedGainDb (const std::vector<double>& x, int from, int to, double amount, double rate)
{
    const double att = std::exp (-1.0 / (0.008 * rate)), rel = std::exp (-1.0 / (0.14 * rate));
    double env = 0.0, pin = 0.0, pout = 0.0;
    for (int i = 0; i < to; ++i)
    {
        const double level = std::fabs (x[(size_t) i]);
        env = level + (env - level) * (env < level ? att : rel);
        if (i >= from)
        {
            const double g = std::pow (10.0, pressCurveDb (20.0 * std::log10 (env + 1e-9), amount) / 20.0);
            pin += x[(size_t) i] * x[(size_t) i];
            pout += x[(size_t) i] * x[(size_t) i] * g * g;
        }
    }
    return 10.0 * std::log10 (pout / pin);
}
} // namespace vt::test
