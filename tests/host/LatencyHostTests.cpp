// The built plug-ins, loaded by the host tool, report the latency of the rides they start with
// from the user folder once the host has prepared them.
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
