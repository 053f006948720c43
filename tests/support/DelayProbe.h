#pragma once

// Signals and measurements for finding the delay of a process that may change the pitch.
// A pitch shift keeps where sound starts and stops, not the waveform, so the delay is taken from
// the energy envelope: noise switched on and off at random, smoothed to a 1 ms envelope, and
// the lag at which the output's envelope best matches the input's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vt::test
{
/** Noise bursts of 10 to 60 ms with gaps of 10 to 60 ms, level 0.3. */
inline std::vector<float> burstNoise (int sampleRate, double seconds, std::uint32_t seed)
{
    std::vector<float> x ((size_t) (seconds * sampleRate), 0.0f);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    std::uniform_int_distribution<int> length (sampleRate / 100, sampleRate * 6 / 100);
    bool on = true;
    for (size_t i = 0; i < x.size();)
    {
        const size_t end = std::min (x.size(), i + (size_t) length (rng));
        for (; i < end; ++i)
            x[i] = on ? noise (rng) : 0.0f;
        on = ! on;
    }
    return x;
}

/** 1 ms moving power of x, sample i covering i - half window .. i + half window. */
inline std::vector<double> envelope (const std::vector<float>& x, int sampleRate)
{
    const int w = std::max (1, sampleRate / 1000);
    std::vector<double> e (x.size(), 0.0);
    double run = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        run += (double) x[i] * x[i];
        if (i >= (size_t) w)
            run -= (double) x[i - (size_t) w] * x[i - (size_t) w];
        if (i >= (size_t) (w / 2))
            e[i - (size_t) (w / 2)] = run / w;
    }
    return e;
}

/** Delay of out behind in (samples, fractional), searched within expected +- range, comparing
    in[from .. to) with out shifted. */
inline double envelopeDelay (const std::vector<float>& in, const std::vector<float>& out, int sampleRate,
                             long expected, long range, long from, long to)
{
    const auto a = envelope (in, sampleRate);
    const auto b = envelope (out, sampleRate);
    double meanA = 0.0;
    for (long i = from; i < to; ++i)
        meanA += a[(size_t) i];
    meanA /= (double) (to - from);

    // The envelope is smooth, so a coarse search finds the peak and a fine one refines it.
    auto score = [&] (long lag, long stride)
    {
        double s = 0.0, bb = 0.0;
        for (long i = from; i < to; i += stride)
        {
            const long j = i + lag;
            const double v = (j >= 0 && j < (long) b.size()) ? b[(size_t) j] : 0.0;
            s += (a[(size_t) i] - meanA) * v;
            bb += v * v;
        }
        return bb > 0.0 ? s / std::sqrt (bb) : -1.0e300;
    };
    const long step = std::max (1, sampleRate / 4000);
    long best = expected;
    double bestScore = -1.0e300;
    for (long lag = expected - range; lag <= expected + range; lag += step)
        if (const double s = score (lag, step); s > bestScore)
            bestScore = s, best = lag;
    bestScore = -1.0e300;
    const long coarse = best;
    for (long lag = coarse - step; lag <= coarse + step; ++lag)
        if (const double s = score (lag, 1); s > bestScore)
            bestScore = s, best = lag;
    const double l = score (best - 1, 1), c = score (best, 1), r = score (best + 1, 1);
    const double den = l - 2.0 * c + r;
    return (double) best + (std::abs (den) > 0.0 ? 0.5 * (l - r) / den : 0.0);
}
} // namespace vt::test
