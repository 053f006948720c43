#pragma once

// The ring of the reverbs and the longer delays: a float ring that also counts how far it has
// been written since it was last reset, and reads silence beyond that. Because of the count a
// reset is two stores, not a sweep over the buffer: the engine re-prepares whole banks of these
// rings on the render thread when a drop lands, and seconds of delay line could not be zeroed
// inside one block.

#include <algorithm>
#include <climits>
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
};

/** A counter of quiet samples that stops at INT_MAX instead of overflowing after hours of silence. */
inline void countQuiet (int& counter, int samples = 1) noexcept
{
    counter = counter > INT_MAX - samples ? INT_MAX : counter + samples;
}

/** The counter's value after preparation: long silent. */
inline constexpr int kLongSilent = 1 << 30;
} // namespace vt
