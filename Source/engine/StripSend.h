#pragma once

// The send strip around the send modules: a high-pass, a low-pass and a duck on the part a module
// adds to the track, never on the track itself. One strip per send module, each with its own
// filter and follower states; the copy of the track a strip works against is one the engine
// lends every strip in turn.

#include "engine/ModuleMix.h"
#include "modules/Blocks.h"

#include <algorithm>
#include <cmath>

namespace vt
{
struct StripSend
{
    BiquadCoefs hp, lp;
    BiquadState hpState[2], lpState[2];
    double sampleRate = 48000.0;
    double lastHp = -1.0, lastLp = -1.0;
    double envelope = 0.0;
    double attack = 0.0, release = 0.0;
    double duckGain = 1.0;
    double gainStep = 0.0;

    void prepare (double rate) noexcept
    {
        sampleRate = rate;
        lastHp = lastLp = -1.0;
        for (int c = 0; c < 2; ++c)
        {
            hpState[c].clear();
            lpState[c].clear();
        }
        envelope = 0.0;
        attack = timeCoef (0.005, rate);
        release = timeCoef (0.2, rate);
        duckGain = 1.0;
        gainStep = 1.0 - timeCoef (0.01, rate);
    }

    /** The high-pass corner for the Hp value: 20 Hz to 2 kHz. */
    static double highPassHz (double value) noexcept
    {
        return value < 0.0 ? 20.0 : 20.0 * std::pow (100.0, std::min (1.0, value));
    }

    /** The low-pass corner for the Lp value: 20 kHz down to 1 kHz, kept below 0.45 of the rate so
        the section stays stable at low rates. */
    static double lowPassHz (double value, double rate) noexcept
    {
        const double f = value < 0.0 ? 20000.0 : 20000.0 * std::pow (0.05, std::min (1.0, value));
        return std::min (f, 0.45 * rate);
    }

    /** Runs `module (ch, numCh, n)` on the channels in place and shapes what it added, against
        a copy of the track in `scratch`. With all three send values at 0 the module runs alone,
        untouched. */
    template <typename Module>
    void process (float* const* ch, int numCh, int n, float hpValue, float lpValue, float duckValue,
                  const MixScratch& scratch, Module&& module) noexcept
    {
        if (hpValue <= 0.001f && lpValue <= 0.001f && duckValue <= 0.001f)
            return module (ch, numCh, n);
        if (n <= 0 || scratch.capacity < n)
            return module (ch, numCh, n);
        float* const dry[2] { scratch.dry[0], scratch.dry[1] };

        if (numCh > 0)
        {
            std::copy (ch[0], ch[0] + n, dry[0]);
            if (numCh != 1)
                std::copy (ch[1], ch[1] + n, dry[1]);
        }
        module (ch, numCh, n);

        const double hpv = hpValue, lpv = lpValue, duck = duckValue;
        if (std::fabs (hpv - lastHp) > 0.0001)
        {
            hp = rbj::highPass (highPassHz (hpv), 0.7, sampleRate);
            lastHp = hpv;
        }
        if (std::fabs (lpv - lastLp) > 0.0001)
        {
            lp = rbj::lowPass (lowPassHz (lpv, sampleRate), 0.7, sampleRate);
            lastLp = lpv;
        }

        if (numCh <= 0)
        {
            for (int i = 0; i < n; ++i)
            {
                envelope *= release;
                duckGain += (1.0 / (1.0 + 40.0 * envelope * duck) - duckGain) * gainStep;
            }
            return;
        }

        const bool useHp = hpv > 0.001, useLp = lpv > 0.001;
        const int channels = numCh == 1 ? 1 : 2;
        for (int i = 0; i < n; ++i)
        {
            double level = std::fabs ((double) dry[0][(size_t) i]);
            if (channels == 2)
                level = std::max (level, std::fabs ((double) dry[1][(size_t) i]));
            envelope = (envelope - level) * (envelope < level ? attack : release) + level;
            duckGain += (1.0 / (1.0 + 40.0 * envelope * duck) - duckGain) * gainStep;

            for (int c = 0; c < channels; ++c)
            {
                const double d = dry[c][(size_t) i];
                double wet = (double) ch[c][i] - d;
                if (useHp)
                    wet = hpState[c].process (hp, wet);
                if (useLp)
                    wet = lpState[c].process (lp, wet);
                ch[c][i] = (float) (d + wet * duckGain);
            }
        }
    }
};
} // namespace vt
