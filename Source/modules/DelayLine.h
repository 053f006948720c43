#pragma once

#include <algorithm>
#include <vector>

namespace vt
{
/** A fixed delay of `delay` samples on up to two channels, in place. The ring holds delay + 1
    samples and one write index serves both channels: each sample is written at the write index
    and the sample written `delay` samples earlier is read from the slot after it, which becomes
    the next write index. A delay of 0 passes the sound through. */
struct DelayLine
{
    std::vector<float> ring[2];
    int size = 1;
    int write = 0;

    /** Allocates; call from preparation. */
    void prepare (int delaySamples)
    {
        size = std::max (0, delaySamples) + 1;
        for (auto& r : ring)
            r.assign ((size_t) size, 0.0f);
        write = 0;
    }

    void clear() noexcept
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        write = 0;
    }

    int delay() const noexcept { return size - 1; }

    /** One sample of channel k through the line, for a caller that steps the samples itself:
        write x, answer the sample `delay` samples older. Call advance() once per sample after
        the channels. */
    float step (int k, float x) noexcept
    {
        const int read = write + 1 == size ? 0 : write + 1;
        ring[k][(size_t) write] = x;
        return ring[k][(size_t) read];
    }

    void advance() noexcept { write = write + 1 == size ? 0 : write + 1; }

    /** Delays numCh (at most 2) channels of n samples. With no channels the write index still
        moves on by n, so the delay keeps its phase with the track. */
    void process (float* const* ch, int numCh, int n) noexcept
    {
        numCh = std::clamp (numCh, 0, 2);
        if (size <= 1 || (int) ring[0].size() != size || (int) ring[1].size() != size)
            return;

        for (int i = 0; i < n; ++i)
        {
            const int read = write + 1 == size ? 0 : write + 1;
            for (int k = 0; k < numCh; ++k)
            {
                float* r = ring[k].data();
                r[write] = ch[k][i];
                ch[k][i] = r[read];
            }
            write = read;
        }
    }
};
} // namespace vt
