/*
 * Builds test signals, drives a process call over them block by block and measures single
 * channels. Channels owns the samples; the generators and measurements take one channel's vector,
 * while inBlocks hands out pointers into the same storage, so processing in place changes what is
 * measured next.
 */
#pragma once

// Signals and measurements the module tests share.

#include "modules/Blocks.h"

#include <cmath>
#include <vector>

namespace vt_test
{
/** A stereo (or mono) buffer with channel pointers the modules take. */
struct Channels
{
    // The pointers are taken once, so resizing a channel in data later would leave ptrs dangling.
    explicit Channels (int numCh, int n) : data ((size_t) numCh, std::vector<float> ((size_t) n, 0.0f))
    {
        for (auto& c : data)
            ptrs.push_back (c.data());
    }

    float* const* get() { return ptrs.data(); }
    int size() const { return (int) data[0].size(); }
    std::vector<float>& operator[] (int c) { return data[(size_t) c]; }

    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

inline void sine (std::vector<float>& x, double hz, double rate, double amp = 0.5, int offset = 0)
{
    // offset continues the phase: a buffer filled with offset 64 follows on from a 64-sample one.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (amp * std::sin (vt::kTwoPi * hz * (double) (i + (size_t) offset) / rate));
}

inline void noise (std::vector<float>& x, uint32_t seed, double amp = 0.5)
{
    vt::Noise n { seed };
    for (auto& v : x)
        v = (float) (amp * n.bipolar());
}

/** RMS of x[from .. to). */
inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = 0)
{
    // A zero or too large end means the end of x.
    if (to == 0 || to > x.size())
        to = x.size();
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

// The tiny addend keeps silence finite, at -600 dB.
inline double db (double ratio) { return 20.0 * std::log10 (ratio + 1e-30); }

/** The amplitude of the hz component of x[from ..]. */
inline double toneLevel (const std::vector<float>& x, double hz, double rate, size_t from = 0)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        const double w = vt::kTwoPi * hz * (double) i / rate;
        re += (double) x[i] * std::cos (w);
        im += (double) x[i] * std::sin (w);
    }
    // Over whole cycles a sine of amplitude 0.5 sums to 0.25 per sample, which the 2 restores;
    // from must lie below x.size().
    return 2.0 * std::sqrt (re * re + im * im) / (double) (x.size() - from);
}

/** The lag (0..maxLag) at which b best matches a. */
inline int bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag, size_t from)
{
    int best = 0;
    double bestSum = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        // a must reach as far as b, since lag 0 reads both to b's end.
        for (size_t i = from; i + (size_t) lag < b.size(); ++i)
            sum += (double) a[i] * b[i + (size_t) lag];
        // Strictly greater, so a tie keeps the smallest lag.
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

/** Runs a process call over x in blocks of `block` samples. */
template <typename F>
void inBlocks (Channels& x, int block, F&& process)
{
    const int n = x.size();
    for (int start = 0; start < n; start += block)
    {
        // With 100 samples and block 64 the calls get 64, then 36 at start 64; block must be
        // positive.
        const int len = std::min (block, n - start);
        float* p[2] = { x.ptrs[0] + start, x.ptrs.size() > 1 ? x.ptrs[1] + start : nullptr };
        process (p, (int) x.ptrs.size(), len, start);
    }
}
} // namespace vt_test
