#pragma once

// "longhouse": six early reflections into a long plate; the tail ducks while the track plays.

#include "modules/Blocks.h"
#include "modules/Storage.h"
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

    /** Its plate, its reflection ring (0.2 s) and block scratch. */
    struct Storage
    {
        PlateReverb plate;
        std::vector<float> ring;
        std::vector<float> plateL, plateR, reflL, reflR;
        static size_t ringLength (double sampleRate) noexcept;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return room; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! room || room->plate.tailDone()); }

private:
    void runChunk (float* l, float* r, int numCh, int len, double amount) noexcept;

    AmountSmoother smoother;
    bool inUse = false;
    Held<Storage> room;
    double sampleRate = 48000.0;
    double reflStateL = 0.0, reflStateR = 0.0, outStateL = 0.0, outStateR = 0.0;
    double reflCoef = 0.0, outCoef = 0.0;
    PeakFollower duck; // rises while the level is above it: attack 10 ms, release 300 ms
    int mask = 0;
    int write = 0;
    std::array<int, 6> tapDelays {};
};
} // namespace vt
