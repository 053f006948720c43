#pragma once

// The time and rhythm stages the engine computes itself: process (ch, numCh, n, amount, ...,
// bpm, ppq) in place on at most two channels. Each locks to the song position while the host
// plays (ppq >= 0) and runs on freely at the current tempo while it is stopped. Their delay
// rings keep recording while the stage is off, so a stage that comes in always has the track's
// past to work with. What each does stands at its class.

#include "engine/stages/StageKit.h"
#include "modules/Storage.h"

namespace vt
{
/** Autopan: the track swings between left and right on a tempo cycle (1/4 to 2 bars), from the
    centre to the right first; the amount is how far it swings, up to hard left and right
    (equal-power). A mono track has nowhere to pan and is left alone. */
class Autopan
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    double rate = 48000.0;
    AmountSmoother smooth;
    BeatClock clock;
    // A new rate crossfades from the swing at the old one over 20 ms: the phase of a new rate
    // puts the track elsewhere at once.
    BeatClock fromClock;
    double beatsNow = -1.0, beatsFrom = 1.0;
    GateFader toNew;
};

/** Slider: slides the pitch into every note. Each note the track starts (a rise of the fast
    level 6 dB over the slow one) begins up to 5 semitones flat and glides up to pitch over
    50 ms: the track is read through a delay that grows by up to 6 ms across the glide and sinks
    back slowly (a few cents sharp) between the notes, so the sound never jumps. */
class Slider
{
public:
    static constexpr double kGlideSeconds = 0.05, kMaxLagSeconds = 0.006;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0;
    AmountSmoother smooth;
    StageRing ring;
    PeakFollower fast, slow;
    double lag = 0.0, glide = 1.0, hold = 0.0;
};

/** Escalator: a filter that climbs without end. Two resonant bands glide up five octaves
    (150 Hz to 4.8 kHz) over every bar, half a bar apart, each fading in at the bottom and out
    at the top, so the climb never arrives; "escalatorDown" makes them fall instead. */
class Escalator
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, bool down, double barBeats, double bpm,
                  double ppq) noexcept;

    /** The centre of band k (0 or 1) at a bar position 0..1. */
    static double bandHz (int k, double barPosition, bool down) noexcept;

    /** The same, `down` of the way (0..1) from the bands climbing to the bands falling. */
    static double bandHz (int k, double barPosition, double down) noexcept;

private:
    double rate = 48000.0;
    GlidingFrame frame;
    GateFader falling; // Down comes and goes over 20 ms: the bands' places jumped at once
    BeatClock clock;
    TptSvf::Coefs coefs[2];
    TptSvf svf[2][2];
    double weights[2] {};
    int counter = 0;
};

/** Running Wild: every sixteenth note but the downbeat may be muted, replayed from the step
    before, played backwards or darkened, picked by chance but the same for the same step of
    the song, so a loop plays the same wild pattern each time round. The amount blends it in. */
class RunningWild
{
public:
    enum Move
    {
        pass,
        mute,
        repeat,
        reverse,
        dark
    };

    /** The move of sixteenth step k of the song (k = 0 at its start). */
    static Move moveOf (int64_t step) noexcept;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double bpm, double ppq) noexcept;

    /** Its ring: two sixteenths at 30 bpm. */
    using Storage = StageRingStorage<1100>;
    Held<Storage>& storage() noexcept { return tape; }
    bool resting() const noexcept { return isIdle (0.0, smooth.s); }

private:
    double rate = 48000.0, darkCoef = 0.0;
    AmountSmoother smooth;
    SongClock clock;
    Held<Storage> tape;
    Recorded recorded; // what the ring holds since it was handed over
    double darkState[2] {};
};

/** Swinger: every second step of the grid (1/8 or 1/16) comes later, by up to a third of a
    step at amount 1 (the triplet swing of a shuffle); the steps on the beat stay where they
    are. The track is switched between on-time and late copies with 3 ms cross-fades that end at
    the step lines. */
