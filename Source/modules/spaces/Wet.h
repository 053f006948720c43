#pragma once

// "wet": the plain plate send. The track goes into a plate whose decay follows the amount, and
// half the smoothed amount of the plate's output is added to it.

#include "modules/Blocks.h"
#include "modules/Storage.h"
#include "modules/spaces/PlateReverb.h"

#include <vector>

namespace vt
{
class Wet
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** The decay its plate runs at for an amount. */
    static double decayFor (double amount) noexcept { return plateDecay ((float) (0.75 * amount + 0.12)); }

    /** Its plate and block scratch. */
    struct Storage
    {
        PlateReverb plate;
        std::vector<float> scratchL, scratchR;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tank; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! tank || tank->plate.tailDone()); }

private:
    AmountSmoother smoother;
    bool inUse = false;
    Held<Storage> tank;
};
} // namespace vt
