#pragma once

// "longhouse": six early reflections into a long plate; the tail ducks while the track plays.

#include "modules/Blocks.h"
#include "modules/spaces/PlateReverb.h"

#include <array>
#include <vector>

namespace vt
{
class Longhouse
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    static double decayFor (double amount) noexcept { return plateDecay (amount, 0.12f, 0.88f); }

    PlateReverb plate;

private:
    void runChunk (float* l, float* r, int numCh, int len, double amount) noexcept;

    AmountSmoother smoother;
    bool inUse = false;
    std::vector<float> ring;
    std::vector<float> plateL, plateR, reflL, reflR;
    double sampleRate = 48000.0;
    double reflStateL = 0.0, reflStateR = 0.0, outStateL = 0.0, outStateR = 0.0;
    double reflCoef = 0.0, outCoef = 0.0;
    PeakFollower duck; // rises while the level is above it: attack 10 ms, release 300 ms
    int mask = 0;
    int write = 0;
    std::array<int, 6> tapDelays {};
};
} // namespace vt
