/*
 * Compresses up to two channels with one gain taken from the louder of them. The envelope of that
 * level is compared in dB with a threshold, a soft knee turns the excess into reduction, and
 * make-up is added. Two smoothers share the work: glide moves the curve, engage fades the whole
 * gain in and out.
 */
#include "modules/dynamics/Press.h"

#include <algorithm>

namespace vt
{
void Press::prepare (double sr, int)
{
    sampleRate = sr;
    env.env = 0.0;
    env.setTimes (0.008, 0.140, sr);
    reductionDb = 0.0;
    engage.prepare (sr);
    glide.prepare (sr);
    inUse = false;
    shelfK = rbj::lowShelf (120.0, 0.707, 1.4125375446227544, sr);
    shelf[0].clear();
    shelf[1].clear();
}

void Press::process (float* const* ch, int numCh, int n, double amount, bool lowPush) noexcept
{
    if (isIdle (amount, engage.s))
    {
        env.env = 0.0;
        reductionDb = 0.0;
        glide.s = 0.0;
        shelf[0].clear();
        shelf[1].clear();
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);
    // The threshold, ratio and make-up follow the amount as it glides: switched off, the gain
    // would otherwise leap from the squeeze at the amount to the 2:1 curve at 0.
    double threshold = 0.0, slope = 0.0, makeUp = 0.0;
    const auto curveFor = [&] (double a) {
        threshold = -26.0 * a - 6.0;
        slope = 1.0 - 1.0 / (6.0 * a + 2.0);
        // In dB, amount 0 gives threshold -6, slope 0.5 and make-up 0.81; amount 1 gives -32,
        // 0.875 and 7.56.
        makeUp = -0.27 * threshold * slope;
    };
    curveFor (glide.s);
    for (int i = 0; i < n; ++i)
    {
        const double f = engage.next (amount);
        if (glide.s != amount)
            curveFor (glide.next (amount));
        double level = 0.0;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            // Runs even when lowPush is off, so its state is current at a switch. Only the
            // detector hears it.
            const double shelved = shelf[c].process (shelfK, x);
            level = std::fmax (level, std::fabs (lowPush ? shelved : x));
        }
        const double over = 20.0 * std::log10 (env.next (level) + 1e-9) - threshold;
        // The knee joins both sides without a step: at over = 3 it gives 36 / 12 = 3 times slope,
        // at -3 it gives 0.
        reductionDb = over <= -3.0 ? 0.0 : over >= 3.0 ? over * slope : (over + 3.0) * (over + 3.0) / 12.0 * slope;
        const double gain = std::pow (10.0, (makeUp - reductionDb) * f / 20.0);
        for (int c = 0; c < nc; ++c)
            ch[c][i] = toSample ((double) ch[c][i] * gain);
    }
}
} // namespace vt
