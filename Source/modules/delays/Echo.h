#pragma once

// The nine tempo-locked echoes of the rack: one delay class with nine modes, each a character of
// its own (tape, stereo, pan, ping-pong, dub, polite, reverse, analog, rhythm) on the same two
// lines, feedback filters, amount smoothing, delay glide and tail rule.

#include "modules/Blocks.h"
#include "modules/spaces/FillRing.h"

namespace vt
{
class Echo
{
public:
    enum Mode
    {
        tapeecho = 0,
        stereodelay,
        pandelay,
        pingpong,
        dub,
        polite,
        revecho,
        analog,
        rhythm,
        numModes
    };

    explicit Echo (int echoMode = tapeecho) noexcept : mode (echoMode < 0 || echoMode >= numModes ? 0 : echoMode) {}

    void prepare (double sampleRate, int maxBlock = 0);

    /** beats: the delay in quarter notes; bpm: the tempo. */
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm) noexcept;

    int getMode() const noexcept { return mode; }

    /** The left path's target delay in samples for a time in beats at a tempo. */
    static double targetDelay (double beats, double bpm, double sampleRate) noexcept;

    /** The feedback filters' corners of a mode, in Hz. */
    static double lowPassHz (int mode) noexcept;
    static double highPassHz (int mode) noexcept;

    /** Consecutive quiet samples once the amount is off. */
    int tailCounter() const noexcept { return tail; }

private:
    double filtered (double v, bool right) noexcept;
    void clearLines() noexcept;

    int mode = 0;
    FillRing line1, line2;
    BiquadCoefs hpK, lpK;
    BiquadState hpL, hpR, lpL, lpR;
    AmountSmoother smoother;
    bool inUse = false;
    double sampleRate = 48000.0;
    double delayL = -1.0, delayR = -1.0;
    double time = 0.0;
    PeakFollower duck; // attack 5 ms, release 250 ms
    double pan = 0.0, panCoef = 0.0;
    double reverse = 0.0;
    int tail = kLongSilent;
};
} // namespace vt
