#pragma once

// Signals and measurements for the pitch tests: sines, the frequency of a tone from its zero
// crossings, the level of one frequency in a signal, and a run through a module in sub-blocks.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace vt::test
{
inline constexpr double kPitchPi = 3.14159265358979323846;

inline std::vector<float> sine (double hz, double sampleRate, double seconds, double level = 0.5)
{
    std::vector<float> x ((size_t) (seconds * sampleRate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (level * std::sin (2.0 * kPitchPi * hz * (double) i / sampleRate));
    return x;
}

/** Frequency from the spacing of upward zero crossings (interpolated) over y[from .. to). */
inline double zeroCrossingFrequency (const std::vector<float>& y, long from, long to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    long crossings = 0;
    for (long i = from + 1; i < to; ++i)
        if (y[(size_t) i - 1] < 0.0f && y[(size_t) i] >= 0.0f)
        {
            const double t = (double) (i - 1) + y[(size_t) i - 1] / (double) (y[(size_t) i - 1] - y[(size_t) i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (double) (crossings - 1) * sampleRate / (last - first) : 0.0;
}

/** Amplitude of the component at hz in y[from .. to) (Goertzel, Hann window). */
inline double toneLevel (const std::vector<float>& y, long from, long to, double hz, double sampleRate)
{
    const double w = 2.0 * kPitchPi * hz / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const long n = to - from;
    for (long i = 0; i < n; ++i)
    {
        const double h = 0.5 - 0.5 * std::cos (2.0 * kPitchPi * (double) i / (double) (n - 1));
        const double v = (double) y[(size_t) (from + i)] * h;
        re += v * std::cos (w * (double) i);
        im -= v * std::sin (w * (double) i);
        windowSum += h;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline double cents (double f, double reference)
{
    return 1200.0 * std::log2 (f / reference);
}

struct PitchTrack
{
    std::vector<float> l, r;
};

/** Runs a track through `process (channels, numChannels, n)` in place, in sub-blocks of `block`
    samples; a mono run (numCh 1) gives no second channel pointer and leaves r as it was. */
inline PitchTrack renderInPlace (const std::vector<float>& left, const std::vector<float>& right, int numCh, int block,
                             const std::function<void (float* const*, int, int)>& process)
{
    PitchTrack s { left, right };
    for (size_t i = 0; i < left.size(); i += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, left.size() - i);
        float* ch[2] = { s.l.data() + i, numCh >= 2 ? s.r.data() + i : nullptr };
        process (ch, numCh, n);
    }
    return s;
}
} // namespace vt::test
