#pragma once

// What the spaces and the delays share: the ring of the reverbs and the longer delays (and of the
// engine's short-ring stages), a float ring that also counts how far it has been written since it
// was last reset and reads silence beyond that; the quiet counters of their tails; and the sizing
// of their buffers.
//
// About the ring: Because of the count a
// reset is two stores, not a sweep over the buffer: the engine re-prepares whole banks of these
// rings on the render thread when a drop lands, and seconds of delay line could not be zeroed
// inside one block.

#include "modules/Blocks.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vt
{
struct FillRing
{
    std::vector<float> buf;
    int w = 0; // next slot written
    int c = 0; // writes since the last reset, at most the length

    /** Sizes the ring to n slots (at least 1) and resets it. Allocates only when the length
        changes, so a second preparation at the same rate is free. */
    void prepare (int n)
    {
        n = std::max (n, 1);
        if ((int) buf.size() != n)
            buf.assign ((size_t) n, 0.0f);
        reset();
    }

    /** Forgets everything written: every read returns 0 until it is written again. */
    void reset() noexcept { w = c = 0; }

    int size() const noexcept { return (int) buf.size(); }

    void write (float v) noexcept
    {
        const int n = (int) buf.size();
        buf[(size_t) w] = v;
        if (++w == n)
            w = 0;
        if (c < n)
            ++c;
    }

    /** The value written j writes ago (j >= 1; 1 is the latest write), 0 when fewer were made. */
    float ago (int j) const noexcept
    {
        if (j > c || j < 1)
            return 0.0f;
        int i = w - j;
        if (i < 0)
            i += (int) buf.size();
        return buf[(size_t) i];
    }

    /** A linear read at a real delay d (raised to at least 1): the value d + 1 samples old when
        read before this sample's write, as the echoes and the parrot read their lines. */
    float readDelay (double d) const noexcept
    {
        d = std::max (d, 1.0);
        const int e = (int) d;
        const float f = (float) (d - (double) e);
        const float a = ago (e + 1), b = ago (e + 2);
        return a + f * (b - a);
    }

    /** A linear read in double precision d samples behind the latest write (0 is that write
        itself), with no floor on d: the short rings of the engine's own stages. */
    double readBack (double d) const noexcept
    {
        const int k = (int) d;
        const double f = d - (double) k;
        return (double) ago (k + 1) * (1.0 - f) + (double) ago (k + 2) * f;
    }
};

/** A counter of quiet samples that stops at INT_MAX instead of overflowing after hours of silence. */
inline void countQuiet (int& counter, int samples = 1) noexcept
{
    counter = counter > INT_MAX - samples ? INT_MAX : counter + samples;
}

/** The counter's value after preparation: long silent. */
inline constexpr int kLongSilent = 1 << 30;

/** The running time of a module's wobbles and sweeps, kept as a count of samples so that it
    reads the same however the host cuts its blocks. */
struct SampleClock
{
    int64_t samples = 0;

    /** The time in seconds of sample i of the current block. */
    double at (int i, double sampleRate) const noexcept { return (double) (samples + i) / sampleRate; }

    void advance (int n) noexcept { samples += std::max (n, 0); }
};

/** The two crossfaded grains of a delay-line pitch shifter: a power-of-two ring (mask) just
    written at `write`, read phase * grain + 1 samples behind it and half a cycle later, each under
    a squared-sine window; the windows sum to 1 and each is 0 where its delay jumps back. */
inline double grainPair (const float* ring, int mask, int write, double grain, double phase) noexcept
{
    auto tap = [=] (double p) noexcept {
        const double pos = (double) write - (p * grain + 1.0);
        const double k = std::floor (pos);
        const double f = pos - k;
        const int i = (int) k;
        return (double) ring[(size_t) (i & mask)] * (1.0 - f) + (double) ring[(size_t) ((i + 1) & mask)] * f;
    };
    const double phaseB = frac (phase + 0.5);
    const double sa = std::sin (kPi * phase), sb = std::sin (kPi * phaseB);
    return tap (phase) * sa * sa + tap (phaseB) * sb * sb;
}

/** The smallest power of two >= n (at least 1). */
inline int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

/** Sizes a ring whose every slot may be read and clears it; allocates only when the length
    changes. */
inline void sizeZeroed (std::vector<float>& v, size_t n)
{
    if (v.size() != n)
        v.assign (n, 0.0f);
    else
        std::fill (v.begin(), v.end(), 0.0f);
}

/** A block with no channels: only the amount smoother runs. */
inline void runSmootherOnly (AmountSmoother& s, double amount, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        s.next (amount);
}

/** Held for the length of a process call: tails that decay towards nothing become zeros, not
    subnormal numbers, wherever the module runs (the engine sets the same for its whole block). */
using NoDenormals = juce::ScopedNoDenormals;
} // namespace vt
