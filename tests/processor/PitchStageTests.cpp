// The pitch stage in the engine: the voice engines act only while their rides are effective, the
// aligned track stays whatever a solo does, and the engines restart on their rides' rising edges
// without allocating.

#include "processor/PluginProcessor.h"

#include "support/PitchProbe.h"
#include "support/RideSets.h"
#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <memory>

using vt::test::ridesOf;

namespace
{
struct PitchRig
{
    vt::test::ScopedUserDir userDir;
    std::unique_ptr<VantrelProcessor> processor = std::make_unique<VantrelProcessor> (vt::kPlainBuild);
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double rate;
    int block;

    PitchRig (double sampleRate, int blockSize) : rate (sampleRate), block (blockSize)
    {
        for (const char* k : { "cute", "fifth", "hardtune", "third", "talkbox" })
            set (k, 1.0f);
        set ("twin", 1.0f);
        set ("bend", 0.5f);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        buffer.setSize (2, block);
    }

    void set (const char* id, float realValue)
    {
        auto* param = processor->getParameterState().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    /** One block of x from pos, written back into y. */
    void runBlock (const std::vector<float>& x, std::vector<float>& y, int pos)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, x.data() + pos, block);
        processor->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, y.data() + pos);
    }
};
} // namespace

// With every voice engine at full amount but a solo on another ride, none of them is heard: the
// track comes out exactly one stretcher latency late, as the bend engine aligns it.
TEST (PitchStage, SoloedOutVoicesLeaveTheAlignedTrack)
{
    PitchRig rig (48000.0, 480);
    rig.processor->setRides (ridesOf ({ "bend", "twin", "cute", "fifth", "hardtune", "third", "wet" }));
    rig.processor->setSolo (ridesOf ({ "wet" }));
    const auto x = vt::test::sine (220.0, rig.rate, 1.0);
    std::vector<float> y (x.size());
    for (int pos = 0; pos + rig.block <= (int) x.size(); pos += rig.block)
        rig.runBlock (x, y, pos);
    const int latency = rig.processor->getLatencySamples();
    ASSERT_GT (latency, 0);
    for (size_t i = 0; i + (size_t) rig.block <= x.size(); ++i)
        ASSERT_EQ (y[i], i >= (size_t) latency ? x[i - (size_t) latency] : 0.0f) << i;
}

// Rides coming and going every few blocks, the solo on and off, the talkbox with them: every
// rising edge resets an engine, and none of it allocates or locks on the render thread.
TEST (PitchStage, RideEdgesResetTheEnginesWithoutAllocating)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no allocation check in this build";
    PitchRig rig (44100.0, 512);
    const auto x = vt::test::sine (196.0, rig.rate, 2.0);
    std::vector<float> y (x.size());
    const vt::RideMask sets[] = { ridesOf ({ "cute", "twin" }),
                                  ridesOf ({ "bend", "hardtune", "third", "talkbox" }),
                                  ridesOf ({ "fifth" }),
                                  {},
                                  ridesOf ({ "bend", "twin", "cute", "fifth", "hardtune", "third" }) };
    vt::test::resetRealtimeViolations();
    int step = 0;
    for (int pos = 0; pos + rig.block <= (int) x.size(); pos += rig.block, ++step)
    {
        if (step % 6 == 0)
        {
            rig.processor->setRides (sets[(size_t) (step / 6) % std::size (sets)]);
            rig.processor->setSolo (step % 12 == 6 ? ridesOf ({ "cute" }) : vt::RideMask {});
        }
        const vt::test::RealtimeScope realtime;
        rig.runBlock (x, y, pos);
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float s) { return std::isfinite (s); }));
}
