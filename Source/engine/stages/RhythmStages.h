#pragma once

// The chopper and the tape stop: two rhythm rides the engine computes itself.

#include "modules/Blocks.h"
#include "modules/Storage.h"

#include <vector>

namespace vt
{
/** A volume gate that plays one of five sixteenth-note patterns, locked to the song: step 0
    falls on every multiple of four quarter notes. */
class Chopper
{
public:
    void prepare (double sampleRate, int maxBlock);

    /** pattern 0..4 (clamped); ppq is the sub-block's song position, negative without one. */
    void process (float* const* ch, int numCh, int n, double amount, int pattern, double bpm, double ppq) noexcept;

private:
    double sampleRate = 48000.0;
    double gate = 1.0;
    double gateCoef = 0.0;
    double phase = 0.0;
    double smoothed = 0.0;
    double amountCoef = 0.0;
};

/** Slows the track down to a halt like a tape losing power, and catches up with the live track
    when released. Its rings record all the time, also while it passes the track unchanged. */
class TapeStop
{
public:
    static constexpr uint32_t kRingLength = 524288;
    static constexpr double kMaxLag = 524280.0;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    double currentSpeed() const noexcept { return speed; }
    double currentLag() const noexcept { return lag; }

    /** What it records: its two rings of kRingLength. */
    struct Storage
    {
        std::vector<float> rings[2];
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tape; }

    /** Off and caught up with the live track: it only records. */
    bool resting() const noexcept { return lag <= 0.0 && fade <= 0.0; }

private:
    Held<Storage> tape;
    uint32_t write = 0;
    double sampleRate = 48000.0;
    double lag = 0.0;
    double speed = 1.0;
    double speedCoef = 0.0;
    double fade = 0.0;
};
} // namespace vt
