#pragma once

// The drop and space stages that follow the song: pre-drop, low room and open up; the steer of
// the space group (gap duck and depth) and the tone group's level keeping ("Keep place").

#include "engine/stages/SongContext.h"
#include "modules/Blocks.h"

#include <vector>

namespace vt
{
/** Pre-drop: ride it up through the build and a high-pass rises with it (20 Hz at 0 up to
    800 Hz at 1, 12 dB per octave), so the track thins out towards the drop. At the top of the
    build the drop flow closes the reverb and delay tails (the engine's drop flow follows the
    same amount); pulled down on the 1, the track drops back in full. */
class PreDrop
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    static double cutoffFor (double smoothedAmount) noexcept { return 20.0 * std::pow (40.0, smoothedAmount); }

private:
    double sr = 48000.0;
    AmountSmoother s;
    BiquadCoefs k;
    BiquadState z[2];
    int counter = 0;
};

/** Low room: keeps the lows from booming. A shelf below 150 Hz cuts up to 6 dB on the notes
    that ring out louder than the low end's own four-second average (fully once 5 dB louder), in
    within 20 ms and back over 200 ms, so the low end stays even and leaves room for kick and
    bass. */
class LowRoom
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double cutDb() const noexcept { return gDb; }

private:
    double sr = 48000.0;
    AmountSmoother s;
    BiquadCoefs lp, shelf;
    BiquadState z[2], det;
    double fast = 1e-9, slow = 1e-9, cFast = 0.0, cSlow = 0.0, gDb = 0.0, cIn = 0.0, cOut = 0.0;
    int64_t count = 0;
    int counter = 0;
};

/** Open up: opens the track where the song opens up: up to 3 dB more air (a shelf from 5 kHz)
    and 50 % more width. It opens fully in sections marked "open up" or "bigger", along the build
    in a "build" section, and stays closed in the other marked sections; without section marks
    the amount opens it directly. It opens and closes over about 300 ms. */
class OpenUp
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double openness() const noexcept { return open; }

    /** How far a section opens it (0..1). */
    static double sectionOpening (const SongContext&) noexcept;

private:
    double sr = 48000.0;
    AmountSmoother s;
    double open = 0.0, cOpen = 0.0;
    BiquadCoefs shelf;
    BiquadState z[2];
    int counter = 0;
};

/** The steer of the space group: gap duck and depth have no stage of their own; they shape the
    wet part of every space and delay module together, with the "Space" fader and the drop
    curves, at the group's common end.
    - Gap duck: while the track plays at its held level the wets sit up to 18 dB lower; in its
      gaps (20 dB under the held level and more) they come up to full, so the echoes and the room
      answer in the pauses. In within 20 ms, back up over 250 ms.
    - Depth: sets how far back the track sits. In sections marked far (or calm) the wets come up
      by up to 6 dB (3 dB), in close, open-up and bigger ones they go down by up to 3.6, 4.8 and
      6 dB; without section words quiet passages sit further back and ones at the held level
      closer. It moves over about half a second. */
class SpaceSteer
{
public:
    void prepare (double sampleRate, int maxBlock);

    /** Once per sub-block, on the track as it enters the chain. Fills the wet gain of every
        sample (gap duck x depth) and returns it, or nullptr while both are at unity. */
    const float* make (const float* const* ch, int numCh, int n, double gapduck, double depth, const SongContext&) noexcept;

    double depthDb() const noexcept { return depthNow; }
    double duckDb() const noexcept { return 20.0 * std::log10 (duck + 1e-12); }

private:
    double sr = 48000.0;
    AmountSmoother gapAmount, depthAmount;
    PeakFollower env;
    double ref = -60.0, duck = 1.0, cDuckIn = 0.0, cDuckOut = 0.0;
    double power = 1e-9, cPower = 0.0, slowRef = -60.0;
    double depthNow = 0.0, cDepth = 0.0;
    std::vector<float> curve;
};

/** Keep place: the tone group (taco, stinger, grit, sub, fat, bright, sexy, sunshine, muffle,
    bongo, candy, contrast) may change the track's loudness; with "Keep place" on the level that
    went into the group's first stage is given back after its last one (within +-6 dB, over
    about 300 ms), so the track keeps its place in the mix while its tone changes. */
class KeepPlace
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    /** Before the group's first stage in the order. */
    void measureIn (const float* const* ch, int numCh, int n) noexcept;
    /** After its last stage: applies the level keeping gain. on: "keepPlace" is on. */
    void apply (float* const* ch, int numCh, int n, bool on) noexcept;
    double gainDb() const noexcept { return 20.0 * std::log10 (gain); }

private:
    double sr = 48000.0, in = 0.0, out = 0.0, cPower = 0.0, gain = 1.0, cGain = 0.0;
};
} // namespace vt
