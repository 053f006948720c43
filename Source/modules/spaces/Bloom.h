#pragma once

// "bloom": the plate and the followers of the engine's bloom stage. The stage itself (what the
// followers follow and how the plate is fed) is the engine's; this class owns the state.

#include "modules/Blocks.h"
#include "modules/Storage.h"
#include "modules/spaces/PlateReverb.h"

#include <array>
#include <vector>

namespace vt
{
class Bloom
{
public:
    void prepare (double sampleRate, int maxBlock);

    /** Its plate and block scratch. */
    struct Storage
    {
        PlateReverb plate;
        std::array<std::vector<float>, 5> scratch;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tank; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! tank || tank->plate.tailDone()); }

    Held<Storage> tank;
    AmountSmoother smoother;
    bool inUse = false;
    double sampleRate = 48000.0;

    // Followers, with their start values.
    double power = 1e-9;   // input power
    double slowDb = -24.0; // slow level in dB
    double amount = 0.0;   // bloom amount
    double second = 0.0;   // second follower

    // One-pole coefficients.
    double powerUp = 0.0, powerDown = 0.0, slowCoef = 0.0, bloomUp = 0.0, bloomDown = 0.0, secondUp = 0.0,
           secondDown = 0.0;
};
} // namespace vt
