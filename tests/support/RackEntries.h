#pragma once

// What the rack conformance suite (tests/modules/RackConformanceTests.cpp) and the per-module
// benchmark (bench/RackBench.cpp) need to know of each class of the rack list
// (Source/engine/RackList.h), and how they call it.
//
// The defaults fit a plain effect: process (ch, numCh, n, amount), silence in gives silence out,
// nothing rings on once the amount smoother has snapped to 0, mono and stereo, the same output
// in any block size, and the delay latency() returns when it has one. A class that differs gets
// a specialisation of RackNeeds below, in its family's section, deriving from RackDefaults and
// stating only what differs.

#include "engine/RackList.h"
#include "engine/RackStorage.h"

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vt::test
{
/** The transport and song position a call is made at: the host plays at 120 bpm in 4/4 and the
    suite moves the position on with every call. */
struct RackContext
{
    double sampleRate = 48000.0;
    double bpm = 120.0;
    double ppq = 0.0; // song position at the first sample of the call, in quarter notes
};

template <typename M, typename = void>
struct HasLatency : std::false_type
{
};

template <typename M>
struct HasLatency<M, std::void_t<decltype (std::declval<const M&>().latency())>> : std::true_type
{
};

struct RackDefaults
{
    /** How long the module rings on at amount 0 once its smoothed amount has snapped to 0
        (about 0.23 s after the ride goes off), before its output is the input again. */
    static constexpr double kTailSeconds = 0.0;

    /** Works on two channels only: the suite runs it in stereo only. */
    static constexpr bool kStereoOnly = false;

    /** Above 0: it makes sound of its own (a texture), from silence too, up to this peak. */
    static constexpr float kOwnSoundPeak = 0.0f;

    /** Held, it repeats what it holds for as long as it is held (a stutter): a minute of
        silence after a burst, it still sounds. */
    static constexpr bool kHoldsItsLoop = false;

    /** The largest sample difference allowed between runs in blocks of 1, 17, 64 samples and a
        frame: 0 (bit-identical) unless the module updates coefficients once per block. */
    static constexpr double kBlockTolerance = 0.0;

    /** The largest sample difference allowed between an instance switched on again (or run again
        after a second prepare) and a new one: 0 unless the module's reset cannot clear all it
        holds (Rubber Band keeps the resampler filters and the formant history it has built). */
    static constexpr double kRestartTolerance = 0.0;

    /** Its level on the rate check's few pure tones is the same at every rate. */
    static constexpr bool kLevelOnTonesRateFree = true;

    /** The delay the module puts on the track, in samples, after prepare. */
    template <typename M>
    static int latency (const M& m) noexcept
    {
        if constexpr (HasLatency<M>::value)
            return (int) m.latency();
        else
            return 0;
    }

    /** One call at `amount`, with the module's own arguments. */
    template <typename M>
    static void process (M& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        static_assert (noexcept (m.process (ch, numCh, n, amount)), "process must be noexcept");
        m.process (ch, numCh, n, amount);
    }
};

template <typename M>
struct RackNeeds : RackDefaults
{
};

//==============================================================================
// spaces: each rings on until its tail has fallen silent for as long as its Part says (the plate
// six seconds, the spring four), then starts afresh; the times below are measured with the
// suite's noise and a margin.

template <>
struct RackNeeds<Wet> : RackDefaults
{
    static constexpr double kTailSeconds = 11.0;
};

template <>
struct RackNeeds<Wonderland> : RackDefaults
{
    static constexpr double kTailSeconds = 32.0;
};

template <>
struct RackNeeds<Longhouse> : RackDefaults
{
    static constexpr double kTailSeconds = 26.0;
};

template <>
struct RackNeeds<Warehouse> : RackDefaults
{
    static constexpr double kTailSeconds = 17.0;
};

template <>
struct RackNeeds<Moon> : RackDefaults
{
    static constexpr double kTailSeconds = 35.0;
};

template <>
struct RackNeeds<Smoke> : RackDefaults
{
    static constexpr double kTailSeconds = 15.0;
};

template <>
struct RackNeeds<Spring> : RackDefaults
{
    static constexpr double kTailSeconds = 7.0;
};

// delays

template <>
struct RackNeeds<Slapper> : RackDefaults
{
    static void process (Slapper& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, 1);
    }
};

