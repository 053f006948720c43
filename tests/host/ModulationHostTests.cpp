// The phrase moves and the main-page rides heard through the built plug-in, with a playing
// transport where they follow the song.

#include "HostToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vt::hosttest;

namespace
{
constexpr double kRate = 48000.0;

juce::AudioBuffer<float> sines (std::initializer_list<double> freqs, double seconds, float amp)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * kRate));
    b.clear();
    for (const double f : freqs)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.addSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * i / kRate));
    return b;
}

struct Rendered
{
    juce::AudioBuffer<float> in, out;
};

Rendered renderThrough (const juce::AudioBuffer<float>& input, const juce::StringArray& extra, const juce::String& rides = {})
{
    const auto folder = freshFolder ("modulation");
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);
    auto args = extra;
    if (rides.isNotEmpty())
        args.addArray ({ "--state-in", stateWithRides (plainVst3(), rides).getFullPathName() });
    const auto r = render (plainVst3(), in, out, args);
    EXPECT_TRUE (r.ok()) << r.err;
    return { input, readWav (out) };
}
} // namespace

TEST (ModulationHost, LastBarMoveOnTheTrackLevelDipsBarFourOfEveryFour)
{
    // Move 1: target 127 (the track level), shape "Last bar", 4 bars, depth -1. At 120 bpm in
    // 4/4 a bar is two seconds: bar 4 is 6 to 8 s.
    const auto r = renderThrough (noise (2, (int) (10.0 * kRate), 7, 0.25f),
                                  { "--play", "--bpm", "120", "--sig", "4/4", "--set", "Move 1 Module=1", "--set", "Move 1 Shape=1",
                                    "--set", "Move 1 Every=0.5", "--set", "Move 1 Depth=0" });
    ASSERT_EQ (r.out.getNumSamples(), r.in.getNumSamples());
    EXPECT_NEAR (gainDb (r.in, r.out, 0.1, 5.8), 0.0, 0.01) << "bars 1 to 3";
    EXPECT_NEAR (gainDb (r.in, r.out, 6.1, 7.8), -12.0, 0.05) << "bar 4";
    EXPECT_NEAR (gainDb (r.in, r.out, 8.1, 9.9), 0.0, 0.01) << "bar 1 of the next four";
}

TEST (ModulationHost, DjKillRemovesItsBandAndIsFlatAtUnity)
{
    const auto lowAndHigh = sines ({ 50.0, 2000.0 }, 2.0, 0.2f);
    const auto killed = renderThrough (lowAndHigh, { "--set", "DJ Kill Low=1" }, "djkill");
    const auto low = sines ({ 50.0 }, 2.0, 0.2f), high = sines ({ 2000.0 }, 2.0, 0.2f);
    // What is left is the 2 kHz tone alone: the difference from it is more than 30 dB down.
    juce::AudioBuffer<float> rest (2, low.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < rest.getNumSamples(); ++i)
            rest.setSample (ch, i, killed.out.getSample (ch, i));
    EXPECT_NEAR (gainDb (high, rest, 1.0, 2.0), 0.0, 0.5);

    // At unity the isolator goes neutral and passes the track untouched.
    const auto noiseIn = noise (2, (int) (2.0 * kRate), 9, 0.5f);
    const auto neutral = renderThrough (noiseIn, {}, "djkill");
    for (int ch = 0; ch < 2; ++ch)
        for (int i = (int) (0.5 * kRate); i < noiseIn.getNumSamples(); ++i)
            ASSERT_EQ (neutral.out.getSample (ch, i), noiseIn.getSample (ch, i)) << i;
}

TEST (ModulationHost, HardLeftPanSilencesTheRightAndKeepsTheLeft)
{
    const auto in = noise (2, (int) kRate, 11, 0.5f);
    const auto r = renderThrough (in, { "--set", "Pan=0" }, "pan");
    double right = 0.0;
    for (int i = (int) (0.2 * kRate); i < in.getNumSamples(); ++i)
    {
        ASSERT_EQ (r.out.getSample (0, i), in.getSample (0, i)) << i;
        right = std::max (right, (double) std::fabs (r.out.getSample (1, i)));
    }
    EXPECT_LT (right, 1e-6);
}
