// The repair steps measured through the built plug-in, as a host plays a take: declick's clicks,
// dehum's notches and its choice of base, clean's whistle and deroom's tail.
#include "HostToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vt::hosttest;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

/** Steady partials with a little noise, none near the mains hum or its harmonics. */
juce::AudioBuffer<float> music (double seconds)
{
    const int n = (int) (seconds * kRate);
    juce::AudioBuffer<float> x (2, n);
    juce::Random random (11);
    const double partials[][2] = { { 110.0, 0.2 }, { 165.0, 0.1 }, { 275.0, 0.08 }, { 440.0, 0.06 }, { 1210.0, 0.02 } };
    for (int i = 0; i < n; ++i)
    {
        double v = 0.003 * (2.0 * random.nextDouble() - 1.0);
        for (const auto& p : partials)
            v += p[1] * std::sin (kTwoPi * p[0] * i / kRate);
        x.setSample (0, i, (float) v);
        x.setSample (1, i, (float) (0.9 * v));
    }
    return x;
}

/** Renders `in` through the plain VST3 starting with `rides`, with parameters set; gives the
    output moved back by the latency the plug-in reported, so that sample i answers input i. */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& in, const char* rides, const juce::StringArray& sets)
{
    const auto folder = freshFolder ("repair");
    const auto userDir = folder.getChildFile ("user");
    EXPECT_TRUE (userDir.createDirectory());
    EXPECT_TRUE (userDir.getChildFile ("default-rides.txt").replaceWithText (rides, false, false, "\r\n"));
    const auto inFile = folder.getChildFile ("in.wav"), outFile = folder.getChildFile ("out.wav");
    writeWav (inFile, in, kRate);

    juce::StringArray args { "render", plainVst3().path,          "--in",   inFile.getFullPathName(),
                             "--out",  outFile.getFullPathName(), "--tail", "0.1" };
    for (const auto& s : sets)
        args.addArray ({ "--set", s });
    const auto r = runTool (args, { { "VANTREL_USER_DIR", userDir.getFullPathName() } });
    EXPECT_TRUE (r.ok()) << r.err;
    if (! r.ok())
        return {};

    const int latency = (int) r.json["latency"];
    const auto raw = readWav (outFile);
    juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
    out.clear();
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples() && i + latency < raw.getNumSamples(); ++i)
            out.setSample (c, i, raw.getSample (c, i + latency));
    return out;
}

/** The amplitude of the hz component of channel 0 over [from, to). */
double toneLevel (const juce::AudioBuffer<float>& x, double hz, int from, int to)
{
    double re = 0.0, im = 0.0;
    for (int i = from; i < to; ++i)
    {
        re += x.getSample (0, i) * std::cos (kTwoPi * hz * i / kRate);
        im += x.getSample (0, i) * std::sin (kTwoPi * hz * i / kRate);
    }
    return 2.0 * std::hypot (re, im) / (to - from);
}

double db (double ratio)
{
    return 20.0 * std::log10 (ratio + 1e-30);
}

void addHum (juce::AudioBuffer<float>& x, double base, int from, int to)
{
    const double levels[] = { 0.05, 0.03, 0.015, 0.01 };
    for (int c = 0; c < x.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            for (int h = 0; h < 4; ++h)
                x.addSample (c, i, (float) (levels[h] * std::sin (kTwoPi * base * (h + 1) * i / kRate)));
}
} // namespace

TEST (RepairHost, DeclickRepairsClicksUpToTwelveSamplesWideAndLeavesWiderOnesAlone)
{
    const auto clean = music (3.0);
    auto clicked = clean;
    struct Click
    {
        int at, width;
        bool repaired;
    };
    const Click clicks[] { { 20000, 1, true },   { 40000, 3, true },    { 60000, 6, true },   { 80000, 9, true },
                           { 100000, 12, true }, { 120000, 20, false }, { 130000, 32, false } };
    for (const auto& k : clicks)
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < k.width; ++j)
                clicked.addSample (c, k.at + j, (float) (0.4 * (j % 2 ? -1.0 : 1.0) * (1.0 - 0.5 * j / k.width)));

    const auto out = render (clicked, "declick", { "De-click=1" });
    ASSERT_EQ (out.getNumSamples(), clean.getNumSamples());

    for (const auto& k : clicks)
    {
        SCOPED_TRACE ("click of " + std::to_string (k.width) + " samples");
        double error = 0.0, energy = 0.0, change = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = k.at - 40; i < k.at + k.width + 40; ++i)
            {
                const double d = clicked.getSample (c, i) - clean.getSample (c, i);
                const double e = out.getSample (c, i) - clean.getSample (c, i);
                energy += d * d;
                error += e * e;
                change = std::fmax (change, std::fabs (out.getSample (c, i) - clicked.getSample (c, i)));
            }
        if (k.repaired)
            EXPECT_LE (10.0 * std::log10 (error / energy), -20.0);
        else
            EXPECT_EQ (change, 0.0) << "left alone";
    }
}

