#pragma once

// The nine tempo-locked echoes of the rack: one delay class with nine modes, each a character of
// its own (tape, stereo, pan, ping-pong, dub, polite, reverse, analog, rhythm) on the same two
// lines, feedback filters, amount smoothing, delay glide and tail rule.

#include "modules/Blocks.h"
#include "modules/FillRing.h"
#include "modules/Storage.h"

namespace vt
{
/** The delay times of the echoes' "Time" choices, in beats: 1/16, 1/8T, 1/8, 1/8D, 1/4T, 1/4,
    1/4D, 1/2. */
inline constexpr double kDelayBeats[8] { 0.25, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0, 1.0, 1.5, 2.0 };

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

    /** The two delay lines (6.2 s each). */
    struct Storage
    {
        FillRing line1, line2;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return lines; }

    /** Faded out and its tail quiet for 8 s. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && tail > (int) (8.0 * sampleRate); }

private:
    double filtered (double v, bool right) noexcept;
    void clearLines() noexcept;

    int mode = 0;
    Held<Storage> lines;
    BiquadCoefs hpK, lpK;
    BiquadState hpL, hpR, lpL, lpR;
    AmountSmoother smoother;
    GateFader gate; // the lines' input: they start empty, so the first repeat fades in
    bool inUse = false;
    double sampleRate = 48000.0;
    double delayL = -1.0, delayR = -1.0;
    SampleClock time;
    PeakFollower duck; // attack 5 ms, release 250 ms
    double pan = 0.0, panCoef = 0.0;
    double reverse = 0.0;
    int tail = kLongSilent;
};

/** The echo of one mode as a class of its own, so the rack holds the nine as members of their
    own types. */
template <int EchoMode>
class EchoOf : public Echo
{
public:
    EchoOf() noexcept : Echo (EchoMode) {}
};
} // namespace vt
