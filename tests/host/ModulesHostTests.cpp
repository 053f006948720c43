// The character, dynamics and beat-synced modules and the chopper and tape stop heard through
// the built plug-in: the plain VST3 rendered by the host tool at 48 kHz, with the transport
// playing at 120 bpm from the song start where the module follows the song.

#include "HostToolRunner.h"
#include "modules/ModuleTestKit.h"
#include "modules/dynamics/PressReference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vt::hosttest;

namespace
{
constexpr double kRate = 48000.0;

/** Renders `input` through the plain VST3 with only `rides` on, and returns what came out. */
juce::AudioBuffer<float> renderRides (const juce::String& rides, const juce::AudioBuffer<float>& input,
                                      const juce::StringArray& extra, const juce::String& name)
{
    const auto folder = freshFolder ("modules-" + name);
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);
    juce::StringArray args { "--state-in", stateWithRides (plainVst3(), rides).getFullPathName() };
    args.addArray (extra);
    const auto r = render (plainVst3(), in, out, args);
    EXPECT_TRUE (r.ok()) << r.err;
    EXPECT_EQ ((int) r.json["latency"], 0);
    return readWav (out);
}

const juce::StringArray kPlaying { "--bpm", "120", "--play" };

juce::StringArray playing (juce::StringArray extra)
{
    extra.addArray (kPlaying);
    return extra;
}

juce::AudioBuffer<float> sine (double hz, double amplitude, int n)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / kRate)));
    b.copyFrom (1, 0, b, 0, 0, n);
    return b;
}

double rmsOf (const juce::AudioBuffer<float>& b, int ch, int from, int to)
{
    double p = 0.0;
    for (int i = from; i < to; ++i)
        p += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (p / (to - from));
}

double db (double x)
{
    return 20.0 * std::log10 (x);
}
} // namespace

TEST (ModulesHost, PressFollowsItsStaticCurveFromMinusFortyToZeroDbfs)
{
    // One second per level of a 1 kHz sine, in 5 dB steps; each level measured over its last half
    // second against the curve read at the level Press's 8 ms / 140 ms peak detector holds.
    const int seg = 48000;
    std::vector<double> levels;
    for (double l = -40.0; l <= 0.0; l += 5.0)
        levels.push_back (l);
    juce::AudioBuffer<float> input (2, seg * (int) levels.size());
    for (size_t k = 0; k < levels.size(); ++k)
    {
        const auto part = sine (1000.0, std::pow (10.0, levels[k] / 20.0), seg);
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, (int) k * seg, part, ch, 0, seg);
    }
    const auto out = renderRides ("press", input, { "--set", "Press=0.5" }, "press");

    const std::vector<double> x (input.getReadPointer (0), input.getReadPointer (0) + input.getNumSamples());
    for (size_t k = 0; k < levels.size(); ++k)
    {
        const int from = (int) k * seg + seg / 2, to = (int) (k + 1) * seg;
        const double measured = db (rmsOf (out, 0, from, to) / rmsOf (input, 0, from, to));
        EXPECT_NEAR (measured, vt::test::pressExpectedGainDb (x, from, to, 0.5, kRate), 0.1) << levels[k] << " dBFS";
    }
}

TEST (ModulesHost, LoudNeverPassesItsCeilingEvenForTwentyDecibelsOverFullScale)
{
    const auto input = noise (2, 96000, 5, 10.0f);
    for (const char* amount : { "0.2", "1" })
    {
        const auto out = renderRides ("loud", input, { "--set", juce::String ("Loud=") + amount },
                                      juce::String ("loud-") + amount);
        EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), 0.891f) << amount;
    }
}

TEST (ModulesHost, TameAtFullAmountLetsPeaksSixDecibelsAboveTheRunningRms)
{
    auto input = sine (1000.0, 0.1, 96000);
    for (int i = 4800; i < 96000; i += 4800)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, 0.3f);
    const auto out = renderRides ("tame", input, { "--set", "Tamer=1" }, "tame");
    for (int i = 48000; i < 96000; i += 4800)
        EXPECT_NEAR (db (std::fabs (out.getSample (0, i)) / (0.1 / std::sqrt (2.0))), 6.0, 0.1) << i;
}

TEST (ModulesHost, SubPlaysOneOrTwoOctavesBelowA110HertzTone)
{
    const auto input = sine (110.0, 0.3, 96000);
    struct Case
    {
        const char* octave;
        double hz;
    } cases[] { { "0", 55.0 }, { "1", 27.5 } };
    for (const auto& c : cases)
    {
        const auto out = renderRides ("sub", input,
                                      { "--set", "Sub=1", "--set", juce::String ("Sub Two Octaves=") + c.octave },
                                      juce::String ("sub-") + c.octave);
        std::vector<double> added (96000);
        for (int i = 0; i < 96000; ++i)
            added[(size_t) i] = (double) out.getSample (0, i) - input.getSample (0, i);
        EXPECT_NEAR (vt::test::zeroCrossingHz (added, kRate, 48000, 96000), c.hz, 0.01 * c.hz) << c.octave;
    }
}

