#pragma once

// The one reverberator core of the rack: a figure-of-eight plate tank (input band limit, four
// input diffusers, two cross-coupled tank halves each with a modulated allpass, damping, a decay
// diffuser and two delays, fourteen output taps). Every length is given at the reference rate of
// 29761 Hz and scaled to the running rate. It has no amount of its own: its owner writes the
// input gate and the decay before each call and mixes what it adds to the output buffers.

#include "modules/spaces/FillRing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vt
{
namespace sendsdetail
{
    /** A Schroeder allpass with a fractional delay that may be modulated per sample. */
    struct Allpass
    {
        FillRing ring;
        double delay = 1.0;
        float g = 0.5f;

        void prepare (int slots, double delaySamples, float coefficient)
        {
            ring.prepare (slots);
            delay = delaySamples;
            g = coefficient;
        }

        float process (float x, double modulation) noexcept
        {
            const double d = std::max (delay + modulation, 1.0);
            const int e = (int) (d - 1.0);
            const float f = (float) ((d - 1.0) - (double) e);
            const float a = ring.ago (e + 1), b = ring.ago (e + 2);
            const float r = a + f * (b - a);
            const float v = x + g * r;
            ring.write (v);
            return r - g * v;
        }
    };
} // namespace sendsdetail

/** The decay the spaces give their plate for a control value c held in single precision:
    0.38 below 0, rising with the square root of c up to 0.94 at 1. */
inline double plateDecay (float c) noexcept
{
    return c < 0.0f ? 0.38 : 0.38 + 0.56 * std::sqrt ((double) std::min (c, 1.0f));
}

/** The decay rule of a space for its amount: c = amount * p + q in single precision. */
inline double plateDecay (double amount, float p, float q) noexcept
{
    return plateDecay ((float) amount * p + q);
}

class PlateReverb
{
public:
    static constexpr double kReferenceRate = 29761.0;

    /** Sizes every ring for the rate and clears all state; the decay and the gate target stay as
        they were. Allocates only when the rate changes. */
    void prepare (double sampleRate);

    /** Clears every line and state as preparation does, without touching any buffer's size:
        constant time. */
    void clear() noexcept;

    /** Adds n samples of reverb into outL and outR (never clears them). inR null: the input is
        inL alone; outR null: the two outputs are averaged into outL. */
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    /** Consecutive samples the plate has been near silent, in and out. */
    int tailCounter() const noexcept { return tail; }

    /** True once the plate has been silent for six seconds: its owner may stop calling it. */
    bool tailDone() const noexcept { return tail >= (int) (6.0 * sampleRate); }

    double getSampleRate() const noexcept { return sampleRate; }

    // Written by the owner before every call.
    double decay = 0.7;
    float gateTarget = 0.0f;

private:
    FillRing preDelay;
    std::array<sendsdetail::Allpass, 4> inputDiffusers;
    sendsdetail::Allpass modLeft, modRight;
    sendsdetail::Allpass decayLeft, decayRight;
    FillRing leftA, leftB, rightA, rightB;
    std::array<int, 14> taps {};
    double sampleRate = 48000.0;
    double excursion = 16.0;
    double cLow = 0.0, cDamp = 0.0, cHigh = 0.0;
    double lowState = 0.0, highState = 0.0, dampLeft = 0.0, dampRight = 0.0;
    double phase = 0.0, phaseStep = 0.0;
    double gateCoef = 0.0, gate = 0.0;
    int preDelayRead = 1;
    int tail = kLongSilent;
};
} // namespace vt
