#pragma once

// "slap": a single dark tape slap at 80, 110 or 140 ms, with a slow wobble, soft saturation in
// its loop and the left and right repeats 6 ms apart.

#include "modules/Blocks.h"
#include "modules/FillRing.h"
#include "modules/Storage.h"

#include <vector>

namespace vt
{
class Slapper
{
public:
    static constexpr double kTime[3] { 0.08, 0.11, 0.14 };

    void prepare (double sampleRate, int maxBlock);
    /** timeIndex: the "slapTime" choice, clamped to 0..2. */
    void process (float* const* ch, int numCh, int n, double amount, int timeIndex) noexcept;

    /** Its two rings (0.2 s each). */
    struct Storage
    {
        std::vector<float> ringL, ringR;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return rings; }

    /** Faded out: it forgets its rings at once. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s); }

private:
    void clearOwnState() noexcept;

    Held<Storage> rings;
    double sampleRate = 48000.0;
    SampleClock time;
    double delay = -1.0;
    int write = 0;
    AmountSmoother smoother;
    GateFader gate; // what enters the rings: it starts empty, so the first answer fades in
    bool inUse = false;
    BiquadCoefs hpK, lpK;
    BiquadState hpL, hpR, lpL, lpR;
};
} // namespace vt
