#include "modules/beat/Reverser.h"

#include <algorithm>

namespace vt
{
void Reverser::Storage::prepare (double sr, int)
{
    left.assign ((size_t) ringLength (sr), 0.0f);
    right.assign ((size_t) ringLength (sr), 0.0f);
}

void Reverser::prepare (double sr, int maxBlock)
{
    counted = nullptr;
    sampleRate = sr;
    ringLength = Storage::ringLength (sr);
    tape.prepare (sr, maxBlock);
    phase = 0.0;
    write = fill = 0;
    crossfade = std::max ((int) (0.006 * sr), 16);
    amountS.prepare (sr);
    inUse = false;
}

void Reverser::process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept
{
    if (! tape || (int) tape->left.size() != ringLength || (int) tape->right.size() != ringLength)
        return; // without its storage at rest, as with its ride off
    auto& left = tape->left;
    auto& right = tape->right;
    n = std::max (n, 0);
    const int nc = std::clamp (numCh, 0, 2);
    const int slice = std::max ((int) std::fmin (60.0 * beats / std::fmax (bpm, 30.0) * sampleRate, 8.0 * sampleRate),
                                64);
    if (ppq >= 0.0 && beats > 0.0)
        phase = frac (ppq / beats);
    // A fresh ring holds silence: it counts what it holds from nothing, and the reversing fades
    // in once the ring holds what the rest of the slice reads (the slice before, back from the
    // position in this one): reading back into the silence before, a slice stepped.
    if (tape.get() != counted)
    {
        counted = tape.get();
        fill = 0;
        heard = false;
    }

    const auto record = [&] (int i) {
        if (nc > 0)
        {
            left[(size_t) write] = ch[0][i];
            right[(size_t) write] = ch[nc > 1 ? 1 : 0][i];
        }
    };

    if (isIdle (amount, amountS.s))
    {
        write = writeRingPair (left.data(), right.data(), ringLength, write, ch, nc, n);
        fill = (int) std::min ((int64_t) fill + n, (int64_t) ringLength);
        inUse = false;
    }
    else
    {
        inUse = true;
        const double x = (double) crossfade;
        // The position in the slice counts whole samples from the block start. Taken from the
        // song position it can land a hair below a whole sample; truncating that would read the
        // reversed track two samples off for one sample, a click.
        double start = phase * (double) slice;
        if (std::fabs (start - std::nearbyint (start)) < 1e-6)
            start = std::nearbyint (start);
        for (int i = 0; i < n; ++i)
        {
            const int b = std::min ((int) std::fmod (start + (double) i, (double) slice), slice - 1);
            if (! heard && fill >= slice + b)
            {
                heard = true;
                // At a slice's start its window is shut: the reversing opens with it, as at every
                // slice, and needs no fade of its own.
                if (b == 0)
                    amountS.s = amount;
            }
            const double s = amountS.next (heard ? amount : 0.0);
            record (i);
            const double win = std::fmin (std::fmin ((double) b / x, 1.0), (double) (slice - 1 - b) / x);
            if (fill >= 2 * b + 2)
            {
                const int read = (write - (2 * b + 1) + ringLength) % ringLength;
                const float* rings[2] { left.data(), right.data() };
                for (int c = 0; c < nc; ++c)
                {
                    const double dry = ch[c][i];
                    const double rev = rings[c][read];
                    ch[c][i] = toSample (dry * (1.0 - s * win) + rev * s * win);
                }
            }
            fill = std::min (fill + 1, ringLength);
            if (++write >= ringLength)
                write = 0;
        }
    }
    phase = std::fmod (phase + (double) n / (double) slice, 1.0);
}
} // namespace vt