template <>
struct RackNeeds<Parrot> : RackDefaults
{
    static constexpr double kTailSeconds = 5.5; // its last answers

    static void process (Parrot& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, c.bpm);
    }
};

/** An echo of an eighth note; it idles eight seconds after its repeats have died away. */
template <int Mode>
struct RackNeeds<EchoOf<Mode>> : RackDefaults
{
    static constexpr double kTailSeconds = 14.0;

    static void process (EchoOf<Mode>& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 0.5, c.bpm);
    }
};

// modulation

/** A tempo-locked module with a cycle of Quarters / 4 beats. Its phase is taken from the song
    position at each call, so blocks of other sizes round it a little differently. */
template <typename M, int Quarters>
struct RackBeatSynced : RackDefaults
{
    static constexpr double kBlockTolerance = 1e-5;
    static void process (M& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, Quarters / 4.0, c.bpm, c.ppq);
    }
};

/** Its duck shape steps from the dip into the recovery at 1.2 % of the cycle: where rounding puts
    a sample on either side of it, blocks of other sizes give a step of up to 0.04 there. */
template <> struct RackNeeds<Pump> : RackBeatSynced<Pump, 4>
{
    static constexpr double kBlockTolerance = 0.04;
};

template <>
struct RackNeeds<Tremolo> : RackDefaults
{
    static constexpr double kBlockTolerance = 1e-5;
    static void process (Tremolo& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (numCh > 0 ? ch[0] : nullptr, numCh > 1 ? ch[1] : nullptr, n, amount, 0.5, c.bpm, c.ppq, 1, true);
    }
};

template <>
struct RackNeeds<Haas> : RackDefaults
{
    static void process (Haas& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, false);
    }
};

template <> struct RackNeeds<Sputnik> : RackBeatSynced<Sputnik, 16>
{
    static constexpr bool kStereoOnly = true;
};

// filters

/** The sweep filters: the amount stands for the position, with some resonance. */
template <typename M>
struct RackSweep : RackDefaults
{
    static void process (M& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.position = (float) amount;
        m.resonance = 0.5f;
        m.process (ch, numCh, n, nullptr);
    }
};

template <> struct RackNeeds<SweepFilter> : RackSweep<SweepFilter> {};
template <> struct RackNeeds<HighPassSweepFilter> : RackSweep<HighPassSweepFilter> {};

template <>
struct RackNeeds<Follower> : RackDefaults
{
    static void process (Follower& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, false);
    }
};

template <> struct RackNeeds<Wobbler> : RackBeatSynced<Wobbler, 2> {};
template <> struct RackNeeds<Phaser> : RackBeatSynced<Phaser, 8> {};
template <> struct RackNeeds<Sweeper> : RackBeatSynced<Sweeper, 16> {};

// character

template <>
struct RackNeeds<Sub> : RackDefaults
{
    static void process (Sub& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, 1);
    }
};

// lofi

// dynamics

/** With its detector fed through the low shelf. */
template <>
struct RackNeeds<Press> : RackDefaults
{
    static void process (Press& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, true);
    }
};

/** The soft clip (the hard one is a clamp). */
template <>
struct RackNeeds<Clipper> : RackDefaults
{
    static void process (Clipper& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, false);
    }
};

// beat

/** Held while the amount is on: a sixteenth at the tempo, shaped by a sine, half of it gated. */
template <>
struct RackNeeds<Stutter> : RackDefaults
{
    static constexpr bool kHoldsItsLoop = true;

    static void process (Stutter& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount > 0.0, c.sampleRate * 60.0 / c.bpm * 0.25, 3, 0.5);
    }
};

/** Beat slices. */
template <>
struct RackNeeds<Reverser> : RackDefaults
{
    static void process (Reverser& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 1.0, c.bpm, c.ppq);
    }
};

/** Eighth-note steps. */
template <>
struct RackNeeds<Limper> : RackDefaults
{
    static void process (Limper& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 0.5, c.bpm, c.ppq);
    }
};

