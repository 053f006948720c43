#pragma once

// The one reverberator core of the rack: a figure-of-eight plate tank (input band limit, four
// input diffusers, two cross-coupled tank halves each with a modulated allpass, damping, a decay
// diffuser and two delays, fourteen output taps). Every length is given at the reference rate of
// 29761 Hz and scaled to the running rate. It has no amount of its own: its owner writes the
// input gate and the decay before each call and mixes what it adds to the output buffers.

#include "modules/FillRing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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
        return step (x, e, (float) ((d - 1.0) - (double) e));
    }

    /** The step at a delay split into its whole samples e (the read of e + 1 writes ago) and
        fraction f: what process() computes from the delay. */
    float step (float x, int e, float f) noexcept
    {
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

    /** Clears every line and state as preparation does, without touching any buffer: constant
        time. */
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
    // Every ring of the plate is written exactly once per sample, so one clock (the samples
    // since the last clear) serves them all: the value written j writes ago is slot
    // (clock - j) & mask, and it reads as silence while j exceeds the writes made. Each ring is a
    // power-of-two stretch of one buffer holding at least its slot count, so a clear is a reset
    // of the clock.
    struct Line
    {
        uint32_t offset = 0, mask = 0;
        int slots = 0;
    };

    enum LineIndex
    {
        kPreDelay,
        kInput0, // four input diffusers
        kModLeft = kInput0 + 4,
        kModRight,
        kDecayLeft,
        kDecayRight,
        kLeftA,
        kLeftB,
        kRightA,
        kRightB,
        kNumLines
    };

    void advanceModulation() noexcept;
    void tankStep (uint32_t clockNow, float h) noexcept;
    void runTank (uint32_t t0, int len, const float* hs) noexcept;
    void runRange (const float* inL, const float* inR, float* outL, float* outR, int from, int to) noexcept;
    void runSamples (const float* inL, const float* inR, float* outL, float* outR, int from, int to) noexcept;
    void runStretches (const float* inL, const float* inR, float* outL, float* outR, int from, int to) noexcept;
    void mix (float* outL, float* outR, int i, float left, float right, bool inputHeard) noexcept;

    static constexpr int kMaxStretch = 64;
    int stretch = 1; // samples the input stage and the taps run ahead of the tank
    std::vector<float> storage;
    std::array<Line, kNumLines> lines {};
    uint32_t clock = 0;
    bool full = false; // the clock has passed every ring's length: no read can fall short
    uint32_t fullAfter = 0;

    // Allpass delays: the unmodulated ones split once into whole samples and a fraction.
    std::array<int, 4> inputE {};
    std::array<float, 4> inputF {};
    static constexpr float kInputGains[4] { 0.75f, 0.75f, 0.625f, 0.625f };
    double modDelayLeft = 672.0, modDelayRight = 908.0;
    int decayE[2] {};
    float decayF[2] {};

    std::array<int, 14> taps {};
    double sampleRate = 48000.0;
    double excursion = 16.0;
    double cLow = 0.0, cDamp = 0.0, cHigh = 0.0;
    double lowState = 0.0, highState = 0.0, dampLeft = 0.0, dampRight = 0.0;
    double phase = 0.0, phaseStep = 0.0;
    // sin and cos of the phase, turned on by the step each sample and taken afresh every
    // kResync samples, so they stay within rounding of the exact values at a fraction of the cost.
    static constexpr int kResync = 64;
    double modSin = 0.0, modCos = 1.0, stepSin = 0.0, stepCos = 1.0;
    int resync = 0;
    double gateCoef = 0.0, gate = 0.0;
    double heard = 0.7;          // the decay the tank runs at, gliding to the owner's
    double decayGlideCoef = 0.0; // the 20 ms glide's coefficient over 16 samples
    int preDelayRead = 1;
    int tail = kLongSilent;
};
} // namespace vt
