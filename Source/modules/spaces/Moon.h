#pragma once

// "moon": a long pre-delay and four long diffusers into a plate with a high fixed decay, heard
// through two slowly wandering output delays.

#include "modules/Blocks.h"
#include "modules/Storage.h"
#include "modules/spaces/PlateReverb.h"

#include <array>
#include <vector>

namespace vt
{
class Moon
{
public:
    static constexpr double kDecay = 0.94;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** Its plate, pre-delay, diffusers, output delays and block scratch. */
    struct Storage
    {
        PlateReverb plate;
        std::vector<float> preDelay;
        std::vector<float> diffused, plateL, plateR;
        std::array<std::vector<float>, 4> diffusers;
        std::vector<float> outRingL, outRingR;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tank; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! tank || tank->plate.tailDone()); }

private:
    void runChunk (float* l, float* r, int numCh, int len, double amount) noexcept;
    void clearOwnState() noexcept;

    Held<Storage> tank;
    int preDelayPos = 0;
    std::array<int, 4> diffuserPos {};
    int outPos = 0;
    double sampleRate = 48000.0;
    SampleClock time;
    double outStateL = 0.0, outStateR = 0.0, outCoef = 0.0;
    AmountSmoother smoother;
    bool inUse = false;
};
} // namespace vt
