// The spaces and echoes heard through a host: the built VST3 rendered by the host tool with the
// transport playing at 120 bpm.

#include "HostToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using namespace vt::hosttest;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586476925286766559;

struct Rendered
{
    juce::AudioBuffer<float> audio;
    bool ok = false;
};

/** Renders `in` through the plain VST3 with these rides on, playing at 120 bpm. */
Rendered renderWith (const juce::String& name, const juce::String& rides, const juce::AudioBuffer<float>& in,
                     const juce::StringArray& extra)
{
    const auto folder = freshFolder ("spaces-" + name);
    const auto inFile = folder.getChildFile ("in.wav"), outFile = folder.getChildFile ("out.wav");
    writeWav (inFile, in, kRate);
    juce::StringArray args { "--state-in", stateWithRides (plainVst3(), rides).getFullPathName(), "--bpm", "120",
                             "--play" };
    args.addArray (extra);
    const auto r = render (plainVst3(), inFile, outFile, args);
    EXPECT_TRUE (r.ok()) << r.err;
    Rendered result;
    result.ok = r.ok();
    if (result.ok)
        result.audio = readWav (outFile);
    return result;
}

long firstAbove (const float* x, int n, double threshold, int from)
{
    for (int i = from; i < n; ++i)
        if (std::fabs (x[i]) > threshold)
            return i;
    return -1;
}

double rms (const float* x, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return to > from ? std::sqrt (s / (to - from)) : 0.0;
}

double peak (const juce::AudioBuffer<float>& b, int from, int to)
{
    double p = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            p = std::max (p, (double) std::fabs (b.getSample (c, i)));
    return p;
}

/** Where a line read at delay d(i) first returns an impulse written at sample t0: it reads the
    input of d + 1 samples ago. */
long arrival (long t0, const std::function<double (long)>& delayAt)
{
    for (long i = t0 + 1;; ++i)
        if ((double) (i - t0) - 1.0 >= std::floor (delayAt (i)))
            return i;
}

// The ride keys of the spaces and echoes and the names a host shows for their amounts.
const char* const kSpaceKeys = "wet,wonderland,longhouse,warehouse,moon,smoke,spring,slap,parrot,tapeecho,stereodelay,"
                               "pandelay,pingpong,dub,polite,revecho,analog,rhythm";

juce::String nameOf (const juce::String& key)
{
    static const std::map<juce::String, juce::String> names {
        { "wet", "Wet" },
        { "wonderland", "Wonderland" },
        { "longhouse", "Longhouse" },
        { "warehouse", "Warehouse" },
        { "moon", "Moon" },
        { "smoke", "Smoke" },
        { "spring", "Spring" },
        { "slap", "Slapper" },
        { "parrot", "Parrot" },
        { "tapeecho", "Tape Echo" },
        { "stereodelay", "Stereo Delay" },
        { "pandelay", "Pan Delay" },
        { "pingpong", "Ping-Pong" },
        { "dub", "Dub" },
        { "polite", "Polite" },
        { "revecho", "Reverse Echo" },
        { "analog", "Analog" },
        { "rhythm", "Rhythm" },
    };
    return names.at (key);
}

/** --set and --set-at arguments for every space and echo. */
juce::StringArray everySpaceAt (const juce::String& prefix, const juce::String& value)
{
    juce::StringArray args;
    for (const auto& key : juce::StringArray::fromTokens (kSpaceKeys, ",", ""))
        args.addArray ({ prefix == "" ? "--set" : "--set-at", prefix + nameOf (key) + "=" + value });
    return args;
}
} // namespace

