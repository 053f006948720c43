#pragma once

// What the one-knob stages and the time and rhythm stages of the engine are built from, beside
// the stage frame: the frame whose amount glides, its start of a sub-block with the bypass and
// the redesign, a two-channel ring of a power-of-two length, and the song position they lock to.

#include "engine/stages/StageFrame.h"
#include "modules/Blocks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vt
{
/** The frame of a stage whose sound takes its amount beyond the fade (a filter's gain, a drive,
    a ratio): that amount, `held`, glides to the last amount above 0 over 20 ms and the stage's
    coefficients are made again from it every 16 samples while it moves. Made at once from a new
    amount, a filter jumped and the sound stepped. */
struct GlidingFrame : StageFrame
{
    double target = 0.0; // the last amount above 0 (`held` glides to it through `glide`)
    uint32_t run = 0;    // samples it has run since it came out of rest

    void prepare (double sr) noexcept
    {
        StageFrame::prepare (sr);
        target = 0.0;
        run = 0;
    }

    /** One sample of the glide, for a stage that takes `held` per sample. */
    double nextHeld() noexcept { return held = glide.next (target); }
};

/** The start of a sub-block of a stage on a GlidingFrame. Answers false while the stage is
    bypassed: the track passes bit for bit and, on going idle, the stage's state was cleared
    through `clear`, so it starts again as freshly prepared. Out of rest `held` starts at the
    amount (the fade is at 0); afterwards it glides to the last amount above 0, so while the ride
    goes off (amount 0, still fading) the stage keeps the sound of its last amount and only the
    fade moves. */
template <typename Clear>
bool beginGlidingStage (GlidingFrame& f, double amount, Clear&& clear) noexcept
{
    if (f.bypassed (amount))
    {
        if (f.dirty)
        {
            clear();
            f.dirty = false;
            f.held = f.target = 0.0;
            f.run = 0;
        }
        return false;
    }
    if (amount > 0.0)
        f.target = amount;
    if (! f.dirty)
    {
        f.held = f.glide.s = f.target;
        f.dirty = true;
    }
    return true;
}

/** One sub-block of a stage on a GlidingFrame (see beginGlidingStage) whose coefficients come
    from `held`: `design (held)` makes them out of rest and, while `held` glides, every 16 samples
    counted from the stage's own start (so blocks of any length give the same sound), with
    `render (ch, numCh, n)` called on the runs between; settled, render takes the rest at once. */
template <typename Clear, typename Design, typename Render>
void runStage (GlidingFrame& f, float* const* ch, int numCh, int n, double amount, Clear&& clear, Design&& design,
               Render&& render) noexcept
{
    const bool fresh = ! f.dirty;
    if (! beginGlidingStage (f, amount, clear))
        return;
    if (fresh)
        design (f.held);

    for (int done = 0; done < n;)
    {
        float* const view[2] { ch != nullptr && numCh > 0 ? ch[0] + done : nullptr,
                               ch != nullptr && numCh > 1 ? ch[1] + done : nullptr };
        if (f.held == f.target)
        {
            render (view, numCh, n - done);
            f.run += (uint32_t) (n - done);
            return;
        }
        const int phase = (int) (f.run & 15u);
        if (phase == 0)
        {
            for (int k = 0; k < 16; ++k)
                f.held = f.glide.next (f.target);
            design (f.held);
        }
        const int len = std::min (n - done, 16 - phase);
        render (view, numCh, len);
        f.run += (uint32_t) len;
        done += len;
    }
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
