#pragma once

// Modules that move level, stereo position or short delays: tempo pump, tremolo, the Haas
// widener, the orbiting sputnik, the locust swarm and the chorus.

#include "modules/Blocks.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vt
{
/** Tempo-locked ducking: a fast dip at each cycle start recovering along a 2.2 power curve. */
class Pump
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    double sampleRate = 48000.0;
    BeatClock clock;
    AmountSmoother amount;
};

/** Tempo-locked tremolo with four shapes; stereo puts the right side half a cycle later. */
class Tremolo
{
public:
    /** The waveform for each "tremShape" choice: Smooth, Triangle, Square, Ramp down. */
    static constexpr int kShapes[4] = { 0, 1, 4, 3 };

    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* left, float* right, int n, double amount, double beats, double bpm, double ppq,
                  int shape, bool stereo) noexcept;

    /** Waveform number w at cycle position c, -1..1. */
    static double wave (int w, double c) noexcept;

    /** The left gain of the last sample processed (1 while idle). */
    double lastGain() const noexcept { return gain; }

private:
    double sampleRate = 48000.0;
    BeatClock clock;
    double smoothed = 0.0;
    double coef = 0.0;
    double gain = 1.0;
};

/** One side's band above 200 Hz delayed by up to 10 ms, darker and a little lower. */
class Haas
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, bool left) noexcept;

private:
    std::vector<float> ring;
    uint32_t mask = 0;
    uint32_t write = 0;
    double sampleRate = 48000.0;
    double smoothedDelay = 0.0;
    double lowPassCoef = 0.0, lowPassState = 0.0;
    AmountSmoother amount;
    BiquadCoefs lowCoefs, highCoefs;
    BiquadState lowA[2], lowB[2], highA[2], highB[2];
    bool inUse = false;

    void rest() noexcept;
    void clearStates() noexcept;
};

/** The sound orbits the listener: Doppler, distance darkening and panning. Needs two channels. */
class Sputnik
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    std::vector<float> ring;
    double sampleRate = 48000.0;
    BeatClock clock;
    double lowPassState = 0.0;
    uint32_t write = 0;
    uint32_t filled = 0; // samples written since the ring was cleared, up to the orbit's longest delay
    EngageFader fader;
    AmountGlide glide;
    bool inUse = false;
};

/** A swarm of eight buzzing, detuned voices spread from left to right. */
class Locust
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    struct Voice
    {
        double baseDelay, delayRate, buzzRate, delayRateHz, delayPhase, buzzPhase, gainL, gainR;
        // sin and cos of both phases, turned on by a rotation each sample and taken afresh from
        // the phases every 128 samples: two multiplications instead of two sines per sample.
        double delaySin = 0.0, delayCos = 1.0, buzzSin = 0.0, buzzCos = 1.0;
        double delayStepCos = 1.0, delayStepSin = 0.0, buzzStepCos = 1.0, buzzStepSin = 0.0;

        void sync() noexcept
        {
            delaySin = std::sin (kTwoPi * delayPhase);
            delayCos = std::cos (kTwoPi * delayPhase);
            buzzSin = std::sin (kTwoPi * buzzPhase);
            buzzCos = std::cos (kTwoPi * buzzPhase);
        }

        void advance() noexcept
        {
            delayPhase = frac (delayPhase + delayRate);
            buzzPhase = frac (buzzPhase + buzzRate);
            const double ds = delaySin * delayStepCos + delayCos * delayStepSin;
            delayCos = delayCos * delayStepCos - delaySin * delayStepSin;
            delaySin = ds;
            const double bs = buzzSin * buzzStepCos + buzzCos * buzzStepSin;
            buzzCos = buzzCos * buzzStepCos - buzzSin * buzzStepSin;
            buzzSin = bs;
        }
    };

    std::array<Voice, 8> voices {};
    std::array<std::array<double, 2>, 8> startPhases {};
    std::vector<float> ring;
    uint32_t mask = 0;
    double sampleRate = 48000.0;
    double hpCoef = 0.0;
    double prevIn[2] {}, prevOut[2] {};
    uint32_t write = 0;
    uint32_t sinceSync = 0;
    int longestDelay = 0, filled = 0; // the longest voice's reach; samples written since the rest, up to it
    AmountSmoother amount;
    bool inUse = false;

    void rest() noexcept;
};

/** A two-tap chorus on the mono sum (the engine's candy stage runs a second one). */
class Chorus
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    struct Tap
    {
        std::vector<float> ring;
        int write = 0;
        int fill = 0;

        // Written as a member of its own: GCC 12 at -O2 kept the fill count read at the top of
        // the sample loop from seeing these writes when they went through a loop over the two
        // taps' addresses, and the chorus never came in.
        void push (float v, int len) noexcept
        {
            ring[(size_t) write] = v;
            fill = std::min (fill + 1, len);
            write = write + 1 == len ? 0 : write + 1;
        }

        /** The sample written k samples before the newest; silence beyond what was written. */
        double back (int k) const noexcept
        {
            if (k >= fill)
                return 0.0;
            const int len = (int) ring.size();
            return ring[(size_t) ((write - 1 - k + 2 * len) % len)];
        }

        double read (double d) const noexcept
        {
            const int k = (int) d;
            const double f = d - (double) k;
            const double a = back (k);
            return a + (back (k + 1) - a) * f;
        }
    };

    double sampleRate = 48000.0;
    double angle = 0.0;
    AmountSmoother amount;
    bool inUse = false;
    Tap tapA, tapB;
};
} // namespace vt
