// The modules' storage through the built plug-in: a song restored with many rides renders every
// one of them from its first sample, as the processor does with those rides prepared.
#include "HostToolRunner.h"
#include "processor/PluginProcessor.h"

#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

using namespace vt::hosttest;

namespace
{
/** The host tool's transport: playing at a tempo from the song's start. */
struct PlayingAt : juce::AudioPlayHead
{
    double bpm, rate, ppq = 0.0;
    int64_t samples = 0;

    PlayingAt (double tempo, double sampleRate) : bpm (tempo), rate (sampleRate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        return info;
    }

    void advance (int n)
    {
        samples += n;
        ppq += n * bpm / (60.0 * rate);
    }
};
} // namespace

/** A song restored with these rides, rendered offline through the built VST3, is the processor's
    render with the same rides restored before it was prepared, sample for sample. */
void expectRenderedAsPrepared (vt::RideMask rides, const char* name)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    const auto folder = freshFolder (name);
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav"),
               song = folder.getChildFile ("song.state");
    const auto track = noise (2, (int) (3.0 * kRate), 11, 0.3f);
    writeWav (in, track, kRate);

    juce::MemoryBlock state;
    {
        vt::test::ScopedUserDir user;
        VantrelProcessor p (vt::kPlainBuild);
        p.setRides (rides);
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                ranged != nullptr && rides.has (vt::rideBitOf (ranged->getParameterID())))
                ranged->setValueNotifyingHost (0.7f);
        p.getStateInformation (state);
        const auto hostState = asVst3HostState (state);
        ASSERT_TRUE (song.replaceWithData (hostState.getData(), hostState.getSize()));
    }

    const auto r = runTool ({ "render", plainVst3().path, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                              "--rate", "48000", "--block", juce::String (kBlock), "--play", "--bpm", "124",
                              "--state-in", song.getFullPathName() });
    ASSERT_TRUE (r.ok()) << r.err;
    const auto rendered = readWav (out);

    // The processor restored the same way before the host prepares it, every module with its
    // storage from the start.
    vt::test::ScopedUserDir user;
    VantrelProcessor p (vt::kPlainBuild);
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.setNonRealtime (true); // as the host tool renders: a block waits for the pitch worker
    PlayingAt head (124.0, kRate);
    p.setPlayHead (&head);
    p.setRateAndBufferSizeDetails (kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    ASSERT_EQ (rendered.getNumSamples(), track.getNumSamples());
    for (int at = 0; at + kBlock <= track.getNumSamples(); at += kBlock)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, track, ch, at, kBlock);
        p.processBlock (buffer, midi);
        head.advance (kBlock);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), rendered.getReadPointer (ch, at), sizeof (float) * kBlock), 0)
                << "channel " << ch << ", block at " << at;
    }
}

TEST (StorageThroughTheHost, ASongWithTwentyRidesRendersEachFromItsFirstSample)
{
    expectRenderedAsPrepared (
        vt::test::ridesOf ({ "volume", "wet",      "longhouse", "moon",      "smoke",   "wonderland", "slap",
                             "parrot", "tapeecho", "dub",       "rhythm",    "stutter", "reverse",    "limp",
                             "magic",  "granary",  "rain",      "backwards", "wild",    "tapestop" }),
        "storage");
}

TEST (StorageThroughTheHost, ASongWithThePitchRidesRendersEachFromItsFirstSample)
{
    expectRenderedAsPrepared (vt::test::ridesOf ({ "bend", "twin", "cute", "fifth", "hardtune", "third", "volume" }),
                              "storage-pitch");
}
