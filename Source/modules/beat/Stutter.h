#pragma once

#include "modules/Blocks.h"
#include "modules/Storage.h"

#include <cstdint>
#include <vector>

namespace vt
{
/** Holds the last loop length of the track and repeats it, gated and shaped, while active; it
    records whenever it is not holding, so the loop is there the moment it is pressed. */
class Stutter
{
public:
    void prepare (double sampleRate, int maxBlock);

    /** length: the loop in samples; shape 0 flat, 1 ramp up, 2 ramp down, 3 sine; duty: the
        gated share of each repeat. */
    void process (float* const* ch, int numCh, int n, bool active, double length, int shape, double duty) noexcept;

    bool isHolding() const noexcept { return holding; }

    /** What it records (4.2 s). */
    struct Storage
    {
        std::vector<float> rings[2];
        static int ringLength (double sampleRate) noexcept { return (int) (4.2 * sampleRate) + 16; }
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return loops; }

    /** Not holding: it only records. */
    bool resting() const noexcept { return ! holding; }

private:
    Held<Storage> loops;
    Recorded recorded; // what the ring holds since it was handed over
    double sampleRate = 48000.0;
    double fader = 0.0;
    double faderCoef = 0.0;
    double fadeLength = 72.0;
    double gateLength = 0.0;
    static constexpr int kMaxChannels = 2;
    int ringLength = 1;
    int write = 0;
    int loopStart = 0;
    int loopLength = 64;
    int position = 0;
    int loopShape = 0;
    bool holding = false;
};
} // namespace vt