class Swinger
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double gridBeats, double bpm, double ppq) noexcept;

    /** Its ring: a third of an eighth note at 30 bpm. */
    using Storage = StageRingStorage<360>;
    Held<Storage>& storage() noexcept { return tape; }
    bool resting() const noexcept { return isIdle (0.0, engage.s); }

private:
    double rate = 48000.0;
    // The late copy fades in and out by the switch, at the lag of the last amount above 0; the
    // lag glides when the amount, the grid or the tempo moves (it shrank with the fade before,
    // a sweep through the ring that stepped).
    GateFader engage;
    DelayGlide lag;
    double held = 0.0;
    bool fromRest = true;
    // A new grid crossfades from the swing on the old one (its steps and its lag) over 20 ms.
    double gridNow = -1.0, gridFrom = 1.0, lagFrom = 0.0;
    GateFader toNew;
    SongClock clock;
    Held<Storage> tape;
    Recorded recorded; // what the ring holds since it was handed over
};

/** Riser: builds towards every bar line. Over the bar a high-pass climbs from 20 Hz to 1.8 kHz,
    the level rises by up to 4 dB and a noise swell following the track's level grows; at the
    bar line everything drops back, so the bar hits full. */
class Riser
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, double barBeats, double bpm, double ppq) noexcept;

private:
    void clear() noexcept;
    double rate = 48000.0, envRelease = 0.0;
    GlidingFrame frame;
    BeatClock clock;
    TptSvf::Coefs coefs;
    TptSvf svf[2];
    Noise noise;
    double env = 0.0, position = 0.0;
    int counter = 0;
};

/** Time Machine: the part moves one grid step (1/8 or 1/16) back in time. Up to half the
    amount the late copy joins the track (every hit doubled a step later); above it the on-time
    track fades out, so at amount 1 the part plays a step late, off the beat. */
class TimeMachine
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double gridBeats, double bpm, double ppq) noexcept;

    /** Its ring: an eighth note at 30 bpm. */
    using Storage = StageRingStorage<1050>;
    Held<Storage>& storage() noexcept { return tape; }
    bool resting() const noexcept { return isIdle (0.0, smooth.s); }

private:
    double rate = 48000.0, lag = 0.0, lagCoef = 0.0;
    AmountSmoother smooth;
    Held<Storage> tape;
    Recorded recorded; // what the ring holds since it was handed over
    bool active = false;
    // A lag that jumps (a new grid, a leap of tempo) crossfades from the copy at the old lag over
    // 20 ms; small moves glide.
    double lagFrom = 0.0;
    GateFader toNew;
};

/** Inside Out: the stereo image turned inside out. With "insideFlip" on, the centre goes out to
    the sides (as a copy 0.1 to 2.5 ms late, "insideDist") and what was at the sides comes to
    the middle; off, the centre is only spread outward and the sides stay. A mono track is left
    alone. (The flipped centre cancels in a mono sum.) */
class InsideOut
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, bool flip, double distance) noexcept;

private:
    double rate = 48000.0;
    AmountSmoother smooth;
    StageRing ring;
    // Flip comes and goes as a 20 ms crossfade, and the distance glides.
    GateFader flipped;
    DelayGlide lag;
    bool resting = true;
};

/** Backwards: each slice of the grid (1/8 or 1/4) plays the slice before it in reverse, so the
    hits swell up into the slice lines; 2 ms fades at every line. With "backDark" on, the
    reversed sound is darker, as a reversed tape is. */
class Backwards
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double sliceBeats, bool darker, double bpm,
                  double ppq) noexcept;

    /** Its ring: two quarter notes at 30 bpm. */
    using Storage = StageRingStorage<4100>;
    Held<Storage>& storage() noexcept { return tape; }
    bool resting() const noexcept { return isIdle (0.0, smooth.s); }

private:
    double rate = 48000.0, darkCoef = 0.0;
    AmountSmoother smooth;
    SongClock clock;
    Held<Storage> tape;
    Recorded recorded;  // what the ring holds since it was handed over
    bool heard = false; // it holds what its slices read since it was handed its ring
    double darkState[2] {};
    GateFader dark; // how far darker, 0..1: Back Darker comes and goes over 20 ms
};
} // namespace vt
