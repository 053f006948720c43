#include "engine/OutputStage.h"

#include "modules/analysis/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vt
{
void DryRing::prepare (int samples)
{
    size = std::max (samples, 0) + 16;
    left.assign ((size_t) size, 0.0f);
    right.assign ((size_t) size, 0.0f);
    write = 0;
}

void DryRing::push (const float* l, const float* r, int n) noexcept
{
    if (size <= 0 || n <= 0)
        return;

    if (r == nullptr)
        r = l;

    writeRing (left.data(), size, write, l, n);
    write = writeRing (right.data(), size, write, r, n);
}

int DryRing::delayedStart (int delay, int n) const noexcept
{
    if (size <= 0)
        return 0;
    const int d = std::clamp (delay, 0, std::max (0, size - n));
    return ((write - d - n) % size + size) % size;
}

bool DryRing::holdsLast (const float* l, const float* r, int n) const noexcept
{
    if (size <= 0 || n < 0 || n > size || l == nullptr)
        return false;

    // The last n samples lie in at most two runs: up to the ring's end, then from its start.
    const int start = ((write - n) % size + size) % size;
    const int first = std::min (n, size - start);
    const auto same = [&] (const std::vector<float>& ring, const float* x)
    {
        const size_t bytes = sizeof (float);
        return std::memcmp (ring.data() + start, x, bytes * (size_t) first) == 0
            && std::memcmp (ring.data(), x + first, bytes * (size_t) (n - first)) == 0;
    };
    return same (left, l) && (r == nullptr || same (right, r));
}

void DryRing::readDelayed (float* const* ch, int numCh, int n, int delay) const noexcept
{
    if (size <= 0)
        return;

    const int start = delayedStart (delay, n);
    for (int k = 0; k < std::min (numCh, 2); ++k)
    {
        const float* ring = (k == 0 ? left : right).data();
        int r = start;
        for (int i = 0; i < n; ++i)
        {
            ch[k][i] = ring[r];
            if (++r == size)
                r = 0;
        }
    }
}

//==============================================================================
void InputPowerTrace::prepare (int samples)
{
    values.assign ((size_t) std::max (samples, 1), 0.0);
    fill = 0;
}

void InputPowerTrace::measure (const float* l, const float* r, int numCh, int n, double g) noexcept
{
    fill = std::min (n, (int) values.size());
    channels = numCh <= 0 || l == nullptr ? 0 : numCh;
    scale = channels > 0 ? g * g / (double) numCh : 0.0;
    if (numCh <= 0 || l == nullptr)
    {
        std::fill (values.begin(), values.begin() + std::max (fill, 0), 0.0);
        return;
    }

    const double k = scale;
    for (int i = 0; i < fill; ++i)
    {
        const double x = l[i];
        double sum = x * x;
        if (numCh >= 2 && r != nullptr)
            sum += (double) r[i] * (double) r[i];
        values[(size_t) i] = k * sum;
    }
}

//==============================================================================
void OutputStage::prepare (double fs) noexcept
{
    sampleRate = fs;

    currentLowsDb = 0.0;
    for (auto& s : lowShelf)
        s = {};

    inMean = outMean = 0.0;
    inCount = outCount = 0;
    slowCoef = std::exp (-1.0 / (3.0 * fs));
    // Up to this count the running means take 1/count, beyond it the three-second coefficient:
    // the same as max(1/count, 1 - slowCoef), without a division per sample once settled.
    meanCountLimit = (int64_t) std::floor (1.0 / (1.0 - slowCoef)) + 2;
    while (meanCountLimit > 1 && 1.0 / (double) meanCountLimit < 1.0 - slowCoef)
        --meanCountLimit;
    smoothCoef = std::exp (-1.0 / (0.06 * fs));
    matchGain = outGainNow = mixNow = 1.0;

    moveStep = 1.0 - std::exp (-1.0 / (0.004 * fs));

    guardGain = 1.0;
    guardRelease = std::exp (-1.0 / (0.08 * fs));

    phoneHighPass = rbj::highPass (320.0, 0.8, fs);
    phoneLowPass = rbj::lowPass (7000.0, 0.7, fs);
    phonePeak = rbj::peaking (1800.0, 1.2, 1.333521432163324, fs); // +5 dB
    for (auto& s : phoneStates)
        s.clear();
}

void OutputStage::healIfUnsound() noexcept
{
    const double values[] { currentLowsDb, lowShelf[0].z.s1, lowShelf[0].z.s2, lowShelf[1].z.s1, lowShelf[1].z.s2,
                            inMean, outMean, matchGain, outGainNow, mixNow, moveGain, guardGain,
                            phoneStates[0].s1, phoneStates[0].s2, phoneStates[1].s1, phoneStates[1].s2,
                            phoneStates[2].s1, phoneStates[2].s2, phoneStates[3].s1, phoneStates[3].s2 };

    if (std::all_of (std::begin (values), std::end (values), [] (double v) { return std::isfinite (v); }))
        return;

    // Something upstream let a non-finite value through: start the stage afresh rather than let
    // it keep the track silent. The phrase-move gain goes back to unity.
    const double keepMove = std::isfinite (moveGain) ? moveGain : 1.0;
    prepare (sampleRate);
    moveGain = keepMove;
}

void OutputStage::lows (float* const* channels, int c, int n, float targetDb) noexcept
{
    const double target = std::clamp ((double) targetDb, -6.0, 6.0);
    if (std::fabs (target) <= 0.01 && std::fabs (currentLowsDb) <= 0.01)
    {
        lowShelf[0].clear();
        lowShelf[1].clear();
        currentLowsDb = 0.0;
        return;
    }

    currentLowsDb += std::clamp (target - currentLowsDb, -0.5, 0.5);
    const auto k = rbj::lowShelf (150.0, 0.707, std::pow (10.0, currentLowsDb / 40.0), sampleRate);

    for (int ch = 0; ch < std::min (c, 2); ++ch)
    {
        auto& f = lowShelf[ch];
        f.k = k;
        float* x = channels[ch];
        for (int i = 0; i < n; ++i)
            x[i] = (float) f.process ((double) x[i]);
    }
}

void OutputStage::process (float* const* channels, int c, int n, const OutputSettings& s,
                           const DryRing& dry, const InputPowerTrace& trace, int latency) noexcept
{
    healIfUnsound();

    c = std::min (c, 2);
    if (c <= 0 || n <= 0)
        return;

    // 1. The low-end tilt.
    lows (channels, c, n, s.lowsDb);

    // 2. This sub-block's targets.
    const double outGainTarget = outGainTen (s.outGainDb, [] (float db) {
        return db < -24.0f ? 0.06309573444801933 : std::pow (10.0, std::min (12.0, (double) db) / 20.0);
    });

    // 3. Gain match, output mix and output gain, per sample.
    if (! settledForms || ! mixSettled (channels, c, n, s, outGainTarget, dry, trace, latency))
        mix (channels, c, n, s, outGainTarget, dry, trace, latency);

    // 4. The phrase moves' level.
    const double moveTarget = moveTen (s.moveLevelDb, [] (float db) { return std::pow (10.0, (double) db / 20.0); });
    if (std::fabs (moveTarget - moveGain) > 1e-7 || std::fabs (moveGain - 1.0) > 1e-7)
    {
        for (int i = 0; i < n; ++i)
        {
            moveGain += (moveTarget - moveGain) * moveStep;
            for (int k = 0; k < c; ++k)
                channels[k][i] = (float) ((double) channels[k][i] * moveGain);
        }
    }

    // 5. The guard.
    if (! settledForms || ! guardIdle (channels, c, n))
        guard (channels, c, n);
}

void OutputStage::mix (float* const* channels, int c, int n, const OutputSettings& s, double outGainTarget,
                       const DryRing& dry, const InputPowerTrace& trace, int latency) noexcept
{
    const int ringSize = dry.size;
    const int r0 = dry.delayedStart (latency, n);
    const double slowStep = 1.0 - slowCoef;
    const double outMix = (double) s.outMix;
    const double invC = 1.0 / (double) c;
    const int traced = std::min (trace.fill, n);

    for (int i = 0; i < n; ++i)
    {
        if (i < traced)
        {
            ++inCount;
            inMean += (trace.values[(size_t) i] - inMean) * (inCount <= meanCountLimit ? 1.0 / (double) inCount : slowStep);
        }

        double p = 0.0;
        for (int k = 0; k < c; ++k)
        {
            const double y = channels[k][i];
            p += y * y;
        }
        p *= invC;
        ++outCount;
        outMean += (p - outMean) * (outCount <= meanCountLimit ? 1.0 / (double) outCount : slowStep);

        double matchTarget = 1.0;
        if (s.gainMatch)
        {
            if (inMean > 1e-9 && outMean > 1e-9)
                matchTarget = std::clamp (std::sqrt (inMean / outMean), 0.25, 4.0);
            else
                matchTarget = matchGain; // silence holds the gain rather than drive it to a limit
        }

        matchGain = matchTarget + (matchGain - matchTarget) * smoothCoef;
        outGainNow = outGainTarget + (outGainNow - outGainTarget) * smoothCoef;
        mixNow += (outMix - mixNow) * 0.002;

        int r = r0 + i;
        if (r >= ringSize)
            r -= ringSize;

        for (int k = 0; k < c; ++k)
        {
            const double wet = (double) channels[k][i] * matchGain;
            const double d = ringSize > 0 ? (double) (k == 0 ? dry.left : dry.right)[(size_t) r] : 0.0;
            channels[k][i] = (float) ((d + (wet - d) * mixNow) * outGainNow);
        }
    }
}

bool OutputStage::mixSettled (float* const* channels, int c, int n, const OutputSettings& s, double outGainTarget,
                              const DryRing& dry, const InputPowerTrace& trace, int latency) noexcept
{
    // Settled: no gain match, and the match gain, the output gain and the mix each where one
    // more step of its glide leaves it bit for bit (at its target, or stuck a step short of
    // it, as a glide ends). Then they stay there for the whole sub-block: only the running
    // means run per sample, and the mix runs on two samples at a time.
    const double outMix = (double) s.outMix;
    const bool settled = ! s.gainMatch && sameBits (matchGain, 1.0 + (matchGain - 1.0) * smoothCoef)
                      && sameBits (outGainNow, outGainTarget + (outGainNow - outGainTarget) * smoothCoef)
                      && sameBits (mixNow, mixNow + (outMix - mixNow) * 0.002) && dry.size >= n;
    if (! settled)
        return false;

    // The means' steps: 1 / count up to the limit, then the slow step.
    const double slowStep = 1.0 - slowCoef;
    const int64_t limit = meanCountLimit;
    const int traced = std::min (trace.fill, n);
    const double* v = trace.values.data();
    double in = inMean, out = outMean;
    int64_t inSeen = inCount, outSeen = outCount;
    for (int i = 0; i < traced; ++i)
    {
        ++inSeen;
        in += (v[i] - in) * (inSeen <= limit ? 1.0 / (double) inSeen : slowStep);
    }

    // At rest the chain hands the track through unchanged: with no latency the wet is the dry
    // track bit for bit, and the output powers are the traced input powers whenever the trace
    // took them with the same scale (0.5 for two channels, 1 for one: no rider gain). The
    // output mean then takes the input mean's steps from the same place, and is the same.
    const bool unchanged = latency == 0 && dry.holdsLast (channels[0], c >= 2 ? channels[1] : nullptr, n);
    const bool meansFollow = unchanged && traced == n && trace.channels == c && sameBits (trace.scale, c >= 2 ? 0.5 : 1.0)
                          && sameBits (inMean, outMean) && inCount == outCount;

    const float* l = channels[0];
    const float* r = channels[1];
    if (meansFollow)
    {
        out = in;
        outSeen = inSeen;
    }
    else
        for (int i = 0; i < n; ++i)
        {
            const double y0 = l[i];
            double p = y0 * y0; // 0 + a: a square is never -0
            if (c >= 2)
            {
                const double y1 = r[i];
                p = (p + y1 * y1) * 0.5;
            }
            ++outSeen;
            out += (p - out) * (outSeen <= limit ? 1.0 / (double) outSeen : slowStep);
        }
    inMean = in;
    outMean = out;
    inCount = inSeen;
    outCount = outSeen;

    // The wet the dry bit for bit, at gains and mix of 1: d + (w - d) is d (w - d being +0),
    // but +0 for a -0, as w + 0 is.
    if (unchanged && matchGain == 1.0 && mixNow == 1.0 && outGainNow == 1.0)
    {
        for (int k = 0; k < c; ++k)
            for (int i = 0; i < n; ++i)
                channels[k][i] += 0.0f;
        return true;
    }

    const int ringSize = dry.size;
    const int r0 = dry.delayedStart (latency, n);
    const int firstRun = std::min (n, ringSize - r0); // the dry samples up to the ring's end, then from its start
    for (int k = 0; k < c; ++k)
    {
        const float* ring = (k == 0 ? dry.left : dry.right).data();
        mixRun (channels[k], ring + r0, firstRun, matchGain, mixNow, outGainNow);
        mixRun (channels[k] + firstRun, ring, n - firstRun, matchGain, mixNow, outGainNow);
    }
    return true;
}

void OutputStage::mixRun (float* x, const float* dry, int n, double match, double mix, double gain) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd (match), m = _mm_set1_pd (mix), g = _mm_set1_pd (gain);
    for (; i + 2 <= n; i += 2)
    {
        const __m128d w = _mm_mul_pd (lanes::twoAt (x, i), a), d = lanes::twoAt (dry, i);
        lanes::storeTwo (x, i, _mm_mul_pd (_mm_add_pd (d, _mm_mul_pd (_mm_sub_pd (w, d), m)), g));
    }
#endif
    for (; i < n; ++i)
    {
        const double w = (double) x[i] * match;
        const double d = dry[i];
        x[i] = (float) ((d + (w - d) * mix) * gain);
    }
}

