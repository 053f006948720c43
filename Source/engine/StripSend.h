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
    double envelope = 0.0;
    double attack = 0.0, release = 0.0;
    double duckGain = 1.0;
    double gainStep = 0.0;
    // The three sends glide (20 ms) and the filters are made again from them on every sample
    // while they move: moved at once, a send jumped the wet's filter or its duck in one block
    // (and made every 16 samples, the steps of a filter sweeping that fast still showed).
    AmountGlide hpNow, lpNow, duckNow;
    double hpMade = -1.0, lpMade = -1.0;
    bool hpOn = false, lpOn = false;

    void prepare (double rate) noexcept
    {
        sampleRate = rate;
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
        for (auto* g : { &hpNow, &lpNow, &duckNow })
            g->prepare (rate);
        hpMade = lpMade = -1.0;
        hpOn = lpOn = false;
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

    /** Whether the strip leaves the module alone: every send at 0 (at most 0.001) and settled
        there, the duck let go. */
    bool rests (float hpValue, float lpValue, float duckValue) const noexcept
    {
        return hpValue <= 0.001f && lpValue <= 0.001f && duckValue <= 0.001f && hpNow.s <= 0.001 && lpNow.s <= 0.001
            && duckNow.s <= 0.001 && duckGain == 1.0;
    }

    /** Runs `module (ch, numCh, n)` on the channels in place and shapes what it added, against
        a copy of the track in `scratch`. At rest (rests()) the module runs alone, untouched. */
    template <typename Module>
    void process (float* const* ch, int numCh, int n, float hpValue, float lpValue, float duckValue,
                  const MixScratch& scratch, Module&& module) noexcept
    {
        if (rests (hpValue, lpValue, duckValue))
        {
            hpNow.s = lpNow.s = duckNow.s = 0.0;
            hpOn = lpOn = false;
            return module (ch, numCh, n);
        }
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

        const double hpTarget = hpValue, lpTarget = lpValue, duckTarget = duckValue;
        const int channels = numCh <= 0 ? 0 : numCh == 1 ? 1 : 2;
        for (int i = 0; i < n; ++i)
        {
            const double hpv = hpNow.next (hpTarget), lpv = lpNow.next (lpTarget), duck = duckNow.next (duckTarget);
            if (hpv != hpMade)
            {
                hp = rbj::highPass (highPassHz (hpv), 0.7, sampleRate);
                hpMade = hpv;
            }
            if (lpv != lpMade)
            {
                lp = rbj::lowPass (lowPassHz (lpv, sampleRate), 0.7, sampleRate);
                lpMade = lpv;
            }

            double level = channels > 0 ? std::fabs ((double) dry[0][(size_t) i]) : 0.0;
            if (channels == 2)
                level = std::max (level, std::fabs ((double) dry[1][(size_t) i]));
            envelope = (envelope - level) * (envelope < level ? attack : release) + level;
            duckGain += (1.0 / (1.0 + 40.0 * envelope * duck) - duckGain) * gainStep;
            if (duck <= 0.0 && std::fabs (duckGain - 1.0) < 1e-7)
                duckGain = 1.0;

            // A filter comes in from rest on the wet as it is: the high-pass from silence, which
            // it passes at once, the low-pass settled on it.
            const bool useHp = hpv > 0.001, useLp = lpv > 0.001;
            for (int c = 0; c < channels; ++c)
            {
                const double d = dry[c][(size_t) i];
                double wet = (double) ch[c][i] - d;
                if (useHp)
                {
                    if (! hpOn)
                        hpState[c].clear();
                    wet = hpState[c].process (hp, wet);
                }
                if (useLp)
                {
                    if (! lpOn)
                    {
                        lpState[c].s2 = (lp.b2 - lp.a2) * wet;
                        lpState[c].s1 = (lp.b1 - lp.a1) * wet + lpState[c].s2;
                    }
                    wet = lpState[c].process (lp, wet);
                }
                ch[c][i] = (float) (d + wet * duckGain);
            }
            hpOn = useHp;
            lpOn = useLp;
        }
    }
};
} // namespace vt