/** An event started as the amount fades runs to its end: up to three quarters of a beat. */
template <>
struct RackNeeds<Magic> : RackDefaults
{
    static constexpr double kTailSeconds = 0.25;
    static void process (Magic& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, c.bpm, c.ppq);
    }
};

// textures

/** What a texture may add of its own on top of the track (it adds nothing to silence). */
template <typename M, int PeakTenths>
struct RackTexture : RackDefaults
{
    static constexpr float kOwnSoundPeak = (float) PeakTenths / 10.0f;
};

/** The granary's cloud, not frozen: up to eight grains of a hot track at once. */
template <>
struct RackNeeds<Granary> : RackTexture<Granary, 400>
{
    static void process (Granary& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, false);
    }
};

template <> struct RackNeeds<Rainmaker> : RackTexture<Rainmaker, 200> {}; // a few droplets of a hot track
template <> struct RackNeeds<Bongo> : RackTexture<Bongo, 10> {};          // tanh of the two drums
template <> struct RackNeeds<Diamonds> : RackTexture<Diamonds, 5> {};     // tanh of the bank, halved
template <> struct RackNeeds<FreshAir> : RackTexture<FreshAir, 20> {};    // the bed and the echo of a hot track

// pitch

/** The bend engine: the amount is the bend in semitones. Its stretcher runs on through the bend's
    rests (the track stays aligned with it) and is not restarted when the bend comes back, and the
    bend glides once per call: what it makes after a rest, or in calls of other lengths, is the
    same shift of the same sound at another phase, so only the bypass checks hold exactly. */
template <>
struct RackNeeds<BendEngine> : RackDefaults
{
    static constexpr double kRestartTolerance = 4.0;
    static constexpr double kBlockTolerance = 4.0;
};

/** The voice engines: the engine resets each on its ride's rising edge, for which the amount
    coming on after the engine has faded out (and rested its stretcher) stands here; the track is
    their input. A reset engine waits for its stretcher before its level rises, so it is reset once
    per edge, not on every call until then. */
struct PitchVoiceNeeds : RackDefaults
{
    static constexpr double kTailSeconds = 0.05; // the 25 ms wet level fading below 0.00001
    // The wet level's rounding differs a little with the call length.
    static constexpr double kBlockTolerance = 1.0e-4;

    template <typename M>
    static void restartOnEdge (M& m, double amount) noexcept
    {
        if (amount > 0.0 && m.wetLevel() == 0.0 && m.isResting())
            m.reset();
    }
};

/** Cute and fifth: a reset of Rubber Band does not bring back all it has built (its resampler's
    filters, its formant history), so restarted, or in calls of other lengths, they differ from a
    new instance by up to about -14 dB of the noise they are fed (the same sound at another
    phase). The tune engines restart exactly. */
template <>
struct RackNeeds<CuteEngine> : PitchVoiceNeeds
{
    static constexpr double kRestartTolerance = 0.2;
    static constexpr double kBlockTolerance = 0.2;
    // Its formants move along an envelope taken on the stretcher's analysis bins: on eight pure
    // tones far apart that envelope, and so the level, depends on where they fall between the
    // bins, which the rate moves; on a voice's harmonics it holds (CuteEngine's own test).
    static constexpr bool kLevelOnTonesRateFree = false;

    static void process (CuteEngine& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        restartOnEdge (m, amount);
        m.process (ch, numCh, n, amount, 0.0);
    }
};

template <>
struct RackNeeds<FifthEngine> : PitchVoiceNeeds
{
    static constexpr double kRestartTolerance = 0.2;
    static constexpr double kBlockTolerance = 0.2;

    static void process (FifthEngine& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        restartOnEdge (m, amount);
        m.process (ch, numCh, n, amount, 0.0, false);
    }
};

template <>
struct RackNeeds<TuneEngine> : PitchVoiceNeeds
{
    static void process (TuneEngine& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        restartOnEdge (m, amount);
        m.process (ch, numCh, n, amount, 0.0, 0);
    }
};

template <>
struct RackNeeds<HarmonyEngine> : PitchVoiceNeeds
{
    static void process (HarmonyEngine& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        restartOnEdge (m, amount);
        m.process (ch, numCh, n, amount, 0.0, 21);
    }
};