bool OutputStage::guardIdle (float* const* channels, int c, int n) const noexcept
{
    // With every sample finite and at most the ceiling the guard needs 1 throughout; a gain
    // not below the guard's threshold that one release step leaves where it is (1, or stuck
    // just below it) then stays, and the guard changes no sample: nothing to do. The ceiling in
    // floats: the largest float not above it, so the test is the guard's own.
    const double next = 1.0 + (guardGain - 1.0) * guardRelease;
    if (! (guardGain >= 0.99999 && guardGain <= 1.0) || ! sameBits (next, guardGain))
        return false;

    constexpr float limit = guardLimit();
    for (int k = 0; k < c; ++k)
    {
        const float* x = channels[k];
        int i = 0;
        bool within = true;
#if defined(__SSE2__)
        const __m128 mask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), top = _mm_set1_ps (limit);
        __m128 all = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (; i + 4 <= n; i += 4)
            all = _mm_and_ps (all, _mm_cmple_ps (_mm_and_ps (_mm_loadu_ps (x + i), mask), top));
        within = _mm_movemask_ps (all) == 0xf;
#endif
        for (; i < n; ++i)
            within = within && std::fabs (x[i]) <= limit;
        if (! within)
            return false;
    }
    return true;
}

void OutputStage::guard (float* const* channels, int c, int n) noexcept
{
    constexpr double ceiling = kGuardCeiling;
    float* l = channels[0];
    float* r = c >= 2 ? channels[1] : nullptr;

    for (int i = 0; i < n; ++i)
    {
        if (! std::isfinite (l[i]))
            l[i] = 0.0f;
        double peak = std::fabs ((double) l[i]);
        if (r != nullptr)
        {
            if (! std::isfinite (r[i]))
                r[i] = 0.0f;
            peak = std::max (peak, std::fabs ((double) r[i]));
        }

        const double need = peak > ceiling ? ceiling / peak : 1.0;
        if (guardGain > need)
            guardGain = need;
        else
            guardGain = need + (guardGain - need) * guardRelease;

        if (guardGain < 0.99999)
        {
            l[i] = (float) std::clamp ((double) l[i] * guardGain, -1.0, 1.0);
            if (r != nullptr)
                r[i] = (float) std::clamp ((double) r[i] * guardGain, -1.0, 1.0);
            lowestGuard = std::min (lowestGuard, (float) guardGain);
        }
    }
}

float OutputStage::takeLowestGuard() noexcept
{
    const float g = lowestGuard;
    lowestGuard = 1.0f;
    return g;
}

void OutputStage::phoneCheck (float* const* channels, int c, int n) noexcept
{
    c = std::min (c, 2);
    if (c <= 0)
        return;

    const float* l = channels[0];
    const float* r = c >= 2 ? channels[1] : channels[0];

    for (int i = 0; i < n; ++i)
    {
        double y = 0.5 * ((double) l[i] + (double) r[i]);
        y = phoneStates[0].process (phoneHighPass, y);
        y = phoneStates[1].process (phoneHighPass, y);
        y = phoneStates[2].process (phoneLowPass, y);
        y = phoneStates[3].process (phonePeak, y);
        const auto out = (float) (std::tanh (1.4 * y) / 1.4);
        for (int k = 0; k < c; ++k)
            channels[k][i] = out;
    }
}

void OutputStage::writeScope (ScopeRing& ring, const float* l, const float* r, int n) noexcept
{
    if (l == nullptr || r == nullptr)
        return;

    for (int i = 0; i < n; i += 4)
    {
        ring.next() = { l[i], r[i] };
        ring.advance();
    }
}
} // namespace vt