TEST (ModulesHost, ChopperPatternOneIsOnForItsHitsLockedToTheSong)
{
    // A constant signal shows the gate. "1/8" (pattern 1): each eighth's first sixteenth sounds
    // for 55 %: 68.75 ms (3300 samples) of every 250 ms (12000), each edge starting to move
    // within 1 ms (48 samples) of its song position.
    juce::AudioBuffer<float> input (2, 96000);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (input.getWritePointer (ch), 0.5f, 96000);
    const auto out = renderRides ("chopper", input,
                                  playing ({ "--set", "Chopper=1", "--set-text", "Chopper Pattern=1/8" }), "chopper");
    for (int cycle = 1; cycle < 8; ++cycle)
    {
        const int start = cycle * 12000, end = start + 3300;
        int rise = -1, fall = -1, on = 0;
        for (int i = start - 200; i < start + 200 && rise < 0; ++i)
            if (out.getSample (0, i) > 0.05f)
                rise = i;
        for (int i = end - 200; i < end + 200 && fall < 0; ++i)
            if (out.getSample (0, i) < 0.45f)
                fall = i;
        for (int i = start - 1000; i < start + 11000; ++i)
            on += out.getSample (0, i) > 0.25f ? 1 : 0;
        EXPECT_LE (std::abs (rise - start), 48) << cycle;
        EXPECT_LE (std::abs (fall - end), 48) << cycle;
        EXPECT_NEAR (on, 3300, 10) << cycle;
    }
}

TEST (ModulesHost, StutterRepeatsExactlyTheLastLoopLength)
{
    // Held from one second on; "1/16" at 120 bpm is a loop of 6000 samples: from the second
    // repeat on, inside the gate's 1.5 ms fades, each repeat is the 6000 samples before the press.
    const auto input = noise (2, 96000, 21, 0.5f);
    const auto out = renderRides ("stutter", input, playing ({ "--set-at", "1:Stutter Hold=1" }), "stutter");
    const int press = 48000, loop = 6000, fade = 72;
    for (int rep = 1; rep < 7; ++rep)
        for (int k = fade; k < loop - fade; ++k)
            ASSERT_NEAR (out.getSample (0, press + rep * loop + k), input.getSample (0, press - loop + k), 1e-6)
                << rep << " " << k;
    for (int i = 0; i < press; ++i)
        ASSERT_EQ (out.getSample (1, i), input.getSample (1, i)) << i;
}

TEST (ModulesHost, ReverserPlaysEachPreviousBeatBackwards)
{
    // "1/4" at 120 bpm: slices of 24000 samples from the song start; the first stays dry, each
    // later one is the one before it backwards (away from the 6 ms crossfades at its edges).
    const auto input = noise (2, 96000, 22, 0.5f);
    const auto out = renderRides ("reverse", input, playing ({ "--set", "Reverser=1" }), "reverse");
    const int slice = 24000;
    for (int i = 0; i < slice; ++i)
        ASSERT_EQ (out.getSample (0, i), input.getSample (0, i)) << i;
    for (int i = slice + 2000; i < 96000; ++i)
    {
        const int b = i % slice;
        if (b < 400 || b > slice - 400)
            continue;
        ASSERT_NEAR (out.getSample (0, i), input.getSample (0, i - 2 * b - 1), 1e-5) << i;
    }
}

TEST (ModulesHost, MagicEventsAreFixedBySongPosition)
{
    // The same song position gives the same events, whatever blocks the host plays in.
    const auto input = noise (2, 192000, 23, 0.3f);
    const auto a = renderRides ("magic", input, playing ({ "--set", "Magic=1", "--start-ppq", "16" }), "magic-a");
    const auto b = renderRides (
        "magic", input, playing ({ "--set", "Magic=1", "--start-ppq", "16", "--random-blocks", "5" }), "magic-b");
    int differences = 0, fromInput = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 192000; ++i)
        {
            differences += a.getSample (ch, i) != b.getSample (ch, i) ? 1 : 0;
            fromInput += a.getSample (ch, i) != input.getSample (ch, i) ? 1 : 0;
        }
    EXPECT_EQ (differences, 0);
    EXPECT_GT (fromInput, 10000) << "events play";
}

TEST (ModulesHost, TapeStopHaltsThenCatchesUpWithTheLiveTrack)
{
    // Stopped at 0.5 s, released at 1.5 s.
    const auto input = sine (440.0, 0.5, 144000);
    const auto out = renderRides ("tapestop", input, { "--set-at", "0.5:Tape Stop=1", "--set-at", "1.5:Tape Stop=0" },
                                  "tapestop");

    // Within 0.15 s the speed is below 0.01, so the level (4 x the speed below a quarter) is
    // under 4 % of the track; half a second after the stop it is below -120 dB.
    EXPECT_LT (out.getMagnitude (0, 24000 + 7200, 2400), 0.04f * 0.5f);
    EXPECT_LT (out.getMagnitude (0, 48000, 24000), 1e-6f);
    // Released: back above 0.97 of the speed after about 105 ms, a 20 ms crossfade, and then the
    // live track itself.
    const int caughtUp = 72000 + (int) (0.13 * kRate);
    for (int i = caughtUp; i < 144000; ++i)
        ASSERT_EQ (out.getSample (0, i), input.getSample (0, i)) << i;
    EXPECT_GT (out.getMagnitude (0, 72000 + 2400, 2400), 0.1f) << "the tape runs up again before it catches up";
}
