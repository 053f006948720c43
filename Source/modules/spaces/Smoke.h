#pragma once

// "smoke": a slowly modulated diffuser chain into a plate whose return wanders across the field,
// with a high-shelf cut on the track itself.

#include "modules/Blocks.h"
#include "modules/Storage.h"
#include "modules/spaces/PlateReverb.h"

#include <array>

namespace vt
{
class Smoke
{
public:
    static constexpr int kBlock = 64;
    /** The decay its plate starts with: the rule for c = 0.55 held in single precision. */
    static constexpr double kStartDecay = 0.7953071197781267;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    static double decayFor (double amount) noexcept { return plateDecay (amount, 0.35f, 0.45f); }

    /** Its plate and diffusers. */
    struct Storage
    {
        PlateReverb plate;
        std::array<sendsdetail::Allpass, 4> diffusers;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tank; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! tank || tank->plate.tailDone()); }

private:
    Held<Storage> tank;
    Biquad lowPass;
    BiquadCoefs shelf;
    BiquadState shelfL, shelfR;
    std::array<float, kBlock> plateIn {}, plateL {}, plateR {};
    double sampleRate = 48000.0;
    AmountKey shelfAmount; // the amount the shelf glides to
    AmountGlide shelfGlide;
    GlideKey shelfKey;
    SampleClock time;
    AmountSmoother smoother;
    bool inUse = false;
};
} // namespace vt