/** "Quad", a little deeper: all three voices. Their drift is set once per call, so calls of
    other lengths give slightly other pitches, and their formant history survives a restart: the
    same voices at other phases. It runs as the pitch stage has it (RackInstanceOf below): its
    doubles over the track aligned with them, the input as their source. */
template <>
struct RackNeeds<TwinEngine> : PitchVoiceNeeds
{
    static constexpr double kRestartTolerance = 2.0;
    static constexpr double kBlockTolerance = 2.0;

    static void process (TwinEngine& m, float* const* ch, int numCh, int n, double amount,
                         const float* const* source) noexcept
    {
        restartOnEdge (m, amount);
        m.process (ch, numCh, n, amount, -0.3, 0.0, 4, source);
    }
};

// analysis

// repair

//==============================================================================
// engine stages

/** Tuned to A. */
template <>
struct RackNeeds<Comb> : RackDefaults
{
    static void process (Comb& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, 9);
    }
};

/** The "Trance" pattern, locked to the song. */
template <>
struct RackNeeds<Chopper> : RackDefaults
{
    static void process (Chopper& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 2, c.bpm, c.ppq);
    }
};

/** Called with its ride in the set, so it delays the track by its look-ahead throughout. */
template <>
struct RackNeeds<MakeRoom> : RackDefaults
{
    static void process (MakeRoom& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, true);
    }
};

/** Drive with the amount as its drive, the tone in the middle, the fuzz shaper. */
template <>
struct RackNeeds<Drive> : RackDefaults
{
    static void process (Drive& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, { amount, 0.5, 1.0, 3 });
    }
};

/** Pan and width: the amount widens (width 1 + amount) and pans a little; its loudness-keeping
    gain returns to unity within about a second. Stereo only. */
template <>
struct RackNeeds<PanWidth> : RackDefaults
{
    static constexpr double kTailSeconds = 1.5;
    static constexpr bool kStereoOnly = true;
    static void process (PanWidth& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, { (float) (0.3 * amount), (float) (1.0 + amount), true });
    }
};

/** The isolator with the amount as its low kill; it fades back to the untouched track over
    about 0.2 s once its gains have settled. */
template <>
struct RackNeeds<DjKill> : RackDefaults
{
    static constexpr double kTailSeconds = 0.3;
    static void process (DjKill& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, 0.5 * amount, 0.0, amount > 0.0);
    }
};

/** The song-following stages (arrangement, key and drop stages) in the suite: the song plays,
    with no section marks and no key (as in the MIDI build), so the key stages fall back to the
    backbeat (hat duck) and the track's own hits (room gate). TailMs: how long the stage's own
    gain takes, once its amount has snapped, to come within its rest distance of unity. */
template <typename M, int TailMs = 0>
struct RackSong : RackDefaults
{
    static constexpr double kTailSeconds = TailMs / 1000.0;
    static SongContext context (const RackContext& c) noexcept
    {
        SongContext s;
        s.sampleRate = c.sampleRate;
        s.ppq = c.ppq;
        s.bpm = c.bpm;
        return s;
    }
    static void process (M& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        static_assert (noexcept (m.process (ch, numCh, n, amount, context (c))), "process must be noexcept");
        m.process (ch, numCh, n, amount, context (c));
    }
};

/** Its lift glides back with the 1.5 s fall: from 3.5 dB to its rest distance takes 6.4 s. */
template <> struct RackNeeds<Highlight> : RackSong<Highlight, 7000> {};
/** Its position within the section is worked out from the song position at each call. */
template <> struct RackNeeds<SectionLift> : RackSong<SectionLift>
{
    static constexpr double kBlockTolerance = 1e-5;
};
template <> struct RackNeeds<Tuck> : RackSong<Tuck, 500> {};
/** The shelves are redesigned every 65 samples on a countdown that keeps running across rests,
    so a second spell redesigns them at other samples than a fresh instance does. */
