#pragma once

// The one-knob stages the engine computes itself, one class each: process (ch, numCh, n, amount)
// in place on at most two channels. All share StageFrame: their sound fades in and out over
// 20 ms, and at amount 0, once faded, the track passes bit for bit. What each does to the sound
// stands at its class; the numbers are what the tests measure.

#include "engine/stages/StageKit.h"

namespace vt
{
/** Up to four cookbook biquads in series, per channel. */
struct BiquadChain
{
    BiquadCoefs k[4];
    BiquadState z[2][4];
    int count = 0;

    double process (int c, double x) noexcept
    {
        for (int j = 0; j < count; ++j)
            x = z[c][j].process (k[j], x);
        return x;
    }

    void clear() noexcept
    {
        for (auto& ch : z)
            for (auto& s : ch)
                s.clear();
    }

    /** Flat and silent, with `sections` biquads in use. */
    void reset (int sections) noexcept
    {
        *this = {};
        count = sections;
    }
};

/** Taco: warm and crunchy. A low-mid bump (+5 dB at 350 Hz), the top eased (-4 dB above 7 kHz)
    and a soft saturation that thickens the mids. */
class Taco
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0, drive = 1.0;
    GlidingFrame frame;
    BiquadChain eq;
};

/** Stinger: bite that cuts through. A presence peak of +8 dB at 3.5 kHz and a touch of edge from
    a light saturation of that band. */
class Stinger
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0;
    GlidingFrame frame;
    BiquadChain eq;
};

/** Expander: more dynamics. Passages more than 10 dB below the recent loud level go down
    further, at a ratio of up to 1:2.5 (at most 30 dB), so quiet parts and tails sink. */
class Expander
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0;
    GlidingFrame frame;
    PeakFollower env;
    double ref = 0.0, refDecay = 0.0, gain = 1.0, gainCoef = 0.0;
};

/** Ace of Spades: loud rock grind. The mids pushed (+6 dB at 800 Hz) into a hard, slightly
    asymmetric overdrive, through a speaker-like top cut; level-matched to the dry track. */
class AceOfSpades
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0, drive = 1.0, powerCoef = 0.0, gainCoef = 0.0;
    GlidingFrame frame;
    BiquadChain pre, post;
    double dryPower = 0.0, wetPower = 0.0, gain = 1.0;
};

/** Wawayee: an envelope wah. A resonant band-pass opens from 350 Hz to 2.8 kHz as the track
    gets louder against its recent level; the lows give way to the wah. */
class Wawayee
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0;
    GlidingFrame frame;
    PeakFollower env;
    double ref = 0.0, refDecay = 0.0, pos = 0.0, posCoef = 0.0;
    TptSvf::Coefs coefs;
    TptSvf svf[2];
    int counter = 0;
};

/** Phone Bass: bass that small speakers can play. The second and third harmonics of the part
    below 120 Hz are added between 100 and 600 Hz, so the bass line is heard where there is no
    sub. */
class PhoneBass
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0;
    GlidingFrame frame;
    BiquadCoefs low, bandLow, bandHigh;
    BiquadState lowA[2], lowB[2], bandA[2], bandB[2];
    PeakFollower env[2];
};

/** Far: into the distance. The top goes down (-9 dB above 3.5 kHz), the lows thin (-4 dB below
    200 Hz), the direct sound drops 3 dB and three early reflections (17, 29, 43 ms) come in. */
class Far
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0;
    GlidingFrame frame;
    BiquadChain eq;
    StageRing ring;
    GateFader gate; // the reflections' ring starts empty: what enters it fades in
    double taps[3] {};
};

/** Lift: up and forward. Air on top (a +5 dB shelf from 10 kHz), presence (+3 dB at 2.8 kHz) and the
    low-mid mud eased (-2.5 dB at 250 Hz). */
class Lift
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0;
    GlidingFrame frame;
    BiquadChain eq;
};

/** Night: for the late hour. Boom and sizzle go down (-6 dB below 90 Hz and above 7 kHz) and a
    soft 2:1 compressor above -24 dB RMS keeps the level even, so it plays quietly. */
class Night
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0, msCoef = 0.0, gainCoef = 0.0;
    GlidingFrame frame;
    BiquadChain eq;
    double ms = 0.0, gain = 1.0;
};

/** Lustrous: a glossy sheen. Harmonics made from the band above 4 kHz and a high shelf
    (+4 dB above 11 kHz) make the top shine. */
class Lustrous
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0;
    GlidingFrame frame;
    BiquadCoefs band, clean;
    BiquadState bandZ[2], cleanZ[2];
    BiquadChain shelf;
};

/** Unimaginable: an image that cannot be placed. A copy of the track shifted in frequency, up
    by 1.7 Hz on the left and down on the right, is blended in: a slow swirl that turns in
    opposite directions on the two sides and loosens them from each other. */
class Unimaginable
{
public:
    static constexpr double kShiftHz = 1.7;

    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    struct Hilbert
    {
        double xa[4][2] {}, ya[4][2] {}, xb[4][2] {}, yb[4][2] {}, delayed = 0.0;
        void clear() noexcept { *this = {}; }
        void process (double x, double& re, double& im) noexcept;
    };
    void clear() noexcept;
    double rate = 48000.0, phase = 0.0;
    GlidingFrame frame;
    Hilbert hilbert[2];
};

/** Compulanguage: a talking machine. A metallic comb at 200 Hz with strong feedback, inside a
    250 Hz to 4.5 kHz band: every sound takes the same robotic pitch. */
class Compulanguage
{
public:
    static constexpr double kPitchHz = 200.0;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0, feedback = 0.5;
    GlidingFrame frame;
    StageRing ring;
    BiquadChain band;
};

/** 22 Acacia: the warm sound of a little home studio. Narrowed to about 120 Hz to 6 kHz with a
    1.4 kHz bump, through a warm asymmetric valve-like saturation. */
class Acacia
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0, drive = 1.0;
    GlidingFrame frame;
    BiquadChain eq;
};

/** Posse: the crew joins in. Three copies of the track 13, 21 and 29 ms late, each drifting in
    pitch on its own slow cycle, spread left, right and centre without their lows. */
class Posse
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double rate = 48000.0;
    GlidingFrame frame;
    StageRing ring;
    GateFader gate; // the copies' ring starts empty: what enters it fades in
    BiquadCoefs lowCut;
    BiquadState lowCutZ;
    double phases[3] {};
};

/** De-harsh: a dynamic cut of the harsh band. When the 2.5-5 kHz band stands out against the
    whole track, that band goes down, by up to 10 dB, and only while it does. */
class DeHarsh
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0, gainCoef = 0.0;
    GlidingFrame frame;
    BiquadCoefs detect, band;
    BiquadState detectZ, bandZ[2];
    PeakFollower envBand, envAll;
    double gain = 1.0;
};
} // namespace vt
