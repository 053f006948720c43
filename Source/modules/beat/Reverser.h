#pragma once

#include "modules/Blocks.h"
#include "modules/Storage.h"

#include <cstdint>
#include <vector>

namespace vt
{
/** Plays each slice of the beat grid backwards: the slice before it, mirrored around the slice
    start, with short crossfades at the slice edges. */
class Reverser
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

    /** What it records (17 s). */
    struct Storage
    {
        std::vector<float> left, right;
        static int ringLength (double sampleRate) noexcept { return std::max (1, (int) (17.0 * sampleRate)); }
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tape; }

    /** Faded out: it only records. */
    bool resting() const noexcept { return isIdle (0.0, amountS.s); }

private:
    Held<Storage> tape;
    const Storage* counted = nullptr; // the storage `fill` counts
    bool heard = false;               // it holds what its slices read since it was handed that storage
    double sampleRate = 48000.0;
    double phase = 0.0;
    int ringLength = 1;
    int write = 0;
    int fill = 0;
    int crossfade = 16;
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