template <> struct RackNeeds<Contrast> : RackSong<Contrast, 2000>
{
    static constexpr double kBlockTolerance = 1e-3;
};
/** Up to 8 dB glides back with the 0.8 s up coefficient. */
template <> struct RackNeeds<SteadyLead> : RackSong<SteadyLead, 5000> {};
template <> struct RackNeeds<Arcs> : RackSong<Arcs, 500>
{
    static constexpr double kBlockTolerance = 1e-5;
};
template <> struct RackNeeds<ChorusLift> : RackSong<ChorusLift, 3000> {};
template <> struct RackNeeds<HatDuck> : RackSong<HatDuck, 500>
{
    static constexpr double kBlockTolerance = 1e-5;
};
template <> struct RackNeeds<RoomGate> : RackSong<RoomGate> {};
template <> struct RackNeeds<PreDrop> : RackSong<PreDrop> {};
template <> struct RackNeeds<LowRoom> : RackSong<LowRoom, 1000> {};
template <> struct RackNeeds<OpenUp> : RackSong<OpenUp, 4000> {};

/** Bass lock with the flip on above half the amount. */
template <>
struct RackNeeds<BassLock> : RackSong<BassLock, 100>
{
    static void process (BassLock& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        auto s = context (c);
        s.option = amount > 0.5;
        m.process (ch, numCh, n, amount, s);
    }
};

// The one-knob stages (Taco to DeHarsh) need nothing beyond the defaults.

/** A time and rhythm stage, called with its own arguments before the tempo and song position.
    Its step and slice lines come from the song position at each call, so blocks of other sizes
    may round a line by a sample: where a line switches the sound (a step's move, a cross-fade),
    they differ by up to Tolerance there. */
template <typename M, int TolerancePpm>
struct RackTimed : RackDefaults
{
    static constexpr double kBlockTolerance = TolerancePpm * 1e-6;
};

template <>
struct RackNeeds<Autopan> : RackTimed<Autopan, 10>
{
    static void process (Autopan& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 2.0, c.bpm, c.ppq);
    }
};

/** Off, its delay sinks back to none within about a second before it goes idle. */
template <>
struct RackNeeds<Slider> : RackDefaults
{
    static constexpr double kTailSeconds = 1.0;
};

template <>
struct RackNeeds<Escalator> : RackTimed<Escalator, 10>
{
    static void process (Escalator& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, false, 4.0, c.bpm, c.ppq);
    }
};

template <>
struct RackNeeds<RunningWild> : RackTimed<RunningWild, 50000>
{
    static void process (RunningWild& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, c.bpm, c.ppq);
    }
};

template <>
struct RackNeeds<Swinger> : RackTimed<Swinger, 50000>
{
    static void process (Swinger& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 0.25, c.bpm, c.ppq);
    }
};

/** Bars of one beat: its noise swell peaks at each bar's end, and every second of its own sound
    then holds two of them. */
template <>
struct RackNeeds<Riser> : RackTimed<Riser, 10>
{
    static void process (Riser& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 1.0, c.bpm, c.ppq);
    }
};

template <>
struct RackNeeds<TimeMachine> : RackDefaults
{
    static void process (TimeMachine& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 0.5, c.bpm, c.ppq);
    }
};

/** Stereo only: a mono track has no image to turn. */
template <>
struct RackNeeds<InsideOut> : RackDefaults
{
    static constexpr bool kStereoOnly = true;
    static void process (InsideOut& m, float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept
    {
        m.process (ch, numCh, n, amount, true, 0.35);
    }
};

template <>
struct RackNeeds<Backwards> : RackTimed<Backwards, 50000>
{
    static void process (Backwards& m, float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept
    {
        m.process (ch, numCh, n, amount, 1.0, true, c.bpm, c.ppq);
    }
};

//==============================================================================
/** One class of the rack list behind a test-side interface (the modules themselves have no
    virtual functions). */
struct RackInstance
{
    virtual ~RackInstance() = default;
    virtual void prepare (double sampleRate, int maxBlock) = 0;
    virtual void process (float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept = 0;
    virtual int latency() const noexcept = 0;

    /** Whether the class keeps its large storage apart (modules/Storage.h). */
    virtual bool hasStorage() const noexcept = 0;
    /** Trades storages with another instance of the same class, by the hand-over the engine makes
        at the start of a block: nothing is made or freed (an instance never prepared has none). */
    virtual void tradeStorage (RackInstance& other) noexcept = 0;
};

/** Two modules of one class trade storages as the engine hands them over, whole. */
template <typename M>
void tradeModuleStorage (M& mine, M& theirs) noexcept
{
    if constexpr (holdsStorage<M>)
    {
        auto* held = giveUpStorage (mine);
        mine.storage().adopt (giveUpStorage (theirs));
        theirs.storage().adopt (held);
    }
}

template <typename M>
struct RackInstanceOf final : RackInstance
{
    M module;

