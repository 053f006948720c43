// The built plug-ins, loaded by the host tool, report the latency of the rides they start with
// from the user folder once the host has prepared them, and their sound is exactly that late.
#include "HostToolRunner.h"

#include <gtest/gtest.h>

using namespace vt::hosttest;

namespace
{
class StartRidesLatency : public testing::TestWithParam<Bundle> {};

std::string bundleName (const testing::TestParamInfo<Bundle>& info)
{
    return std::string (info.param.midi ? "Midi" : "Plain") + (info.param.lv2 ? "Lv2" : "Vst3");
}
} // namespace

TEST_P (StartRidesLatency, ReportedAfterPreparation)
{
    const auto& b = GetParam();

    struct Case
    {
        const char* rides;
        double rate;
        int latency;
    };
    const Case cases[] {
        { "volume,declick,clean", 48000.0, 1152 },
        { "clean,declick", 44100.0, 1152 },
        { "volume,makeroom", 44100.0, 221 }, // 5 ms of look-ahead, rounded half up
        { "volume,wet", 48000.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rides) + " at " + juce::String (c.rate));

        const auto folder = freshFolder ("run");
        const auto userDir = folder.getChildFile ("user");
        ASSERT_TRUE (userDir.createDirectory());
        ASSERT_TRUE (userDir.getChildFile ("default-rides.txt").replaceWithText (c.rides, false, false, "\r\n"));

        const auto in = folder.getChildFile ("in.wav");
        writeWav (in, noise (2, (int) c.rate / 10, 3, 0.25f), c.rate);

        auto r = runTool ({ "render", b.path, "--in", in.getFullPathName(),
                            "--out", folder.getChildFile ("out.wav").getFullPathName() },
                          { { "VANTREL_USER_DIR", userDir.getFullPathName() } });
        ASSERT_TRUE (r.ok()) << r.err;
        // An LV2 plug-in reports its latency through an output port, which the host reads only
        // after the first run; a VST3 plug-in tells the host as soon as it is prepared.
        if (! b.lv2)
        {
            EXPECT_EQ ((int) r.json["latency"], c.latency);
        }
        EXPECT_EQ ((int) r.json["latencyAfter"], c.latency);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, StartRidesLatency, testing::ValuesIn (allBundles()), bundleName);

//==============================================================================
namespace
{
/** Renders an impulse (+0.5 left, -0.5 right at sample 1000) through a bundle that starts with
    the given rides; returns the run's JSON, and the delay of the impulse in `delay` (-1 unless
    the output is that impulse, once, on both channels). */
ToolResult renderImpulse (const Bundle& b, const char* rides, double rate, const juce::StringArray& extra, int& delay)
{
    const auto folder = freshFolder ("impulse");
    const auto userDir = folder.getChildFile ("user");
    EXPECT_TRUE (userDir.createDirectory());
    EXPECT_TRUE (userDir.getChildFile ("default-rides.txt").replaceWithText (rides, false, false, "\r\n"));

    juce::AudioBuffer<float> impulse (2, (int) rate / 4);
    impulse.clear();
    impulse.setSample (0, 1000, 0.5f);
    impulse.setSample (1, 1000, -0.5f);
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, impulse, rate);

    juce::StringArray args { "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--tail", "0.25" };
    args.addArray (extra);
    auto r = runTool (args, { { "VANTREL_USER_DIR", userDir.getFullPathName() } });

    delay = -1;
    if (! r.ok())
        return r;
    const auto rendered = readWav (out);
    int at = -1;
    for (int i = 0; i < rendered.getNumSamples(); ++i)
        if (rendered.getSample (0, i) != 0.0f)
        {
            if (at >= 0)
                return r;
            at = i;
        }
    if (at < 0 || rendered.getSample (0, at) != 0.5f || rendered.getSample (1, at) != -0.5f)
        return r;
    for (int i = 0; i < rendered.getNumSamples(); ++i)
        if (i != at && rendered.getSample (1, i) != 0.0f)
            return r;
    delay = at - 1000;
    return r;
}
} // namespace

TEST (LatencyHost, ImpulseIsAsLateAsTheReportedLatency)
{
    // Every ride that delays the track, alone, in pairs and all together, at the common rates and
    // with blocks that do and do not divide the frames; then bypassed by the host, and the other
    // product.
    struct Case
    {
        const char* rides;
        double rate;
        const char* block;
    };
    const Case cases[] {
        { "bend", 48000.0, "512" },
        { "twin", 44100.0, "64" },
        { "cute", 96000.0, "1601" },
        { "fifth", 192000.0, "512" },
        { "hardtune", 48000.0, "random" },
        { "third", 44100.0, "512" },
        { "clean", 48000.0, "64" },
        { "deroom", 96000.0, "512" },
        { "declick", 44100.0, "1601" },
        { "makeroom", 192000.0, "random" },
        { "volume,bend,third,makeroom", 44100.0, "512" },
        { "clean,deroom", 192000.0, "64" },
        { "declick,makeroom,wet", 96000.0, "random" },
        { "cute,declick", 48000.0, "1601" },
        { "bend,twin,cute,fifth,hardtune,third,clean,deroom,declick,makeroom", 44100.0, "random" },
        { "bend,twin,cute,fifth,hardtune,third,clean,deroom,declick,makeroom", 192000.0, "4096" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rides) + " at " + juce::String (c.rate) + ", blocks " + c.block);
        const juce::String block (c.block);
        juce::StringArray extra { "--block", block == "random" ? "3000" : block };
        if (block == "random")
            extra.addArray ({ "--random-blocks", "5" });

        int delay = -1;
        const auto r = renderImpulse (plainVst3(), c.rides, c.rate, extra, delay);
        ASSERT_TRUE (r.ok()) << r.err;
        EXPECT_GT ((int) r.json["latency"], 0);
        EXPECT_EQ (delay, (int) r.json["latency"]);
        EXPECT_EQ ((int) r.json["latencyAfter"], (int) r.json["latency"]);
    }

    const char* all = "bend,twin,cute,fifth,hardtune,third,clean,deroom,declick,makeroom";
    for (const auto* bundle : { &plainVst3(), &midiVst3() })
        for (const bool bypass : { false, true })
        {
            SCOPED_TRACE (bundle->label() + (bypass ? " bypassed" : ""));
            int delay = -1;
            const auto r = renderImpulse (*bundle, all, 48000.0, bypass ? juce::StringArray { "--set", "Bypass=1" } : juce::StringArray {}, delay);
            ASSERT_TRUE (r.ok()) << r.err;
            EXPECT_EQ (delay, (int) r.json["latency"]);
        }
}

// Each pitch ride alone and all six together, at amount 0, at the usual rates: the voice engines
// add nothing and the bend engine's aligned path is exactly as late as the reported latency, so
// the impulse comes out once, unchanged (no comb from a shifted copy beside it).
TEST (LatencyHost, EveryPitchRideIsAsLateAsReportedAtTheUsualRates)
{
    for (const char* rides : { "bend", "twin", "cute", "fifth", "hardtune", "third", "bend,twin,cute,fifth,hardtune,third" })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (juce::String (rides) + " at " + juce::String (rate));
            int delay = -1;
            const auto r = renderImpulse (plainVst3(), rides, rate, { "--block", "480" }, delay);
            ASSERT_TRUE (r.ok()) << r.err;
            EXPECT_GT ((int) r.json["latency"], 0);
            EXPECT_EQ (delay, (int) r.json["latency"]);
        }
}
