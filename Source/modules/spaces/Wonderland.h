#pragma once

// "wonderland": an octave-up shimmer, fed back from the plate's own output, in front of a plate
// with a fixed long decay.

#include "modules/Blocks.h"
#include "modules/Storage.h"
#include "modules/spaces/PlateReverb.h"

#include <array>
#include <vector>

namespace vt
{
class Wonderland
{
public:
    /** The decay of its plate: the plain send's rule for 0.95, held in single precision. */
    static constexpr double kDecay = 0.9258204798847298;
    static constexpr int kBlock = 64; // a power of two

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** Its plate and the shimmer's ring. */
    struct Storage
    {
        PlateReverb plate;
        std::vector<float> shimmer;
        static size_t shimmerLength (double sampleRate) noexcept;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tank; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! tank || tank->plate.tailDone()); }

private:
    void clearOwnState() noexcept;
    void runBlock (float* l, float* r, int len, double amount, double step) noexcept;

    Held<Storage> tank;
    int mask = 0;
    int write = 0;
    double grain = 2880.0;
    double phase = 0.0;
    std::array<float, kBlock> plateIn {}, plateL {}, plateR {};
    // The plate's output of the last 64 samples: the shimmer feeds back what the plate gave 64
    // samples ago, whatever the host's block size.
    std::array<float, kBlock> feedback {};
    int feedbackPos = 0;
    Biquad lowPass, highPass;
    double sampleRate = 48000.0;
    AmountSmoother smoother;
    bool inUse = false;
};
} // namespace vt
