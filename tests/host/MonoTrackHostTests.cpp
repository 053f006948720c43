// What a host that offers a mono track gets from the VST3 bundles. Such a host (Ardour) offers
// layouts in turn, those with the main input switched off among the first, and takes the first
// one the plug-in accepts: the plug-in must refuse every layout without a main input, or the
// track goes silent.
#include "HostToolRunner.h"

#include <gtest/gtest.h>

using namespace vt::hosttest;

namespace
{
class Vst3Bundle : public testing::TestWithParam<Bundle> {};

std::string bundleName (const testing::TestParamInfo<Bundle>& info)
{
    return info.param.midi ? "Midi" : "Plain";
}

std::vector<Bundle> vst3Bundles() { return { plainVst3(), midiVst3() }; }
} // namespace

TEST_P (Vst3Bundle, MonoTrackGetsItsSoundThrough)
{
    const auto& b = GetParam();
    const auto folder = freshFolder ("mono-track");
    const auto input = noise (1, 6000, 3, 0.99f);
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, input, 48000.0);

    // Main input off (with or without the side chain, and a lone left channel) before the
    // layouts a mono track can play.
    const juce::String noMainInput = "off+mono>mono;off+off>mono;off+mono>stereo;off+off>stereo;off+stereo>stereo;"
                                     "left+off>mono;left+off>stereo;";
    struct Case { const char* track; const char* taken; int outs; };
    const Case cases[] {
        { "mono+off>mono;mono+mono>mono", "mono+off>mono", 1 },
        { "mono+mono>mono", "mono+mono>mono", 1 },
        { "mono+off>stereo", "mono+off>stereo", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.track);
        const auto out = folder.getChildFile ("out.wav");
        auto r = runTool ({ "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                            "--offer", noMainInput + c.track });
        ASSERT_TRUE (r.ok()) << r.err;
        EXPECT_EQ (r.json["layout"].toString(), c.taken);
        EXPECT_EQ ((int) r.json["channelsIn"], 1);
        ASSERT_EQ ((int) r.json["channelsOut"], c.outs);

        const auto rendered = readWav (out);
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
        for (int ch = 0; ch < c.outs; ++ch)
            EXPECT_EQ (std::memcmp (rendered.getReadPointer (ch), input.getReadPointer (0),
                                    sizeof (float) * (size_t) input.getNumSamples()), 0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3Bundle, testing::ValuesIn (vst3Bundles()), bundleName);