TEST (SpacesThroughTheHost, EachEchoModeRepeatsAtItsDelayForTheTempo)
{
    // One beat ("1/4") at 120 bpm is 24000 samples; the impulse comes at 0.1 s.
    const long t0 = 4800;
    const double d = 24000.0;
    auto fixed = [] (double v) { return [v] (long) { return v; }; };
    auto tape = [=] (long i) {
        const double t = (double) i / kRate;
        return d + 0.0025 * kRate * std::sin (kTwoPi * 0.6 * t) + 0.0004 * kRate * std::sin (kTwoPi * 6.0 * t);
    };
    auto analog = [=] (long i) { return d + 0.0015 * kRate * std::sin (kTwoPi * 0.9 * (double) i / kRate); };
    // The reverse echo plays each window of one beat backwards: the read point of sample i is
    // 2c + 2 samples back, c = (i + 1) mod W counting since the start.
    auto reversed = [=] (long) {
        const long w = (long) d;
        const long m = (t0 + 3 + w - 1) / w;
        return (double) (2 * m * w - 4 - t0 - t0 - 1);
    };

    struct Case
    {
        const char* key;
        std::function<double (long)> delay;
    } cases[] {
        { "tapeecho", tape },      { "stereodelay", fixed (d) }, { "pandelay", fixed (d) },
        { "pingpong", fixed (d) }, { "dub", fixed (d) },         { "polite", fixed (d) },
        { "revecho", reversed },   { "analog", analog },         { "rhythm", fixed (0.75 * d) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        juce::AudioBuffer<float> in (2, (int) (1.0 * kRate));
        in.clear();
        in.setSample (0, (int) t0, 0.5f);
        in.setSample (1, (int) t0, 0.5f);
        const auto key = juce::String (c.key);
        const auto r = renderWith (key, key, in,
                                   { "--set", nameOf (key) + "=1", "--set-text", nameOf (key) + " Time=1/4" });
        ASSERT_TRUE (r.ok);
        const long expected = arrival (t0, c.delay);
        const long heard = firstAbove (r.audio.getReadPointer (0), r.audio.getNumSamples(), 1e-5, (int) t0 + 64);
        EXPECT_NEAR ((double) heard, (double) expected, 0.001 * kRate) << "expected at " << expected;
    }
}

TEST (SpacesThroughTheHost, ThePlateRingsLongerWithTheAmount)
{
    // RT60 of the plain plate after a noise burst, at three amounts: its decay runs from 0.60 to
    // 0.90, so its ring time grows about fivefold.
    std::vector<double> times;
    for (float amount : { 0.05f, 0.5f, 1.0f })
    {
        auto in = noise (2, (int) (7.0 * kRate), 3, 0.5f);
        for (int c = 0; c < 2; ++c)
            in.clear (c, (int) (0.3 * kRate), in.getNumSamples() - (int) (0.3 * kRate));
        const auto r = renderWith ("wet" + juce::String (amount), "wet", in, { "--set", "Wet=" + juce::String (amount) });
        ASSERT_TRUE (r.ok);

        // T30 of a 10 ms energy envelope from the end of the burst.
        const float* x = r.audio.getReadPointer (0);
        const int w = (int) (0.01 * kRate), start = (int) (0.31 * kRate);
        std::vector<double> db;
        for (int i = start; i + w <= r.audio.getNumSamples(); i += w)
            db.push_back (20.0 * std::log10 (std::max (rms (x, i, i + w), 1e-15)));
        long a = -1, b = -1;
        for (size_t k = 0; k < db.size(); ++k)
        {
            if (a < 0 && db[k] <= db[0] - 5.0)
                a = (long) k;
            if (a >= 0 && db[k] <= db[0] - 35.0)
            {
                b = (long) k;
                break;
            }
        }
        ASSERT_GT (b, a) << "amount " << amount;
        times.push_back (2.0 * (double) (b - a) * w / kRate);
    }
    EXPECT_GT (times[1], 1.5 * times[0]);
    EXPECT_GT (times[2], 1.8 * times[1]);
    EXPECT_GT (times[2] / times[0], 3.5);
    EXPECT_LT (times[2] / times[0], 8.0);
}

TEST (SpacesThroughTheHost, SilenceInGivesSilenceOutOnceEveryTailHasRun)
{
    // Every space and echo on at half amount: digital silence stays silent, and after a loud
    // burst the output falls to silence once the longest tail has run.
    auto in = noise (2, (int) (50.0 * kRate), 5, 0.5f);
    for (int c = 0; c < 2; ++c)
    {
        in.clear (c, 0, (int) (1.0 * kRate));
        in.clear (c, (int) (1.5 * kRate), in.getNumSamples() - (int) (1.5 * kRate));
    }
    const auto r = renderWith ("silence", kSpaceKeys, in, everySpaceAt ("", "0.5"));
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (peak (r.audio, 0, (int) (1.0 * kRate)), 0.0) << "before the burst";
    EXPECT_GT (peak (r.audio, (int) (1.5 * kRate), (int) (3.0 * kRate)), 0.01) << "the tails";
    EXPECT_LT (peak (r.audio, r.audio.getNumSamples() - (int) kRate, r.audio.getNumSamples()), 1e-5) << "after them";
}

TEST (SpacesThroughTheHost, SwitchedOffAndOnAgainNothingOldComesBack)
{
    // Played at full amount while the track plays, switched off with the track going on until
    // every tail has run, then switched on again over silence.
    auto in = noise (2, (int) (54.0 * kRate), 7, 0.5f);
    for (int c = 0; c < 2; ++c)
        in.clear (c, (int) (50.0 * kRate), in.getNumSamples() - (int) (50.0 * kRate));
    auto extra = everySpaceAt ("", "1");
    extra.addArray (everySpaceAt ("2:", "0"));
    extra.addArray (everySpaceAt ("50:", "1"));
    const auto r = renderWith ("offon", kSpaceKeys, in, extra);
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (peak (r.audio, (int) (50.0 * kRate), r.audio.getNumSamples()), 0.0);
}