    void prepare (double sampleRate, int maxBlock) override { module.prepare (sampleRate, maxBlock); }
    void process (float* const* ch, int numCh, int n, double amount, const RackContext& c) noexcept override
    {
        RackNeeds<M>::process (module, ch, numCh, n, amount, c);
    }
    int latency() const noexcept override { return RackNeeds<M>::latency (module); }
    bool hasStorage() const noexcept override { return holdsStorage<M>; }
    void tradeStorage (RackInstance& other) noexcept override
    {
        tradeModuleStorage (module, static_cast<RackInstanceOf&> (other).module);
    }
};

/** Twin heard as the pitch stage plays it: its doubles over the track delayed by the stretchers'
    latency (the bend engine at rest), which they line up with; over the track as it comes in they
    would beat against an earlier part of it. */
template <>
struct RackInstanceOf<TwinEngine> final : RackInstance
{
    TwinEngine module;
    BendEngine aligned;
    std::vector<float> source[2];

    void prepare (double sampleRate, int maxBlock) override
    {
        module.prepare (sampleRate, maxBlock);
        aligned.prepare (sampleRate, maxBlock);
        for (auto& s : source)
            s.assign ((size_t) maxBlock, 0.0f);
    }
    void process (float* const* ch, int numCh, int n, double amount, const RackContext&) noexcept override
    {
        for (int c = 0; c < numCh; ++c)
            std::copy (ch[c], ch[c] + n, source[c].data());
        const float* in[2] = { source[0].data(), source[1].data() };
        aligned.process (ch, numCh, n, 0.0);
        RackNeeds<TwinEngine>::process (module, ch, numCh, n, amount, in);
    }
    int latency() const noexcept override { return aligned.latency(); }
    bool hasStorage() const noexcept override { return holdsStorage<TwinEngine>; }
    void tradeStorage (RackInstance& other) noexcept override
    {
        tradeModuleStorage (module, static_cast<RackInstanceOf&> (other).module);
    }
};

/** A class of the rack list with what it declares. */
struct RackEntry
{
    std::string name; // the first member of the list with this class
    std::string type;
    double tailSeconds = 0.0;
    bool stereoOnly = false;
    float ownSoundPeak = 0.0f;
    bool holdsItsLoop = false;
    double blockTolerance = 0.0;
    double restartTolerance = 0.0;
    bool levelOnTonesRateFree = true;
    std::unique_ptr<RackInstance> (*make)() = nullptr;
};

/** One entry per class of the rack list (a class held by several members is tested once), in
    list order. */
inline const std::vector<RackEntry>& rackEntries()
{
    static const std::vector<RackEntry> entries = []
    {
        std::vector<RackEntry> list;
        std::vector<const std::type_info*> seen;
        const auto add = [&] (auto tag, const char* member, const char* type)
        {
            using M = typename decltype (tag)::type;
            for (const auto* t : seen)
                if (*t == typeid (M))
                    return;
            seen.push_back (&typeid (M));
            using N = RackNeeds<M>;
            list.push_back ({ member, type, N::kTailSeconds, N::kStereoOnly, N::kOwnSoundPeak, N::kHoldsItsLoop,
                              N::kBlockTolerance, N::kRestartTolerance, N::kLevelOnTonesRateFree,
                              [] { return std::unique_ptr<RackInstance> (std::make_unique<RackInstanceOf<M>>()); } });
        };
#define VT_RACK_ENTRY(member, Type, key) add (std::common_type<Type> {}, #member, #Type);
        VT_RACK_MODULES (VT_RACK_ENTRY)
        VT_RACK_STAGES (VT_RACK_ENTRY)
#undef VT_RACK_ENTRY
        return list;
    }();
    return entries;
}
} // namespace vt::test
