#pragma once

// Signals and measurements shared by the module and stage tests.

#include "modules/Blocks.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace vt::test
{
/** Two channels of audio as the modules see it. */
struct Stereo
{
    std::vector<float> l, r;

    explicit Stereo (int n = 0) : l ((size_t) n, 0.0f), r ((size_t) n, 0.0f) {}

    int size() const noexcept { return (int) l.size(); }
    float* const* at (int i) noexcept
    {
        ptrs[0] = l.data() + i;
        ptrs[1] = r.data() + i;
        return ptrs;
    }

private:
    float* ptrs[2] {};
};

inline Stereo sine (double hz, double amplitude, int n, double sr, double phase = 0.0)
{
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.l[(size_t) i] = s.r[(size_t) i] = (float) (amplitude * std::sin (kTwoPi * hz * i / sr + phase));
    return s;
}

inline Stereo whiteNoise (double amplitude, int n, uint32_t seed)
{
    Noise g { seed };
    Stereo s (n);
    for (int i = 0; i < n; ++i)
    {
        s.l[(size_t) i] = (float) (amplitude * g.bipolar());
        s.r[(size_t) i] = (float) (amplitude * g.bipolar());
    }
    return s;
}

/** Runs process (channels, numChannels, n, firstSample) over the audio in blocks. */
inline void runBlocks (Stereo& audio, int block, int numCh,
                       const std::function<void (float* const*, int, int, int)>& process)
{
    for (int i = 0; i < audio.size(); i += block)
    {
        const int n = std::min (block, audio.size() - i);
        process (audio.at (i), numCh, n, i);
    }
}

inline double rms (const std::vector<float>& x, int from, int to)
{
    double p = 0.0;
    for (int i = from; i < to; ++i)
        p += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (p / std::max (1, to - from));
}

inline double peak (const std::vector<float>& x, int from, int to)
{
    double p = 0.0;
    for (int i = from; i < to; ++i)
        p = std::fmax (p, std::fabs ((double) x[(size_t) i]));
    return p;
}

inline double db (double linear)
{
    return 20.0 * std::log10 (linear);
}

/** The complex amplitude of the hz component of x over [from, to) (a sine of amplitude A reads
    as magnitude A). */
inline std::complex<double> tone (const std::vector<float>& x, double hz, double sr, int from, int to)
{
    std::complex<double> acc = 0.0;
    for (int i = from; i < to; ++i)
        acc += (double) x[(size_t) i] * std::polar (1.0, -kTwoPi * hz * i / sr);
    return acc * (2.0 / std::max (1, to - from));
}

/** The mean frequency of x over [from, to) from its upward zero crossings (interpolated). */
inline double zeroCrossingHz (const std::vector<double>& x, double sr, int from, int to)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = std::max (from, 1); i < to; ++i)
        if (x[(size_t) i - 1] < 0.0 && x[(size_t) i] >= 0.0)
        {
            const double t = (double) (i - 1) + x[(size_t) i - 1] / (x[(size_t) i - 1] - x[(size_t) i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    return count > 0 ? sr * count / (last - first) : 0.0;
}
} // namespace vt::test
