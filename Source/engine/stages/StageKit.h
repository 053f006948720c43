#pragma once

// What the one-knob stages and the time and rhythm stages of the engine are built from, beside
// the stage frame: its start of a sub-block with the bypass and the redesign, a two-channel ring
// of a power-of-two length, and the song position they lock to.

#include "engine/stages/StageFrame.h"
#include "modules/Blocks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vt
{
/** The shared frame's start of a sub-block. Answers false while the stage is bypassed: the track
    passes bit for bit and, once on going idle, the stage's state was cleared through `clear`, so
    it starts again as freshly prepared. `design` runs when the amount moved by more than 0.0001.
    While the ride goes off (amount 0, still fading) the stage keeps the sound of its last amount,
    `held`, so only the fade moves: a filter redesigned at that moment would click. */
template <typename Clear, typename Design>
bool beginStage (StageFrame& f, double amount, Clear&& clear, Design&& design) noexcept
{
    if (f.bypassed (amount))
    {
        if (f.dirty)
        {
            clear();
            f.dirty = false;
            f.last = -1.0;
            f.held = 0.0;
        }
        return false;
    }
    if (amount > 0.0 && f.coefsDue (amount, 0.0001))
    {
        design (amount);
        f.held = amount;
    }
    f.dirty = true;
    return true;
}

/** Two channels of delay ring with one write index. */
struct StageRing
{
    std::vector<float> ring[2];
    uint32_t mask = 0;
    uint32_t write = 0;

    /** Holds at least `seconds` at the rate; allocates. */
    void prepare (double seconds, double sampleRate)
    {
        uint32_t size = 1024;
        while ((double) size < seconds * sampleRate + 8.0)
            size <<= 1;
        for (auto& r : ring)
            r.assign (size, 0.0f);
        mask = size - 1;
        write = 0;
    }

    void clear() noexcept
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        write = 0;
    }

    void push (int c, float x) noexcept { ring[c][write] = x; }
    void advance() noexcept { write = (write + 1u) & mask; }

    /** The sub-block pushed and advanced sample by sample, as block copies: the first numCh
        (at most two) channels are recorded, the index moves on by n even without channels. */
    void record (const float* const* ch, int numCh, int n) noexcept
    {
        if (n <= 0)
            return;
        const int length = (int) mask + 1;
        int next = (int) ((write + (uint32_t) n) & mask);
        for (int c = 0; c < std::min (numCh, 2); ++c)
            next = writeRing (ring[c].data(), length, (int) write, ch[c], n);
        write = (uint32_t) next;
    }

    /** The sample d samples before the one last pushed (d = 0 reads it), linearly interpolated. */
    double read (int c, double d) const noexcept
    {
        return ringRead (ring[c].data(), mask, write, std::clamp (d, 0.0, (double) (mask - 2u)));
    }

    double longest() const noexcept { return (double) (mask - 2u); }
};

/** A stage's delay ring as its storage (modules/Storage.h), holding at least `Milliseconds`. */
template <int Milliseconds>
struct StageRingStorage
{
    StageRing ring;
    void prepare (double sampleRate, int) { ring.prepare (Milliseconds / 1000.0, sampleRate); }
};

/** The song position in beats at each sample: taken from the host while it plays, free-running
    at the current tempo from where it stood while it is stopped. */
struct SongClock
{
    double beat = 0.0; // position at the block start
    double step = 0.0; // beats per sample

    void begin (double ppq, double bpm, double sampleRate) noexcept
    {
        if (ppq >= 0.0)
            beat = ppq;
        step = bpm / 60.0 / sampleRate;
    }

    double at (int i) const noexcept { return beat + (double) i * step; }
    void end (int n) noexcept { beat += (double) n * step; }
};

/** Hash of an integer to 0..1, the same for the same step of the song. */
inline double stepRandom (int64_t step, uint32_t salt) noexcept
{
    auto x = (uint64_t) step * 0x9E3779B97F4A7C15ull + salt;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return (double) (x >> 11) * (1.0 / 9007199254740992.0);
}
} // namespace vt
