#include "modules/character/Stripper.h"

#include <algorithm>

namespace vt
{
void Stripper::prepare (double sr, int)
{
    sampleRate = sr;
    key.reset();
    glide.prepare (sr);
    glideKey.reset();
    held[0] = held[1] = 0.0;
    counter = 0;
    hpK = lpK = BiquadCoefs {};
    for (int c = 0; c < 2; ++c)
    {
        hp[c].clear();
        lp[c].clear();
    }
    engage.prepare (sr);
    inUse = false;
}

void Stripper::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, engage.s))
    {
        if (inUse)
            for (int c = 0; c < 2; ++c)
            {
                hp[c].clear();
                lp[c].clear();
                held[c] = 0.0;
            }
        glide.s = 0.0;
        glideKey.reset();
        key.reset();
        inUse = false;
        // The hold grid keeps running with the track, so where it falls does not depend on
        // when the module was last on.
        counter += std::max (n, 0);
        return;
    }
    inUse = true;

    // The band and the crush follow the amount as it glides, remade every 16 samples while it
    // moves, so a move of the amount sweeps them instead of switching them; a move of 0.001 or
    // less leaves them where they are.
    key.changed (amount);
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double e = engage.next (amount);
        const double a = glide.next (key.last);
        if (glideKey.due (a))
        {
            hpK = rbj::highPass (20.0 * std::pow (35.0, a), 0.8, sampleRate);
            lpK = rbj::lowPass (std::fmin (20000.0 * std::pow (2.0, -3.0 * a), 0.45 * sampleRate), 0.8, sampleRate);
            crush = std::fmax ((a - 0.6) / 0.4, 0.0);
            steps = std::pow (2.0, 15.0 - 9.0 * crush);
            hold = (int64_t) std::lround (3.0 * crush) + 1;
        }
        const bool take = crush > 0.0 && (counter + i) % hold == 0;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            double y = lp[c].process (lpK, hp[c].process (hpK, x));
            if (crush > 0.0)
            {
                if (take)
                    held[c] = std::round (steps * y) / steps;
                y = held[c];
            }
            ch[c][i] = toSample (x + (y - x) * e);
        }
    }
    counter += std::max (n, 0);
}
} // namespace vt
