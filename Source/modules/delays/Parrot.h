#pragma once

// "parrot": answers two beats later with what was played, a fourth up with a warble and band
// limited, placed a little to the right; past half amount a second answer follows at four beats,
// a fifth up.

#include "modules/Blocks.h"
#include "modules/FillRing.h"
#include "modules/Storage.h"

#include <vector>

namespace vt
{
class Parrot
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double bpm) noexcept;

    /** The first answer's delay in samples (two beats) at a tempo. */
    static double answerDelay (double bpm, double sampleRate) noexcept;

    /** What it heard (4.5 s). */
    struct Storage
    {
        FillRing input;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return heard; }

    /** Faded out and its last answers sounded (5 s). */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && fade > (int) (5.0 * sampleRate); }

private:
    struct Voice
    {
        std::vector<float> ring;
        int mask = 0;
        int write = 0;
        double grain = 1920.0;
        double phase = 0.0;

        void prepare (double sampleRate);
        void clear() noexcept;
        /** Writes x and returns the shifted output, ratio the pitch ratio of the moment. */
        float process (float x, double ratio) noexcept;
    };

    void clearOwnState() noexcept;

    Held<Storage> heard;
    Voice first, second;
    BiquadCoefs hpK, lpK;
    BiquadState hpZ, lpZ;
    double sampleRate = 48000.0;
    SampleClock time;
    int fade = kLongSilent;
    AmountSmoother smoother;
    GateFader gate; // what enters the ring: it starts empty, so the first answer fades in
    bool inUse = false;
};
} // namespace vt