TEST (RepairHost, DehumNotchesFiftyHertzWithinThreeSecondsAndSwitchesToSixtyAfterTwoEvaluations)
{
    // 50 Hz hum with harmonics for 6 s, then 60 Hz hum for 6 s.
    auto in = music (12.0);
    addHum (in, 50.0, 0, (int) (6 * kRate));
    addHum (in, 60.0, (int) (6 * kRate), in.getNumSamples());
    const auto out = render (in, "dehum", { "De-hum=1" });
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());

    const auto window = [] (double from, double to) {
        return std::pair<int, int> { (int) (from * kRate), (int) (to * kRate) };
    };
    const auto drop = [&] (double hz, std::pair<int, int> w) {
        return db (toneLevel (out, hz, w.first, w.second) / toneLevel (in, hz, w.first, w.second));
    };

    // Notched from 3 s on (the third evaluation), about 40 dB at the fundamental and the second.
    EXPECT_LE (drop (50.0, window (3.2, 6.0)), -34.0);
    EXPECT_LE (drop (100.0, window (3.2, 6.0)), -34.0);
    EXPECT_GE (drop (50.0, window (0.0, 2.9)), -1.0) << "not before it has heard the hum twice";

    // After the change the 50 Hz bank keeps its hits through two misses (evaluations 7 and 8),
    // then the 60 Hz bank needs two evaluations in a row (9 and 10): 60 Hz is notched only from
    // the 10th second on (before, only the skirt of the 50 Hz notch touches it).
    EXPECT_GE (drop (60.0, window (6.0, 9.9)), -3.0);
    EXPECT_LE (drop (60.0, window (10.2, 12.0)), -34.0);
    EXPECT_LE (drop (120.0, window (10.2, 12.0)), -34.0);
}

TEST (RepairHost, CleanPullsASteadyWhistleDownAndDeroomLowersTheTail)
{
    // Noise with a 3 kHz whistle for clean.
    {
        const int n = (int) (3 * kRate);
        juce::AudioBuffer<float> in (2, n);
        juce::Random random (5);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                in.setSample (
                    c, i,
                    (float) (0.1 * (2.0 * random.nextDouble() - 1.0) + 0.1 * std::sin (kTwoPi * 3000.0 * i / kRate)));
        const auto out = render (in, "clean", { "Cleaner=1" });
        ASSERT_EQ (out.getNumSamples(), n);
        const int from = (int) kRate;
        EXPECT_LE (db (toneLevel (out, 3000.0, from, n) / toneLevel (in, 3000.0, from, n)), -12.0);
    }

    // Bursts of noise with a tail falling 60 dB in 0.8 s for deroom.
    {
        const int n = (int) (6 * kRate), period = (int) (1.5 * kRate), burst = (int) (0.1 * kRate);
        juce::AudioBuffer<float> in (2, n);
        juce::Random random (9);
        for (int i = 0; i < n; ++i)
        {
            const int t = i % period;
            const double level = t < burst ? 0.5 : 0.5 * std::pow (10.0, -3.0 * (t - burst) / (0.8 * kRate));
            for (int c = 0; c < 2; ++c)
                in.setSample (c, i, (float) (level * (2.0 * random.nextDouble() - 1.0)));
        }
        const auto out = render (in, "deroom", { "De-room=1" });
        ASSERT_EQ (out.getNumSamples(), n);
        double tailIn = 0.0, tailOut = 0.0;
        for (int i = 2 * period; i < n; ++i)
        {
            const int t = i % period;
            if (t >= burst + (int) (0.15 * kRate) && t < burst + (int) (0.6 * kRate))
            {
                tailIn += std::pow (in.getSample (0, i), 2.0);
                tailOut += std::pow (out.getSample (0, i), 2.0);
            }
        }
        EXPECT_LE (10.0 * std::log10 (tailOut / tailIn), -6.0);
    }
}
