/*
 * Flattens the signal with a fast envelope and a nearly flat curve above the threshold, then
 * raises and saturates it. The louder channel drives one gain for both, and engage crossfades
 * between dry and squashed sound.
 */
#include "modules/dynamics/Smasher.h"

#include <algorithm>

namespace vt
{
void Smasher::prepare (double sr, int)
{
    sampleRate = sr;
    env.env = 0.0;
    env.setTimes (0.0002, 0.060, sr);
    engage.prepare (sr);
    glide.prepare (sr);
    inUse = false;
}

void Smasher::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, engage.s))
    {
        env.env = 0.0;
        glide.s = 0.0;
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);
    // The threshold (and with it the make-up) follows the amount as it glides.
    double threshold = -30.0 * glide.s - 10.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = engage.next (amount);
        if (glide.s != amount)
            threshold = -30.0 * glide.next (amount) - 10.0;
        double level = 0.0;
        for (int c = 0; c < nc; ++c)
            level = std::fmax (level, std::fabs ((double) ch[c][i]));
        // The tiny offset keeps the logarithm finite in silence.
        const double over = 20.0 * std::log10 (env.next (level) + 1e-9) - threshold;
        // At full amount the threshold is -40 dB and the make-up 24.8 dB. An envelope at 0 dB is
        // 40 over and loses 38, so the gain is -13.2 dB.
        const double gain = std::pow (10.0, (-0.62 * threshold - (over > 0.0 ? 0.95 * over : 0.0)) / 20.0);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            // Dividing by 1.1 again keeps quiet samples at their gain and bounds the wet part to
            // about 0.909.
            ch[c][i] = toSample (x + (std::tanh (1.1 * gain * x) / 1.1 - x) * f);
        }
    }
}
} // namespace vt
