#pragma once

// "spring": a spring-tank imitation without a plate: two feedback delay lines, each with twelve
// allpass stages of dispersion and a low-pass in its loop.

#include "modules/Blocks.h"
#include "modules/FillRing.h"

#include <array>

namespace vt
{
class Spring
{
public:
    static constexpr int kStages = 12;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** The coefficient of the dispersion's allpass stages at a rate. */
    static double allpassFor (double rate) noexcept;

    /** Consecutive quiet output samples. */
    int tailCounter() const noexcept { return tail; }

private:
    struct Line
    {
        FillRing ring;
        int delay = 0;
        std::array<double, kStages> prevIn {}, prevOut {};
        double lowState = 0.0;

        void clear() noexcept
        {
            ring.reset();
            prevIn.fill (0.0);
            prevOut.fill (0.0);
            lowState = 0.0;
        }

        double process (double input, double lowCoef, double allpassGain) noexcept;
    };

    Line lineA, lineB;
    double sampleRate = 48000.0;
    double lowCoef = 0.0;
    double allpassGain = 0.62;
    int tail = kLongSilent;
    Biquad highPass;
    AmountSmoother smoother;
    bool inUse = false;
};
} // namespace vt
