#pragma once

// "bloom": the plate and the followers of the engine's bloom stage. The stage itself (what the
// followers follow and how the plate is fed) is the engine's; this class owns the state.

#include "modules/Blocks.h"
#include "modules/spaces/PlateReverb.h"

#include <array>
#include <vector>

namespace vt
{
class Bloom
{
public:
    void prepare (double sampleRate, int maxBlock);

    PlateReverb plate;
    AmountSmoother smoother;
    bool inUse = false;
    std::array<std::vector<float>, 5> scratch;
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
