/*
 * Low-passes the mono sum, follows its level and times its rising zero crossings; the period gives
 * a pitch, which is divided by 2 or 4 and drives a phase accumulator for the added sine. The last
 * accepted pitch holds until another replaces it, while the envelope sets the sine's level. All of
 * this state runs on from block to block, and the first idle block after use clears it.
 */
#include "modules/character/Sub.h"

#include <algorithm>
#include <limits>

namespace vt
{
void Sub::prepare (double sr, int)
{
    sampleRate = sr;
    env = 0.0;
    envRelease = timeCoef (0.030, sr);
    envAttack = timeCoef (0.004, sr);
    prevE = detected = subHz = phase = lastOut = 0.0;
    sinceCrossing = 0;
    armed = true;
    amountS.prepare (sr);
    inUse = false;
    lowPass.k = rbj::lowPass (320.0, 0.6, sr);
    lowPass.clear();
}

void Sub::process (float* const* ch, int numCh, int n, double amount, int octaves) noexcept
{
    if (isIdle (amount, amountS.s))
    {
        // Everything starts afresh, the detector too: switched on again it listens for the
        // pitch anew (a period or two) while its amount fades in.
        if (inUse)
        {
            env = prevE = detected = subHz = phase = lastOut = 0.0;
            sinceCrossing = 0;
            armed = true;
            lowPass.clear();
        }
        inUse = false;
        return;
    }
    inUse = true;

    const double divisor = kDivisors[octaves <= 1 ? 0 : 1];
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (amount);
        const double m = nc == 0 ? 0.0 : nc == 1 ? (double) ch[0][i] : 0.5 * ((double) ch[0][i] + (double) ch[1][i]);
        const double e = lowPass.process (m);

        // A track that holds still for hours must not wrap the counter into a bogus period.
        if (sinceCrossing < std::numeric_limits<int>::max())
            ++sinceCrossing;

        const double level = std::fabs (e);
        env = level + (env - level) * (env < level ? envAttack : envRelease);

        if (armed && e >= 0.0 && prevE < 0.0 && env > 0.001)
        {
            // The counter was raised just above, so it is at least 1 here. 480 samples at 48 kHz
            // give 100 Hz; a result outside 30 to 600 Hz leaves the old pitch but still restarts
            // the count.
            double f = sampleRate / (double) sinceCrossing;
            if (f > 30.0 && f < 600.0)
            {
                // Small changes are smoothed and large ones taken at once: from 100 Hz, a reading
                // of 110 gives 103, but 120 is a new note.
                if (detected > 0.0 && std::fabs (f - detected) < 0.12 * detected)
                    f = 0.3 * f + 0.7 * detected;
                detected = f;
            }
            armed = false;
            sinceCrossing = 0;
        }
        // Ripple around zero must not count as a period, so the next crossing counts only after a
        // dip below a quarter of the envelope.
        if (e < -0.25 * env)
            armed = true;
        prevE = e;

        const double target = detected / divisor;
        if (subHz == 0.0)
            subHz = target;
        else
            subHz += 0.002 * (target - subHz);
        phase += subHz / sampleRate;
        if (phase >= 1.0)
            phase -= std::floor (phase);
        const double g = std::clamp ((20.0 * std::log10 (env + 1e-9) + 50.0) / 10.0, 0.0, 1.0);
        lastOut = std::sin (kTwoPi * phase) * env * 1.6 * g;

        for (int c = 0; c < nc; ++c)
            ch[c][i] = toSample ((double) ch[c][i] + lastOut * s);
    }
}
} // namespace vt
