#pragma once

#include "modules/Blocks.h"

#include <cstdint>

namespace vt
{
/** The block's inputs to the volume rider: the parameters it follows and whether its ride acts. */
struct RiderSettings
{
    bool volumeEffective = false; // the volume ride is effective after the solo rule
    float ride = 0.0f;            // "ride", dB (-30 is the fader's bottom, heard as silence)
    bool autoOn = false;          // "auto" above 0.5
    float range = 4.0f;           // "autoRange", dB
    float speed = 1.0f;           // "autoSpeed" raw: 0 slow, 1 medium, 2 fast
    bool relearn = false;         // the page asked to learn the level afresh
};

/** The volume rider: a hand ride plus an automatic gain that steers the track's short-term level
    towards a level learned by listening, within a range either way. It holds still (gated) while
    the track is silent or far below its learned level. One plain struct, prepared for a sample
    rate, set once per block and run in place at the volume stage's place in the order. */
struct RiderState
{
    float ride = 0.0f;
    bool autoOn = false;
    float range = 4.0f;
    float detectorMs = 280.0f;
    float fallMs = 200.0f;
    float riseMs = 450.0f;
    double sampleRate = 48000.0;

    // Detector weighting: a high-pass at 120 Hz, then a +4 dB high shelf at 1800 Hz.
    BiquadCoefs weightHighPass;
    BiquadState highPassState;
    BiquadCoefs weightShelf;
    BiquadState shelfState;

    double slowPower = 1e-9;
    double learnedDb = -20.0;
    double learnSeconds = 0.0;
    double autoGainDb = 0.0;
    double autoSmoothDb = 0.0;
    double rideSmoothDb = 0.0;
    double rideTargetDb = 0.0;
    double slowCoef = 0.0;
    double fastCoef = 0.0;
    double smoothCoef = 0.0;
    double fastPower = 1e-9;
    int32_t sampleCounter = 0; // a control step falls on every 32nd sample; survives preparation
    bool gated = true;
    bool firstRide = true;
    float totalDb = 0.0f; // applied total gain in dB at the end of the last volume stage

    /** Compute the weighting filters and coefficients for fs and start learning afresh. */
    void prepare (double fs) noexcept;

    /** Once per block, before the sub-blocks. */
    void applySettings (const RiderSettings&) noexcept;

    /** The volume stage on c channels of n samples, in place. When bloomCopy is given, it
        receives the ridden track as mono ((left + right) / 2, or the one channel). */
    void process (float* const* channels, int c, int n, float* bloomCopy = nullptr) noexcept;

    /** The automatic gain that answers a level d dB below the learned one, within +-range. */
    static double correctionDb (double d, double rangeDb) noexcept;

    /** Off, every sub-block takes the plain per-sample form instead of the one cut at the
        control steps (for the tests that compare the two bit for bit). */
    bool settledForms = true;

    // Readings.
    float levelDb() const noexcept;
    bool learned() const noexcept { return learnSeconds > 1.5; }

private:
    void processPlain (float* const* channels, int c, int n) noexcept;
    void processInSteps (float* const* channels, int c, int n) noexcept;
    void gains (float* const* channels, int c, int start, int len, double smoothStep) noexcept;
    /** One sample's step of both glides, the gain made from them and applied to sample i. */
    inline void glide (float* const* channels, int c, int i, double autoTarget, double smoothStep, double& autoSmooth,
                       double& rideSmooth) noexcept;
    void applyGain (double autoSmooth, double rideSmooth) noexcept;
    static void scale (float* x, int n, double gain) noexcept;
    void controlStep() noexcept;
    bool isSound() const noexcept;
    void startListening() noexcept; // detectors, learning and gains as after preparation

    // Per-block step sizes of the automatic gain's ballistics and of the learning, derived from
    // the times above; they hold 1 - exp(-...) of the formulas so each control step needs none.
    double riseStep = 0.0, fallStep = 0.0;
    double learnFastStep = 0.0, learnSlowStep = 0.0;

    // The last gain computed and the smoothed values it came from: once the glides have
    // settled, the per-sample power of ten is not needed again.
    double lastTotal = 0.0, lastRide = 0.0, lastGain = 1.0;

    // The detector powers the last control step took to dB, and what they gave: the level
    // reading takes its value from there while the slow detector has not moved since.
    double dbOf[2] { 0.0, 0.0 }, dbValue[2] { 0.0, 0.0 };
    bool dbKnown[2] { false, false };

    // What applySettings last made the detector and ballistic coefficients for (a rate of 0:
    // not yet made).
    struct CoefsFor
    {
        double rate = 0.0;
        float detectorMs = 0.0f, riseMs = 0.0f, fallMs = 0.0f;
    } coefsFor;
};

/** Darkens the track with a high shelf while the hand ride pulls it down ("backDark"): up to
    -4 dB at 5 kHz, a third of the ride's cut, gliding with 60 ms. */
struct BackDark
{
    double sampleRate = 48000.0;
    double coef = 0.0;
    double currentDb = 0.0;
    int countdown = 0;
    Biquad shelf[2];

    void prepare (double fs) noexcept;

    /** After every volume stage; active = the volume ride is effective and "backDark" is on. */
    void process (float* const* channels, int c, int n, float rideSmoothDb, bool active) noexcept;
};
} // namespace vt
