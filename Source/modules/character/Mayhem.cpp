#include "modules/character/Mayhem.h"

#include <algorithm>

namespace vt
{
namespace
{
/** tanh through one exp: as exact as std::tanh for audio (within a few 1e-16) and much cheaper,
    which matters at 24 calls per stereo sample. */
inline double tanhOfExp (double x) noexcept
{
    if (x > 20.0)
        return 1.0;
    if (x < -20.0)
        return -1.0;
    const double e = std::exp (2.0 * x);
    return (e - 1.0) / (e + 1.0);
}
} // namespace

void Mayhem::prepare (double sr, int)
{
    sampleRate = sr;
    trackK = 1.0 - std::exp (-kTwoPi * 200.0 / (4.0 * sr));
    gateAttack = timeCoef (0.001, sr);
    gateRelease = timeCoef (0.040, sr);
    peakDecay = timeCoef (0.010, sr);
    handOverCoef = timeCoef (0.002, sr);
    handOver = 0.0;

    inK[0] = rbj::highPass (120.0, 0.707, sr);
    inK[1] = rbj::peaking (900.0, 0.9, 1.4125375446227544, sr);
    outK[0] = rbj::peaking (650.0, 0.8, 0.7079457843841379, sr);
    outK[1] = rbj::highShelf (3000.0, 0.7, 1.1885022274370185, sr);
    outK[2] = rbj::highPass (85.0, 0.707, sr);
    outK[3] = rbj::peaking (110.0, 1.2, 1.1885022274370185, sr);
    outK[4] = rbj::peaking (2500.0, 1.5, 1.2589254117941673, sr);
    outK[5] = rbj::lowPass (5200.0, 0.7, sr);
    outK[6] = rbj::lowPass (6500.0, 0.7, sr);

    clearFilters();
    amountS.prepare (sr);
    inUse = false;
}

void Mayhem::clearFilters() noexcept
{
    // The half-band and tracker states go too: switched on again it starts from silence rather
    // than from what was left in them when it went quiet.
    for (auto& z : in)
        z = Section {};
    for (auto& z : out)
        z = Section {};
    g = f = Stereo2 {};
    up1 = up2 = down2 = down1 = HalfBand<Stereo2> {};
    dry = HalfBandDelay<Stereo2> {};
    peak = gate = 0.0;
}

void Mayhem::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    if (isIdle (amount, amountS.s) && handOver <= 0.0)
    {
        if (inUse)
            clearFilters();
        inUse = false;
        return;
    }
    inUse = true;

    const int nc = std::clamp (numCh, 0, 2);

    // Stage by stage over short chunks: each filter's recursion then runs over many samples in a
    // row, which keeps the processor's pipelines full.
    constexpr int kChunk = 64;
    for (int start = 0; start < n; start += kChunk)
    {
        const int m = std::min (kChunk, n - start);
        double drive[kChunk], mix[kChunk], gates[kChunk], hands[kChunk];
        Stereo2 x[kChunk], v[kChunk], two[2 * kChunk], four[4 * kChunk];

        for (int i = 0; i < m; ++i)
        {
            const double s = amountS.next (amount);
            drive[i] = std::pow (10.0, (30.0 * s + 20.0) / 40.0);
            mix[i] = std::fmin (4.0 * s, 1.0);
            // The dry path is phase-shifted against the track itself: hand over between the two
            // in 2 ms while the wet part is still (or already) 48 dB down, rather than jump.
            const double toward = amount > 0.0 || s > 0.001 ? 1.0 : 0.0;
            handOver = toward + (handOver - toward) * handOverCoef;
            if (toward <= 0.0 && handOver < 0.00001)
                handOver = 0.0;
            hands[i] = handOver;
            // A mono track runs in both lanes; only the first is written back.
            x[i] = nc > 0 ? Stereo2 { ch[0][start + i], ch[nc - 1][start + i] } : Stereo2 {};
            const double level = std::fmax (std::fabs (x[i][0]), std::fabs (x[i][1]));
            peak = std::fmax (peak * peakDecay, level);
            const double target = peak > 0.003 ? 1.0 : 0.0;
            gate = target + (gate - target) * (gate < target ? gateAttack : gateRelease);
            gates[i] = gate;
        }
        if (nc == 0)
            continue;

        for (int i = 0; i < m; ++i)
            v[i] = in[1].process (inK[1], in[0].process (inK[0], x[i])) * gates[i];
        for (int i = 0; i < m; ++i)
            up1.up (v[i], two[2 * i], two[2 * i + 1]);
        for (int i = 0; i < 2 * m; ++i)
            up2.up (two[i], four[2 * i], four[2 * i + 1]);

        for (int i = 0; i < 4 * m; ++i)
        {
            const double d = drive[i / 4];
            Stereo2 y1, y2, y3;
            for (int c = 0; c < 2; ++c)
                y1[c] = tanhOfExp (four[i][c] * d + 0.08);
            g += (y1 - g) * trackK;
            const Stereo2 into2 = (y1 - g) * (d * 0.8) - 0.05;
            for (int c = 0; c < 2; ++c)
                y2[c] = tanhOfExp (into2[c]);
            f += (y2 - f) * trackK;
            const Stereo2 into3 = 1.5 * (y2 - 0.5 * f);
            for (int c = 0; c < 2; ++c)
                y3[c] = tanhOfExp (into3[c]) / 1.5;
            four[i] = y3;
        }

        for (int i = 0; i < 2 * m; ++i)
            two[i] = down2.down (four[2 * i], four[2 * i + 1]);
        for (int i = 0; i < m; ++i)
            v[i] = down1.down (two[2 * i], two[2 * i + 1]);
        for (int k = 0; k < 7; ++k)
            for (int i = 0; i < m; ++i)
                v[i] = out[k].process (outK[k], v[i]);

        for (int i = 0; i < m; ++i)
        {
            const Stereo2 d = dry.process (x[i]);
            const Stereo2 blended = d + (v[i] * (0.35 * gates[i]) - d) * mix[i];
            const Stereo2 o = x[i] + (blended - x[i]) * hands[i];
            for (int c = 0; c < nc; ++c)
                ch[c][start + i] = toSample (o[c]);
        }
    }
}
} // namespace vt
