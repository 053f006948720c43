// What a host that puts the VST3 bundles on a mono track gets. Ardour 7 sets a mono track's
// main input to mono (and the unused side chain off) but goes on passing the two channels the
// bus had when the plug-in was made; JUCE's own component takes that for a broken layout and
// answers with silence. The bundles read the bus in the width agreed and play the track on both
// sides, like a peer stereo plug-in; hosts that pass what they agreed (JUCE's hosting) get the
// same sound.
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

void expectChannelsAre (const juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& track, int outs)
{
    ASSERT_EQ (rendered.getNumChannels(), outs);
    ASSERT_EQ (rendered.getNumSamples(), track.getNumSamples());
    for (int ch = 0; ch < outs; ++ch)
        EXPECT_EQ (std::memcmp (rendered.getReadPointer (ch),
                                track.getReadPointer (juce::jmin (ch, track.getNumChannels() - 1)),
                                sizeof (float) * (size_t) track.getNumSamples()),
                   0)
            << "channel " << ch;
}
} // namespace

// With no ride on the plug-in passes the track bit for bit: a mono track comes out on both
// sides, a stereo one as it went in, in blocks of the size Ardour uses and of an odd one.
TEST_P (Vst3Bundle, ArdoursCallsCarryAMonoTrackToBothSidesAndAStereoTrackUnchanged)
{
    const auto& b = GetParam();
    const auto folder = freshFolder ("ardour-calls");

    for (const int channels : { 1, 2 })
        for (const char* block : { "1024", "173" })
        {
            SCOPED_TRACE (juce::String (channels) + " channel(s), blocks of " + block);
            const auto track = noise (channels, 9000, 7 + channels, 0.9f);
            const auto in = folder.getChildFile ("in.wav");
            const auto out = folder.getChildFile ("out.wav");
            writeWav (in, track, 48000.0);

            auto r = runTool ({ "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                                "--host-calls", "ardour", "--block", block });
            ASSERT_TRUE (r.ok()) << r.err;
            expectChannelsAre (readWav (out), track, 2);
        }
}

// The layouts a host that asks JUCE's way offers a mono track, taken as offered.
TEST_P (Vst3Bundle, MonoTrackGetsItsSoundThrough)
{
    const auto& b = GetParam();
    const auto folder = freshFolder ("mono-track");
    const auto input = noise (1, 6000, 3, 0.99f);
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, input, 48000.0);

    // A lone left channel is no layout the plug-in plays; the mono ones are.
    struct Case { const char* track; const char* taken; int outs; };
    const Case cases[] {
        { "left+off>mono;left+off>stereo;mono+off>mono;mono+mono>mono", "mono+off>mono", 1 },
        { "mono+mono>mono", "mono+mono>mono", 1 },
        { "mono+off>stereo", "mono+off>stereo", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.track);
        const auto out = folder.getChildFile ("out.wav");
        auto r = runTool (
            { "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--offer", c.track });
        ASSERT_TRUE (r.ok()) << r.err;
        EXPECT_EQ (r.json["layout"].toString(), c.taken);
        EXPECT_EQ ((int) r.json["channelsIn"], 1);
        expectChannelsAre (readWav (out), input, c.outs);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3Bundle, testing::ValuesIn (vst3Bundles()), bundleName);
