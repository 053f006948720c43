#pragma once

#include "modules/Blocks.h"
#include "modules/Storage.h"

#include <cstdint>
#include <vector>

namespace vt
{
/** Random events on the half beats, fixed by the song position: a reversed swell of the last
    half beat, a warble, or three fast repeats of the last grain spread left and right. */
class Magic
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double bpm, double ppq) noexcept;

    /** The hash of a step index that decides the events: fmix64 of (k * 0x9e3779b1) ^ seed, its
        low 24 bits as 0..1. */
    static double hash (int64_t k, uint64_t seed) noexcept;

    /** What it records (2.2 s). */
    struct Storage
    {
        std::vector<float> left, right;
        static int ringLength (double sampleRate) noexcept { return (int) (2.2 * sampleRate) + 8; }
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tape; }

    /** Faded out with no event sounding: it only records. */
    bool resting() const noexcept { return isIdle (0.0, amountS.s) && kind < 0; }

private:
    Held<Storage> tape;
    Recorded recorded; // what the ring holds since it was handed over
    double sampleRate = 48000.0;
    double eventGain = 0.0;
    double freeCounter = 0.0;
    int write = 0;
    int ringLength = 1;
    int kind = -1;
    int eventCounter = 0, eventLength = 0, grain = 0, eventStart = 0;
    int64_t lastStep = -1, freeStep = 0;
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
