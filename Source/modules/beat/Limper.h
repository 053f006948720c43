#pragma once

#include "modules/Blocks.h"
#include "modules/Storage.h"

#include <cstdint>
#include <vector>

namespace vt
{
/** Replaces the second step of every two-step cycle with a copy delayed by up to a third of a
    step, a little quieter: the groove limps. */
class Limper
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

    static constexpr uint32_t kRingMask = 65535;

    /** What it records (65536 samples). */
    struct Storage
    {
        std::vector<float> left, right;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tape; }

    /** Faded out: it only records. */
    bool resting() const noexcept { return isIdle (0.0, engage.s); }

private:
    Held<Storage> tape;
    Recorded recorded; // what the ring holds since it was handed over
    double sampleRate = 48000.0;
    double switchValue = 0.0;
    double switchCoef = 0.0;
    BeatClock clock;
    uint32_t write = 0;
    EngageFader engage;
    // The delay and the level law glide, and keep the last amount above 0 while it fades out:
    // taken raw, the delayed copy jumped in time when the amount or the grid moved.
    DelayGlide delay;
    AmountGlide level;
    double held = 0.0;
    bool inUse = false;
};
} // namespace vt
