#pragma once

// Signals and measures for the engine's own stages: pink noise, band levels, click tracks and
// where their clicks come out.

#include "../modules/ModuleTestSignals.h"

#include <functional>
#include <vector>

namespace vt_test
{
/** Points the channel pointers at the data again, after a channel was assigned anew. */
inline Channels& repoint (Channels& x)
{
    for (size_t c = 0; c < x.data.size(); ++c)
        x.ptrs[c] = x.data[c].data();
    return x;
}

/** Pink noise (-3 dB per octave, Paul Kellet's filter on white noise), about `amp` RMS. */
inline std::vector<float> pink (size_t n, uint32_t seed, double amp = 0.1)
{
    vt::Noise white { seed };
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> out (n);
    for (auto& v : out)
    {
        const double w = white.bipolar();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = (float) (amp * 0.35 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362));
        b6 = w * 0.115926;
    }
    return out;
}

/** The RMS in dB of x[from ..) within lo..hi Hz (fourth-order cookbook band edges; lo 0 or hi
    0 leave that side open). */
inline double bandDb (const std::vector<float>& x, double rate, double lo, double hi, size_t from = 0)
{
    vt::Biquad f[4];
    int count = 0;
    if (lo > 0.0)
        f[count++].k = vt::rbj::highPass (lo, 0.54, rate), f[count++].k = vt::rbj::highPass (lo, 1.31, rate);
    if (hi > 0.0)
        f[count++].k = vt::rbj::lowPass (hi, 0.54, rate), f[count++].k = vt::rbj::lowPass (hi, 1.31, rate);
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        for (int j = 0; j < count; ++j)
            v = f[j].process (v);
        if (i >= from)
            sum += v * v;
    }
    return 10.0 * std::log10 (sum / (double) (x.size() - from) + 1e-30);
}

/** The RMS in dB of x[from ..) through a narrow cookbook band-pass at hz. */
inline double narrowDb (const std::vector<float>& x, double rate, double hz, double q, size_t from = 0)
{
    vt::Biquad f;
    f.k = vt::rbj::bandPass (hz, q, rate);
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double v = f.process (x[i]);
        if (i >= from)
            sum += v * v;
    }
    return 10.0 * std::log10 (sum / (double) (x.size() - from) + 1e-30);
}

/** The correlation of a and b over [from ..). */
inline double correlation (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = from; i < a.size(); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb + 1e-30);
}

/** One-sample clicks of height `amp` at the given sample positions. */
inline std::vector<float> clicks (size_t n, const std::vector<long>& at, float amp = 0.8f)
{
    std::vector<float> x (n, 0.0f);
    for (const long i : at)
        if (i >= 0 && (size_t) i < n)
            x[(size_t) i] = amp;
    return x;
}

/** The positions of the local peaks of |x| above `threshold`, at least `gap` samples apart. */
inline std::vector<long> peaksOf (const std::vector<float>& x, double threshold, long gap = 200)
{
    std::vector<long> found;
    for (long i = 0; i < (long) x.size(); ++i)
    {
        if (std::fabs (x[(size_t) i]) < threshold)
            continue;
        long best = i;
        for (long j = i; j < std::min ((long) x.size(), i + gap); ++j)
            if (std::fabs (x[(size_t) j]) > std::fabs (x[(size_t) best]))
                best = j;
        found.push_back (best);
        i = best + gap;
    }
    return found;
}

/** The frequency of x[from .. to) from its rising zero crossings (interpolated). */
inline double crossingHz (const std::vector<float>& x, double rate, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? (double) (count - 1) * rate / (last - first) : 0.0;
}

/** Tone bursts: `hz` for `on` samples, then silence for `off`, over and over, n samples long. */
inline std::vector<float> bursts (size_t n, double hz, double rate, size_t on, size_t off, double amp = 0.3)
{
    std::vector<float> x (n, 0.0f);
    for (size_t i = 0; i < n; ++i)
        if (i % (on + off) < on)
            x[i] = (float) (amp * std::sin (vt::kTwoPi * hz * (double) (i % (on + off)) / rate));
    return x;
}

/** The largest jump from one sample to the next of x[from .. to). */
inline double largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    double d = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        d = std::max (d, (double) std::fabs (x[i] - x[i - 1]));
    return d;
}
} // namespace vt_test
