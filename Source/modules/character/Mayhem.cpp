#include "modules/character/Mayhem.h"

#include <algorithm>

namespace vt
{
void Mayhem::prepare (double sr, int)
{
    sampleRate = sr;
    trackK = 1.0 - std::exp (-kTwoPi * 200.0 / (4.0 * sr));
    gateAttack = timeCoef (0.001, sr);
    gateRelease = timeCoef (0.040, sr);
    peakDecay = timeCoef (0.010, sr);

    inK[0] = rbj::highPass (120.0, 0.707, sr);
    inK[1] = rbj::peaking (900.0, 0.9, 1.4125375446227544, sr);
    outK[0] = rbj::peaking (650.0, 0.8, 0.7079457843841379, sr);
    outK[1] = rbj::highShelf (3000.0, 0.7, 1.1885022274370185, sr);
    outK[2] = rbj::highPass (85.0, 0.707, sr);
    outK[3] = rbj::peaking (110.0, 1.2, 1.1885022274370185, sr);
    outK[4] = rbj::peaking (2500.0, 1.5, 1.2589254117941673, sr);
    outK[5] = rbj::lowPass (5200.0, 0.7, sr);
    outK[6] = rbj::lowPass (6500.0, 0.7, sr);

    for (auto& c : chans)
        c = Channel {};
    peak = gate = 0.0;
    amountS.prepare (sr);
    inUse = false;
}

void Mayhem::clearFilters() noexcept
{
    for (auto& c : chans)
    {
        for (auto& z : c.in)
            z.clear();
        for (auto& z : c.out)
            z.clear();
    }
    peak = gate = 0.0;
}

void Mayhem::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, amountS.s))
    {
        if (inUse)
            clearFilters();
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (amount);
        const double drive = std::pow (10.0, (30.0 * s + 20.0) / 40.0);
        const double mix = std::fmin (4.0 * s, 1.0);

        double level = 0.0;
        for (int c = 0; c < nc; ++c)
            level = std::fmax (level, std::fabs ((double) ch[c][i]));
        peak = std::fmax (peak * peakDecay, level);
        const double target = peak > 0.003 ? 1.0 : 0.0;
        gate = target + (gate - target) * (gate < target ? gateAttack : gateRelease);

        for (int c = 0; c < nc; ++c)
        {
            auto& st = chans[c];
            const double x = ch[c][i];
            const double v = st.in[1].process (inK[1], st.in[0].process (inK[0], x)) * gate;

            double two[2], four[4];
            st.up1.up (v, two);
            st.up2.up (two[0], four);
            st.up2.up (two[1], four + 2);

            for (double& u : four)
            {
                const double y1 = std::tanh (u * drive + 0.08);
                st.g += (y1 - st.g) * trackK;
                const double y2 = std::tanh ((y1 - st.g) * drive * 0.8 - 0.05);
                st.f += (y2 - st.f) * trackK;
                u = std::tanh (1.5 * (y2 - 0.5 * st.f)) / 1.5;
            }

            const double half[2] { st.down2.down (four), st.down2.down (four + 2) };
            double w = st.down1.down (half);
            for (int k = 0; k < 7; ++k)
                w = st.out[k].process (outK[k], w);
            const double wet = w * 0.35 * gate;

            const double d = st.dry.process (x);
            ch[c][i] = (float) (d + (wet - d) * mix);
        }
    }
}
} // namespace vt
