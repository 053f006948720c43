#include "modules/character/Mayhem.h"

#include <algorithm>
#include <cstring>

namespace vt
{
namespace
{
/** Two stereo samples side by side: the shapers' tanh runs on four lanes where the processor
    has them (and as two pairs where it has not). Kept out of argument and return types, whose
    passing would depend on the instruction set. */
using Quad = double __attribute__ ((vector_size (32)));
using QuadBits = long long __attribute__ ((vector_size (32)));

/** 1 / j! for the series of e^r. */
constexpr double kSeries[14] { 1.0,
                               1.0,
                               1.0 / 2.0,
                               1.0 / 6.0,
                               1.0 / 24.0,
                               1.0 / 120.0,
                               1.0 / 720.0,
                               1.0 / 5040.0,
                               1.0 / 40320.0,
                               1.0 / 362880.0,
                               1.0 / 3628800.0,
                               1.0 / 39916800.0,
                               1.0 / 479001600.0,
                               1.0 / 6227020800.0 };

/** tanh (x) / scale lane by lane, in place, through one exp and one division. The exp is 2^k
    from the exponent bits times a degree-13 series on |r| <= ln 2 / 2 (its remainder is below
    1e-17): as exact as std::exp for audio and, inline on four lanes, far cheaper at 24 calls per
    stereo sample. Beyond |x| = 20 tanh is +-1 exactly, as in double. */
inline void tanhInPlace (Quad& v, double scale) noexcept
{
    Quad x = v > 20.0 ? Quad {} + 20.0 : v;
    x = x < -20.0 ? Quad {} - 20.0 : x;
    x = 2.0 * x;

    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 6.93147180369123816490e-01; // k * kLn2Hi is exact for |k| < 2^21
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    // 1.5 * 2^52 rounds x * log2(e) to an integer in the low mantissa bits; the 1023 biases it
    // into an exponent field once shifted into place.
    constexpr double kShift = 6755399441055744.0 + 1023.0;
    const Quad kd = x * kLog2e + kShift;
    const Quad k = kd - kShift;
    const Quad r = (x - k * kLn2Hi) - k * kLn2Lo;

    // The series by Estrin's scheme: a short dependency chain, so neighbouring samples overlap.
    Quad pairs[7];
    for (int j = 0; j < 7; ++j)
        pairs[j] = kSeries[2 * j] + r * kSeries[2 * j + 1];
    const Quad r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const Quad low = (pairs[0] + pairs[1] * r2) + (pairs[2] + pairs[3] * r2) * r4;
    const Quad high = (pairs[4] + pairs[5] * r2) + pairs[6] * r4;
    const Quad e = (low + high * r8) * (Quad) ((QuadBits) kd << 52);
    v = (e - 1.0) / ((e + 1.0) * scale);
}

/** tanh (x) / scale of two samples, written to out[0] and out[1]. They are joined in registers:
    read back from two separate stores, the pair would wait for both. */
inline void tanhPair (Stereo2 a, Stereo2 b, Stereo2* out, double scale = 1.0) noexcept
{
    Quad q { a[0], a[1], b[0], b[1] };
    tanhInPlace (q, scale);
    std::memcpy (out, &q, sizeof (q));
}

#if defined(__x86_64__)
#define VT_SHAPER_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define VT_SHAPER_CLONES
#endif

/** The three shapers over count (even) samples at four times the rate, in place; drive holds
    one value per base sample. Each tracker's short recursion runs in the loop of the tanh after
    it, two samples at a time, so the two overlap. Built for AVX2 as well, chosen when the
    processor loads the plug-in. */
VT_SHAPER_CLONES void shapeChunk (Stereo2* four, const double* drive, int count, Stereo2& g, Stereo2& f,
                                  double trackK) noexcept
{
    for (int i = 0; i < count; i += 2)
        tanhPair (four[i] * drive[i / 4] + 0.08, four[i + 1] * drive[i / 4] + 0.08, four + i);
    for (int i = 0; i < count; i += 2)
    {
        Stereo2 into[2];
        for (int j = 0; j < 2; ++j)
        {
            g += (four[i + j] - g) * trackK;
            into[j] = (four[i + j] - g) * (drive[i / 4] * 0.8) - 0.05;
        }
        tanhPair (into[0], into[1], four + i);
    }
    for (int i = 0; i < count; i += 2)
    {
        Stereo2 into[2];
        for (int j = 0; j < 2; ++j)
        {
            f += (four[i + j] - f) * trackK;
            into[j] = 1.5 * (four[i + j] - 0.5 * f);
        }
        tanhPair (into[0], into[1], four + i, 1.5);
    }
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
    driveFor = -1.0;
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

    // Stage by stage over short chunks, each stage's sections a whole sample at a time: the
    // sections of one sample then overlap those of its neighbours, and each loop keeps its state
    // in registers.
    constexpr int kChunk = 64;
    for (int start = 0; start < n; start += kChunk)
    {
        const int m = std::min (kChunk, n - start);
        double drive[kChunk], mix[kChunk], gates[kChunk], hands[kChunk];
        Stereo2 x[kChunk], v[kChunk], two[2 * kChunk], four[4 * kChunk];

        for (int i = 0; i < m; ++i)
        {
            const double s = amountS.next (amount);
            // The smoother settles on one value: the drive's power is taken once it has.
            if (s != driveFor)
            {
                driveFor = s;
                driveGain = std::pow (10.0, (30.0 * s + 20.0) / 40.0);
            }
            drive[i] = driveGain;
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

        shapeChunk (four, drive, 4 * m, g, f, trackK);

        for (int i = 0; i < 2 * m; ++i)
            two[i] = down2.down (four[2 * i], four[2 * i + 1]);
        for (int i = 0; i < m; ++i)
            v[i] = down1.down (two[2 * i], two[2 * i + 1]);
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < 7; ++k)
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
