#pragma once

// The repair steps that run on the track in every sub-block, after the analysis feeds and before
// the stage chain: declick, dehum, clean and deroom. Each acts only while its ride is effective
// (a solo never takes them out: soloed away they pass the sound at their delay, bypassed) and
// handles at most the first two channels. Declick delays the track by 128 samples, clean and
// deroom by 1024 each, for as long as they act; the reported latency counts exactly that.

#include "core/Rides.h"

#include <array>
#include <cstdint>

namespace vt
{
/** Declick: finds short clicks by their prediction error and bridges them with a cubic. Its ring
    keeps the last 512 samples of each channel; a click is repaired in the ring before its samples
    leave it, 128 samples after they came in. */
class Declicker
{
public:
    static constexpr int kRingSize = 512;
    static constexpr int kDelay = kDeclickDelay;
    static_assert (kDelay < kRingSize && (kRingSize & (kRingSize - 1)) == 0, "declick ring");

    void prepare() noexcept;

    /** effective: the declick ride acts in this block. Each time it starts acting the step
        starts afresh. */
    void process (float* const* ch, int numCh, int n, bool effective) noexcept;

private:
    void clear() noexcept;

    std::array<std::array<float, kRingSize>, 2> ring {};
    int64_t count = 0; // samples since the step started
    bool active = false;
};

/** The rings clean and deroom run their spectral frames over: per channel the dry track of the
    last 1024 samples, with one write index for both channels. Each sample leaves the dry ring
    1024 samples after it came in, so the frames' overlap-add output, which lags the input by one
    frame, lines up with it. */
struct FrameRings
{
    static constexpr int kSize = 1024;
    static constexpr int kHop = 256;

    std::array<std::array<float, kSize>, 2> dry {};
    int write = 0;

    void clear() noexcept;

    /** Per sample, the track as it was kSize samples ago replaces it. The frames go in here:
        the analysis ring takes the input, the overlap-add ring gives the processed sound that
        the step blends over the dry one, and a frame runs every kHop samples. */
    void run (float* const* ch, int numCh, int n) noexcept;
};

/** What clean and deroom share: their rings, and acting only while their ride is effective,
    cleared once each time it stops. */
class FrameStep
{
public:
    void prepare() noexcept
    {
        reset();
        active = false;
    }

    void reset() noexcept { rings.clear(); }

protected:
    /** Whether the step acts in this block; clears the state when the ride has just stopped. */
    bool acts (bool effective) noexcept
    {
        if (! effective && active)
            reset();
        active = effective;
        return effective;
    }

    FrameRings rings;

private:
    bool active = false;
};

/** Clean: a spectral cleaner behind a rumble high-pass (tonal whistles out, steady noise lowered
    in quiet passages). */
class Cleaner : public FrameStep
{
public:
    static constexpr int kDelay = kCleanDelay;
    static_assert (kDelay == FrameRings::kSize, "clean delays by one frame");

    void process (float* const* ch, int numCh, int n, bool effective) noexcept;
};

/** Deroom: a spectral de-reverberator. */
class DeRoom : public FrameStep
{
public:
    static constexpr int kDelay = kDeroomDelay;
    static_assert (kDelay == FrameRings::kSize, "deroom delays by one frame");

    void process (float* const* ch, int numCh, int n, bool effective) noexcept;
};
} // namespace vt
