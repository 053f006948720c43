// Block processing through the processor: the frame around the stages, the rides in effect,
// the transport, the output end and real-time safety.

#include "processor/PluginProcessor.h"

#include "engine/EngineState.h"

#include "support/RideSets.h"
#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using vt::test::ridesOf;

namespace
{
/** A play head that says whatever the test wants, including what no sane host would. */
struct FakeHead : juce::AudioPlayHead
{
    // Tests change this between blocks; getPosition() returns whatever it holds at that moment.
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// Owns a prepared processor and the buffer it works on in place. The user directory is declared
// first, so it exists before the processor is built and outlives it. The fixed random seed gives
// each rig the same noise.
struct EngineRig
{
    vt::test::ScopedUserDir userDir;
    std::unique_ptr<VantrelProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    FakeHead head;
    juce::Random random { 77 };

    explicit EngineRig (const vt::BuildVariant& variant = vt::kPlainBuild, double rate = 48000.0, int block = 512)
        : processor (std::make_unique<VantrelProcessor> (variant))
    {
        prepare (rate, block);
    }

    VantrelProcessor& p() { return *processor; }
    vt::EngineState& engine() { return processor->getEngineState(); }

    void prepare (double rate, int block)
    {
        // The rate and block size are stored first, so that the processor's own getters already
        // answer with them inside prepareToPlay. The buffer takes the larger of the input and
        // output channel counts because input and output share it.
        p().setRateAndBufferSizeDetails (rate, block);
        p().prepareToPlay (rate, block);
        buffer.setSize (std::max (p().getTotalNumInputChannels(), p().getTotalNumOutputChannels()), std::max (block, 1));
    }

    /** Re-lays the side-chain bus out and prepares again; returns the buffer's channel count. */
    int useSideChain (const juce::AudioChannelSet& set)
    {
        // A copy of the current layout in which only input bus 1, the side chain, is replaced. The
        // rig is always prepared at 48 kHz with blocks of 256 afterwards, whatever it had before.
        auto layout = p().getBusesLayout();
        layout.inputBuses.getReference (1) = set;
        EXPECT_TRUE (p().setBusesLayout (layout));
        prepare (48000.0, 256);
        return buffer.getNumChannels();
    }

    // Takes the value in the parameter's own units and normalises it to 0..1 before setting it. An
    // unknown id fails the test and leaves this helper only; the test itself runs on.
    void set (const char* id, float realValue)
    {
        auto* param = p().getParameterState().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    /** Fills the first n samples of the main input with noise of the given peak. */
    void fillNoise (int n, float amp)
    {
        // Old content is dropped and the memory kept where it is large enough, so changing block
        // lengths is cheap. Channels beyond the main input stay silent: a side chain, or the right
        // side when the input is mono.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < p().getMainBusNumInputChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, amp * (2.0f * random.nextFloat() - 1.0f));
    }

    void process() { p().processBlock (buffer, midi); }

    // Needs at least one finished frame, otherwise the index is -1. The result refers into the
    // ring, so copy it to compare it with later points.
    const vt::TracePoint& lastTrace()
    {
        const auto& ring = p().getTraceRing();
        return ring.at (ring.written() - 1);
    }

    static float amountIn (const vt::TracePoint& point, const char* key)
    {
        // The amounts lie one after another from kAmounts on, in the order of the one-knob index.
        return point[(size_t) (vt::trace::kAmounts + vt::oneKnobIndexOf (key))];
    }
};

/** Every ride and output setting the engine computes so far, away from its neutral value, plus
    rides whose stages pass the track unchanged, a solo and a playing transport. */
void useEverythingBuilt (EngineRig& r)
{
    // The rides are set before the solo, and the solo shares two keys with them, so the solo rule
    // takes effect. The play head lives in the rig, because the processor keeps only a pointer to
    // it.
    r.p().setRides (ridesOf ({ "volume", "bend", "filter", "pan", "pump", "wet", "chorus", "clean", "makeroom" }));
    r.p().setSolo (ridesOf ({ "volume", "pump" }));
    r.set ("auto", 1.0f);
    r.set ("autoRange", 12.0f);
    r.set ("ride", 6.0f);
    r.set ("backDark", 1.0f);
    r.set ("gainMatch", 1.0f);
    r.set ("fnLows", 6.0f);
    r.set ("outGain", 12.0f);
    r.set ("outMix", 0.5f);
    r.set ("fnSpace", -12.0f);
    r.set ("fnRhythm", 1.3f);
    r.p().phoneCheck = true;
    r.head.info.setBpm (128.0);
    r.head.info.setIsPlaying (true);
    r.head.info.setPpqPosition (4.0);
    r.p().setPlayHead (&r.head);
}

float peak (const juce::AudioBuffer<float>& b, int channels)
{
    float m = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        m = std::max (m, b.getMagnitude (ch, 0, b.getNumSamples()));
    return m;
}
} // namespace

//==============================================================================
TEST (Engine, SilenceInGivesExactSilenceOut)
{
    struct Config
    {
        const char* name;
        std::function<void (EngineRig&)> setUp;
    } configs[] {
        { "fresh instance", [] (EngineRig&) {} },
        { "volume ride", [] (EngineRig& r) { r.p().setRides (ridesOf ({ "volume" })); } },
        { "everything built so far", useEverythingBuilt },
    };

    for (const auto& c : configs)
    {
        EngineRig rig;
        c.setUp (rig);
        // 200 blocks are 102400 samples, a little over two seconds and 64 frames. The comparison
        // is with exactly 0, so even a tiny residue from a filter, a delay or a smoother fails.
        for (int b = 0; b < 200; ++b)
        {
            rig.fillNoise (512, 0.0f);
            rig.process();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (rig.buffer.getSample (ch, i), 0.0f) << c.name << " block " << b;
        }
    }
}

TEST (Engine, DefaultStatePassesTheTrackBitForBit)
{
    EngineRig rig;
    rig.fillNoise (512, 0.8f);
    // A deep copy, needed because processing overwrites the buffer.
    const juce::AudioBuffer<float> in (rig.buffer);
    rig.process();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (rig.buffer.getSample (ch, i), in.getSample (ch, i));
}

TEST (Engine, HandRideAndRecoveryFromANonFiniteInput)
{
    EngineRig rig;
    rig.p().setRides (ridesOf ({ "volume" }));
    rig.set ("ride", -6.0f);

    // About 0.2 seconds for the gain to glide from 1 to -6 dB; the block compared below then runs
    // at a constant gain of 0.501.
    for (int b = 0; b < 20; ++b)
    {
        rig.fillNoise (512, 0.5f);
        rig.process();
    }
    rig.fillNoise (512, 0.5f);
    const juce::AudioBuffer<float> in (rig.buffer);
    rig.process();
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 512; i += 7)
        ASSERT_NEAR (rig.buffer.getSample (0, i), in.getSample (0, i) * gain, 1e-6f);

    // A block of infinities and non-numbers leaves as silence...
    rig.buffer.clear();
    // Left gets a non-number on each odd sample, right an infinity wherever the index is no
    // multiple of 3, so sound and bad samples alternate within both channels.
    for (int i = 0; i < 512; ++i)
    {
        rig.buffer.setSample (0, i, i % 2 ? std::numeric_limits<float>::quiet_NaN() : 0.3f);
        rig.buffer.setSample (1, i, i % 3 ? std::numeric_limits<float>::infinity() : -0.2f);
    }
    rig.process();
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_TRUE (std::isfinite (rig.buffer.getSample (0, i)));
        ASSERT_TRUE (std::isfinite (rig.buffer.getSample (1, i)));
    }

    // ...and the instance sounds as before once the input is sound again.
    rig.fillNoise (512, 0.5f);
    // This is the very next block, with no time to settle: one NaN kept in a filter, a smoother or
    // the gain would spread to its output.
    const juce::AudioBuffer<float> again (rig.buffer);
    rig.process();
    for (int i = 0; i < 512; i += 7)
        ASSERT_NEAR (rig.buffer.getSample (1, i), again.getSample (1, i) * gain, 1e-6f);
    EXPECT_TRUE (std::isfinite (rig.p().readings.level.load()));
}

TEST (Engine, MonoInputFeedsBothSidesOfAStereoOutput)
{
    EngineRig rig;
    auto layout = rig.p().getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (rig.p().setBusesLayout (layout));
    rig.prepare (48000.0, 256);

    // Only channel 0 gets noise and channel 1 is cleared, so the right output can match the left
    // input only if the engine copied it over.
    rig.fillNoise (256, 0.5f);
    const juce::AudioBuffer<float> in (rig.buffer);
    rig.process();
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (rig.buffer.getSample (0, i), in.getSample (0, i));
        ASSERT_EQ (rig.buffer.getSample (1, i), in.getSample (0, i));
    }
}

//==============================================================================
TEST (Engine, SubBlocksNeverCrossAFrameEnd)
{
    EngineRig rig;
    auto& e = rig.engine();
    ASSERT_EQ (e.framePeriod, 1600);

    // Starts the engine in the middle of a frame, as if 1200 samples had gone by.
    e.frameCounter = 1200;
    rig.fillNoise (1000, 0.1f);
    rig.process();
    EXPECT_EQ (rig.p().getTraceRing().written(), 1) << "400 samples end a frame, 600 start the next";
    EXPECT_EQ (e.frameCounter, 600);

    // An empty block writes no trace point but still takes the block's values.
    rig.set ("songKey", 5.0f);
    rig.fillNoise (0, 0.0f);
    rig.process();
    EXPECT_EQ (rig.p().getTraceRing().written(), 1);
    EXPECT_EQ (rig.p().readings.keyUsed.load(), 5);

    // One trace point per frame however the host cuts its blocks.
    juce::Random sizes (5);
    // The 600 samples already in the running frame count towards the next point, so they start the
    // sum.
    int total = 600;
    for (int b = 0; b < 300; ++b)
    {
        // Lengths from 1 to 511.
        const int n = 1 + sizes.nextInt (511);
        rig.fillNoise (n, 0.1f);
        rig.process();
        total += n;
    }
    // The 1 is the point written earlier. With a total of 3500, two more frames would be complete
    // and the counter would stand at 300.
    EXPECT_EQ (rig.p().getTraceRing().written(), 1 + total / 1600);
    EXPECT_EQ (e.frameCounter, total % 1600);

    // The frame follows the sample rate.
    rig.prepare (44100.0, 512);
    // A thirtieth of a second: 48000 / 30 = 1600 and 44100 / 30 = 1470. Preparing also starts a
    // new frame.
    EXPECT_EQ (e.framePeriod, 1470);
    EXPECT_EQ (e.frameCounter, 0);
}

TEST (Engine, TracePointCarriesTheFramesValues)
{
    EngineRig rig;
    // The rides for width and low-pass are left out on purpose: both parameters are set below, yet
    // the trace must show their neutral values.
    rig.p().setRides (ridesOf ({ "volume", "bend", "pan", "pump" }));
    rig.set ("ride", -3.0f);
    rig.set ("bend", 0.5f);
    rig.set ("bendRange", 5.0f);
    rig.set ("pan", -0.25f);
    rig.set ("width", 1.7f);
    rig.set ("lowpass", 0.4f);
    rig.set ("pump", 0.6f);

    rig.head.info.setIsPlaying (true);
    rig.head.info.setPpqPosition (16.0);
    rig.head.info.setBpm (120.0);
    rig.p().setPlayHead (&rig.head);

    rig.fillNoise (1600, 0.25f);
    // A single sample on the right channel only: the frame's peak has to cover both channels and
    // take the absolute value.
    rig.buffer.setSample (1, 700, -0.9f);
    rig.process();

    ASSERT_EQ (rig.p().getTraceRing().written(), 1);
    const auto& t = rig.lastTrace();
    EXPECT_FLOAT_EQ (t[vt::trace::kHandRide], -3.0f);
    EXPECT_FLOAT_EQ (t[vt::trace::kTotalGain], -3.0f);
    EXPECT_GT (t[vt::trace::kLevel], -40.0f);
    // The bendRange value 5 selects 12 semitones, so a bend of 0.5 is 6.
    EXPECT_FLOAT_EQ (t[vt::trace::kBend], 6.0f) << "12 semitones at half bend";
    EXPECT_FLOAT_EQ (t[vt::trace::kPan], -0.25f);
    EXPECT_FLOAT_EQ (t[vt::trace::kWidth], 1.0f) << "width reads 1 while its ride is off";
    EXPECT_FLOAT_EQ (t[vt::trace::kLowpass], 0.0f);
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "pump"), 0.6f);
    EXPECT_FLOAT_EQ (t[vt::trace::kSongPosition], 16.0f) << "the position of the frame's only sub-block";
    EXPECT_FLOAT_EQ (t[vt::trace::kInputPeak], 0.9f);
}

TEST (Engine, SoloRuleAndRhythmFader)
{
    EngineRig rig;
    rig.set ("pump", 0.4f);
    rig.set ("chopper", 0.7f);
    rig.set ("fat", 0.5f);
    rig.set ("clean", 0.3f);
    rig.p().setRides (ridesOf ({ "volume", "pump", "chopper", "fat", "clean" }));

    // Runs exactly one frame, so the point holds the values set just before the call. The lambda
    // returns a copy, not a reference into the ring.
    auto frame = [&]
    {
        rig.fillNoise (1600, 0.1f);
        rig.process();
        return rig.lastTrace();
    };

    // A solo that shares no key with the rides changes nothing.
    rig.p().setSolo (ridesOf ({ "wet" }));
    auto t = frame();
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "fat"), 0.5f);
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "pump"), 0.4f);

    // Soloing pump silences the others but keeps clean (and the volume ride).
    rig.p().setSolo (ridesOf ({ "pump" }));
    t = frame();
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "pump"), 0.4f);
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "fat"), 0.0f);
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "chopper"), 0.0f);
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "clean"), 0.3f);
    EXPECT_TRUE (rig.engine().block.effective.has (vt::rideBitOf ("volume")));

    rig.p().setSolo ({});
    // So close to 1 counts as 1: multiplied out, pump would be 0.40002, which the comparison below
    // would reject.
    rig.set ("fnRhythm", 1.00005f);
    t = frame();
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "pump"), 0.4f);

    rig.set ("fnRhythm", 1.5f);
    t = frame();
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "pump"), 0.6f);
    // 0.7 * 1.5 = 1.05 is cut to 1.
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "chopper"), 1.0f) << "kept within 0 to 1";
    EXPECT_FLOAT_EQ (EngineRig::amountIn (t, "fat"), 0.5f) << "not a rhythm module";
}

TEST (Engine, DropPushTakesBackTheLoudness)
{
    EngineRig rig;
    rig.set ("loud", 0.8f);
    rig.set ("predrop", 0.5f);
    rig.p().setRides (ridesOf ({ "loud", "predrop" }));

    rig.fillNoise (1600, 0.1f);
    rig.process();
    // Without the push, the loudness keeps its amount although the predrop ride is already at 0.5.
    EXPECT_FLOAT_EQ (EngineRig::amountIn (rig.lastTrace(), "loud"), 0.8f);

    rig.set ("dropPush", 1.0f);
    rig.fillNoise (1600, 0.1f);
    rig.process();
    // The push takes back up to three quarters of the loudness, in proportion to the predrop
    // amount: 0.8 * (1 - 0.375) = 0.5.
    EXPECT_FLOAT_EQ (EngineRig::amountIn (rig.lastTrace(), "loud"), 0.8f * (1.0f - 0.75f * 0.5f));
}

TEST (Engine, RideEdgesForTheVoiceEngines)
{
    EngineRig rig;
    // Read again after each block. The edges compare a block with the one before it, so each
    // change of the rides is followed by exactly one block.
    auto& b = rig.engine().block;
    rig.p().setRides (ridesOf ({ "volume" }));
    rig.fillNoise (64, 0.1f);
    rig.process();
    EXPECT_FALSE (b.pitchGroupStarted);

    rig.p().setRides (ridesOf ({ "volume", "twin", "cute" }));
    rig.fillNoise (64, 0.1f);
    rig.process();
    EXPECT_TRUE (b.pitchGroupStarted);
    EXPECT_EQ (b.risen, ridesOf ({ "twin", "cute" }));

    rig.p().setRides (ridesOf ({ "volume", "twin", "cute", "fifth" }));
    rig.fillNoise (64, 0.1f);
    rig.process();
    EXPECT_FALSE (b.pitchGroupStarted) << "the group was already running";
    EXPECT_EQ (b.risen, ridesOf ({ "fifth" }));

    // A solo that leaves the twin out keeps the group running: it follows the stored set.
    rig.p().setSolo (ridesOf ({ "cute" }));
    rig.fillNoise (64, 0.1f);
    rig.process();
    EXPECT_FALSE (b.pitchGroupStarted);
    // The ride is out of effect for this block while the stored set still holds it; the start of
    // the group must not be judged by the set in effect, or ending the solo would count as a new
    // start.
    EXPECT_FALSE (b.effective.has (vt::rideBitOf ("twin")));
}

//==============================================================================
TEST (Engine, TransportIsKeptWithinItsRanges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    // Tempo is held within 30 to 300, and one that is no number reads 300. A finite position is
    // held within 0 to 1e9; an infinite one or a non-number counts as none. A bar of 7/8 is 7 * 4
    // / 8 = 3.5 quarters. The beats and the bar length have separate limits: 80/4 gives 16 beats
    // but 64 quarters.
    struct Case
    {
        const char* name;
        double bpm;
        int num, den;
        bool playing;
        double ppq;
        float expectBpm;
        int expectBeats;
        double expectBarQuarters;
        double expectPpq; // -1: no position in this block
    } cases[] {
        { "slow", 20.0, 7, 8, true, 3.0, 30.0f, 7, 3.5, 3.0 },
        { "huge signature", 128.0, 80, 4, true, 0.0, 128.0f, 16, 64.0, 0.0 },
        { "absurd tempo", 1.0e12, 4, 4, true, 1.0e300, 300.0f, 4, 4.0, 1.0e9 },
        { "no-number tempo", nan, 3, 4, true, nan, 300.0f, 3, 3.0, -1.0 },
        { "infinite everything", inf, 0, 0, true, -inf, 300.0f, 1, 0.25, -1.0 },
        { "negative", -100.0, -5, -2, true, -3.0, 30.0f, 1, 0.25, 0.0 },
        { "stopped", 90.0, 4, 4, false, 12.0, 90.0f, 4, 4.0, -1.0 },
    };

    EngineRig rig;
    rig.p().setPlayHead (&rig.head);
    auto& pub = rig.p().readings;

    // All cases run through one instance, so each also has to replace what the one before left
    // behind. Their order matters for the checks after the loop.
    for (const auto& c : cases)
    {
        auto& info = rig.head.info;
        info.setBpm (c.bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.num, c.den });
        info.setIsPlaying (c.playing);
        info.setPpqPosition (c.ppq);
        // An enormous bar count, with the bar start at the case's own position: the offset derived
        // from them must stay finite.
        info.setBarCount ((int64_t) 1 << 62);
        info.setPpqPositionOfLastBarStart (c.ppq);

        // One whole frame per case, so the last trace point belongs to this case alone.
        rig.fillNoise (1600, 0.1f);
        rig.process();

        EXPECT_EQ (pub.bpm.load(), c.expectBpm) << c.name;
        EXPECT_EQ (pub.beatsPerBar.load(), c.expectBeats) << c.name;
        EXPECT_EQ (rig.engine().transport.barQuarters, c.expectBarQuarters) << c.name;
        EXPECT_TRUE (std::isfinite (rig.engine().transport.barOffset)) << c.name;
        EXPECT_EQ (rig.engine().block.blockPpq, c.expectPpq) << c.name;
        EXPECT_EQ (rig.lastTrace()[vt::trace::kSongPosition], (float) c.expectPpq) << c.name;
        EXPECT_TRUE (std::isfinite (rig.engine().transport.bpm)) << c.name;
    }

    // The last position the host gave stays published while it gives none.
    EXPECT_EQ (pub.ppq.load(), 0.0);

    // No play head at all: nothing changes, the block has no position.
    rig.p().setPlayHead (nullptr);
    rig.fillNoise (1600, 0.1f);
    rig.process();
    EXPECT_EQ (rig.engine().block.blockPpq, -1.0);
    // The tempo of the stopped case, the last one a play head reported.
    EXPECT_EQ (pub.bpm.load(), 90.0f);
}

TEST (Engine, SubBlockPositionsFollowTheTempo)
{
    EngineRig rig;
    rig.head.info.setBpm (120.0);
    rig.head.info.setIsPlaying (true);
    rig.head.info.setPpqPosition (8.0);
    rig.p().setPlayHead (&rig.head);

    // 3000 samples from frame position 1000: sub-blocks of 600 (a frame ends), 1600 (another
    // ends) and 800. The second trace point has the position of the sub-block that starts 600
    // samples into the block: two beats a second at 120 bpm.
    rig.engine().frameCounter = 1000;
    rig.fillNoise (3000, 0.1f);
    rig.process();
    const auto& ring = rig.p().getTraceRing();
    ASSERT_EQ (ring.written(), 2);
    EXPECT_FLOAT_EQ (ring.at (0)[vt::trace::kSongPosition], 8.0f);
    // 600 samples are 0.0125 s, or 0.025 beats, so the position is 8.025.
    EXPECT_FLOAT_EQ (ring.at (1)[vt::trace::kSongPosition], (float) (8.0 + 600.0 / 48000.0 * 2.0));
}

//==============================================================================
TEST (Engine, OutputMixAgainstTheDryTrackFollowsTheReportedLatency)
{
    EngineRig rig;
    rig.p().setRides (ridesOf ({ "clean" })); // reports 1024 samples
    // Prepared again now that the ride is in the set, before the latency is read.
    rig.p().prepareToPlay (48000.0, 512);
    ASSERT_EQ (rig.p().getLatencySamples(), 1024);
    rig.set ("outMix", 0.0f);

    juce::AudioBuffer<float> history (1, 48000);
    for (int i = 0; i < history.getNumSamples(); ++i)
        history.setSample (0, i, 0.5f * (float) std::sin (i * 0.05));

    // Feeds the sine in whole blocks, continuous across their borders, so a delay that is off by
    // one sample changes the values compared below.
    for (int pos = 0; pos + 512 <= history.getNumSamples(); pos += 512)
    {
        rig.buffer.setSize (2, 512, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            rig.buffer.copyFrom (ch, 0, history, 0, pos, 512);
        rig.process();
        // The first half second is for the mix to glide to 0 and for the delay to fill; it also
        // keeps pos + i - 1024 above 0.
        if (pos <= 24000)
            continue;
        // At a mix of 0 only the dry track is heard, and it must be as late as the latency
        // reported to the host; otherwise a partial mix would comb-filter.
        for (int i = 0; i < 512; i += 31)
            ASSERT_NEAR (rig.buffer.getSample (1, i), history.getSample (0, pos + i - 1024), 1e-6f);
    }
}

TEST (Engine, MetersAndGuardReadings)
{
    EngineRig rig;
    auto& pub = rig.p().readings;
    // These are the readings before any block has run.
    EXPECT_EQ (pub.level.load(), -100.0f);
    EXPECT_TRUE (pub.gated.load());

    rig.p().setRides (ridesOf ({ "volume" }));
    rig.set ("ride", 12.0f);
    // Two seconds of steady noise give the level time to be learned. At +12 dB the peak of 0.5
    // would come out near 1.99, so the guard has to work all the time.
    for (int b = 0; b < 200; ++b)
    {
        rig.fillNoise (512, 0.5f);
        rig.process();
    }
    EXPECT_NEAR (pub.inPeak.load(), 0.5f, 0.01f);
    EXPECT_LE (pub.outPeak.load(), 0.9988f);
    EXPECT_GT (pub.outPeak.load(), 0.99f);
    // The exchange takes the lowest guard gain so far and puts 1 back, so that the next reading
    // starts from no reduction.
    EXPECT_LT (rig.p().guardMin.exchange (1.0f), 0.9f) << "the guard held the +12 dB back";
    EXPECT_EQ (pub.handDb.load(), 12.0f);
    EXPECT_TRUE (pub.learned.load());
    EXPECT_FALSE (pub.gated.load());
    EXPECT_GT (pub.level.load(), -20.0f);
    EXPECT_NEAR (pub.target.load(), pub.level.load(), 1.0f);
}

TEST (Engine, OwnSlotOfTheSharedTableFollowsEachBlock)
{
    EngineRig rig;
    uint32_t clock = 5000;
    // The clock is captured by reference, so assigning to it moves the time for the next block.
    rig.p().setMillisecondClock ([&] { return clock; });
    auto* slot = rig.p().getEnsemble().slotAt (rig.p().getEnsembleIndex());
    ASSERT_NE (slot, nullptr);

    EXPECT_EQ (slot->level.load(), -100.0f) << "no reading before the first block";

    rig.p().setRides (ridesOf ({ "volume" }));
    rig.set ("ride", -3.0f);
    rig.fillNoise (512, 0.3f);
    rig.process();
    EXPECT_EQ (slot->heartbeat.load(), 5000u);
    EXPECT_EQ (rig.p().readings.blockStartMs.load(), 5000u);
    EXPECT_TRUE (slot->vol.load());
    EXPECT_FLOAT_EQ (slot->handDb.load(), -3.0f);

    // The slot carries the same input levels that the status shows under "sense".
    const auto& pub = rig.p().readings;
    EXPECT_GT (slot->level.load(), -60.0f);
    // Compared exactly: both places must get the same reading, not two measurements of the same
    // block.
    EXPECT_EQ (slot->level.load(), pub.senseAll.load());
    EXPECT_EQ (slot->bands[0].load(), pub.senseLo.load());
    EXPECT_EQ (slot->bands[1].load(), pub.senseMid.load());
    EXPECT_EQ (slot->bands[2].load(), pub.senseHi.load());

    // The volume ride solo'd away: the slot says so and carries no hand ride.
    rig.p().setRides (ridesOf ({ "pump" }));
    clock = 5020;
    rig.fillNoise (512, 0.3f);
    rig.process();
    EXPECT_EQ (slot->heartbeat.load(), 5020u);
    EXPECT_FALSE (slot->vol.load());
    // The ride parameter is still at -3; the slot shows 0 because the volume ride is not in the
    // set.
    EXPECT_EQ (slot->handDb.load(), 0.0f);
}

TEST (Engine, HeardKeyBecomesTheKeyInUse)
{
    EngineRig rig;
    rig.set ("songKey", 3.0f);

    // A held A minor chord: the finder decides, and with "keyAuto" on (its default) the heard
    // key replaces the song key.
    const double notes[] { 220.0, 261.6256, 329.6276, 440.0 };
    // Counts samples across blocks so that the sines run on without a jump; starting again every
    // 512 samples would add clicks that belong to no note.
    int64_t t = 0;
    // 1125 blocks, exactly 12 seconds.
    for (int b = 0; b < 12 * 48000 / 512; ++b)
    {
        rig.fillNoise (512, 0.0f);
        for (int i = 0; i < 512; ++i, ++t)
        {
            double x = 0;
            for (double f : notes)
                x += 0.1 * std::sin (vt::kTwoPi * f * (double) t / 48000.0);
            rig.buffer.setSample (0, i, (float) x);
            rig.buffer.setSample (1, i, (float) x);
        }
        rig.process();
    }

    const int heard = rig.p().readings.keyHeard.load();
    // Without a decided key, or with too little confidence, the comparisons below would say
    // nothing about the switch, so the test stops here.
    ASSERT_GE (heard, 0);
    ASSERT_GE (rig.p().readings.keyConf.load(), 0.45f);
    EXPECT_EQ (rig.engine().block.keyInUse, heard);
    EXPECT_EQ (rig.p().readings.keyUsed.load(), heard);

    rig.set ("keyAuto", 0.0f);
    rig.fillNoise (512, 0.1f);
    rig.process();
    // With "keyAuto" off the song key is back in the next block, although the finder has already
    // heard another one.
    EXPECT_EQ (rig.p().readings.keyUsed.load(), 3);
}

TEST (Engine, SideChainOfEachBuild)
{
    // The MIDI build plays the side chain while the main input is silent.
    {
        EngineRig rig (vt::kMidiBuild);
        // Two main channels and one side-chain channel, which therefore sits at index 2.
        ASSERT_EQ (rig.useSideChain (juce::AudioChannelSet::mono()), 3);

        rig.buffer.clear();
        for (int i = 0; i < 256; ++i)
            rig.buffer.setSample (2, i, 0.25f * (float) std::sin (i * 0.1));
        rig.process();
        EXPECT_TRUE (rig.p().readings.sideChain.load());
        EXPECT_FALSE (rig.p().readings.key.load());
        for (int i = 0; i < 256; ++i)
        {
            // Compared exactly: the side chain goes to both sides unscaled.
            ASSERT_EQ (rig.buffer.getSample (0, i), 0.25f * (float) std::sin (i * 0.1));
            ASSERT_EQ (rig.buffer.getSample (1, i), 0.25f * (float) std::sin (i * 0.1));
        }

        // A main input at exactly 1e-7 is not silent.
        rig.buffer.clear();
        rig.buffer.setSample (0, 10, 1e-7f);
        // A loud side-chain sample at the same place: had the input been taken for silent, the
        // output would show 0.5 instead.
        rig.buffer.setSample (2, 10, 0.5f);
        rig.process();
        EXPECT_FALSE (rig.p().readings.sideChain.load());
        EXPECT_EQ (rig.buffer.getSample (0, 10), 1e-7f);
    }

    // The plain build keeps its input and takes the side chain as a key.
    {
        EngineRig rig (vt::kPlainBuild);
        rig.fillNoise (256, 0.1f);
        rig.process();
        EXPECT_FALSE (rig.p().readings.key.load()) << "the side chain is off by default";

        ASSERT_EQ (rig.useSideChain (juce::AudioChannelSet::stereo()), 4);
        rig.buffer.clear();
        rig.buffer.setSample (2, 3, 0.5f);
        rig.buffer.setSample (3, 3, 0.25f);
        rig.process();
        EXPECT_TRUE (rig.p().readings.key.load());
        EXPECT_FALSE (rig.p().readings.sideChain.load());
        // The key is the mean of both side-chain channels: (0.5 + 0.25) / 2.
        EXPECT_EQ (rig.engine().keyBuffer[3], 0.375f);
        // The key is only listened to; nothing of it may reach the output.
        EXPECT_EQ (rig.buffer.getSample (0, 3), 0.0f);
    }
}

TEST (Engine, KeyInUseFollowsTheSongKey)
{
    EngineRig rig;
    rig.set ("songKey", 14.0f);
    rig.fillNoise (64, 0.1f);
    rig.process();
    EXPECT_EQ (rig.engine().block.keyInUse, 14);
    EXPECT_EQ (rig.p().readings.keyUsed.load(), 14);
    // -1 means no key has been heard yet, which is why the song key stands even though "keyAuto"
    // is on by default.
    EXPECT_EQ (rig.p().readings.keyHeard.load(), -1);
}

TEST (Engine, RequestsAreTakenOnce)
{
    EngineRig rig;
    rig.p().setRides (ridesOf ({ "volume" }));
    // The level has to be learned first, otherwise the cleared flag further down would prove
    // nothing.
    for (int b = 0; b < 200; ++b)
    {
        rig.fillNoise (512, 0.3f);
        rig.process();
    }
    ASSERT_TRUE (rig.p().readings.learned.load());

    rig.p().requestRelearn();
    rig.p().requestBassFind();
    rig.fillNoise (512, 0.3f);
    rig.process();
    // The block that acts on a request also clears it, and the restart flag lasts for that one
    // block; left set, the search would begin anew each time.
    EXPECT_FALSE (rig.p().getRequests().relearn.load());
    EXPECT_FALSE (rig.p().getRequests().bassFind.load());
    EXPECT_TRUE (rig.engine().block.bassFindRestart);
    EXPECT_FALSE (rig.p().readings.learned.load());

    rig.fillNoise (512, 0.3f);
    rig.process();
    EXPECT_FALSE (rig.engine().block.bassFindRestart);
}

TEST (Engine, MidiReachesTheLearnRingAndGoesNoFurther)
{
    EngineRig rig;
    auto& learn = rig.p().getMidiLearn();

    rig.midi.addEvent (juce::MidiMessage::controllerEvent (3, 21, 127), 0);
    rig.midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 10);
    rig.midi.addEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 0), 20);
    rig.midi.addEvent (juce::MidiMessage::programChange (1, 5), 30);
    rig.fillNoise (64, 0.1f);
    rig.process();
    EXPECT_TRUE (rig.midi.isEmpty()) << "the plug-in passes no MIDI on";

    // One less than the ring size: the most events that can wait in it at once.
    std::array<vt::MidiEvent, vt::MidiLearn::kRingSize - 1> events;
    // Three of the four events arrive; the program change is not recorded.
    ASSERT_EQ (learn.take (events), 3);
    EXPECT_EQ (events[0].kind, vt::MidiEvent::controlChange);
    EXPECT_EQ (events[0].channel, 3);
    EXPECT_EQ (events[0].number, 21);
    EXPECT_EQ (events[0].value, 1.0f);
    EXPECT_EQ (events[1].kind, vt::MidiEvent::pitchWheel);
    // The wheel's 14 bits are divided by their largest value, so its centre reads 0.50003 and not
    // exactly 0.5.
    EXPECT_FLOAT_EQ (events[1].value, 8192.0f / 16383.0f);
    EXPECT_EQ (events[2].kind, vt::MidiEvent::noteOff) << "a note on at velocity 0";
    EXPECT_EQ (events[2].channel, 16);

    // 600 controller moves in one block with nobody reading: the newest stay.
    for (int i = 0; i < 600; ++i)
        rig.midi.addEvent (juce::MidiMessage::controllerEvent (1, i % 128, 0), 0);
    rig.process();
    ASSERT_EQ (learn.take (events), vt::MidiLearn::kRingSize - 1);
    EXPECT_EQ (events.back().number, 599 % 128);
    // 511 events stay, numbers 89 to 599 of the 600, so the front one is controller 89 and the
    // last one 87 (599 - 4 * 128).
    EXPECT_EQ (events.front().number, (600 - 511) % 128);
}

//==============================================================================
TEST (Engine, RenderThreadNeverAllocatesOrBlocks)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "the allocation checker does not run under sanitizers";

    struct Config
    {
        const char* name;
        std::function<void (EngineRig&)> setUp;
    } configs[] {
        { "default", [] (EngineRig&) {} },
        { "everything built so far", useEverythingBuilt },
    };

    const double rates[] { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    // 1599, 1600 and 1601 lie around the frame length at 48 kHz, so frame ends fall just before,
    // on and just after the block ends; 1 and 2 make the shortest blocks.
    const int blocks[] { 1, 2, 31, 256, 1599, 1600, 1601, 4096, 16384 };

    for (const auto& c : configs)
        for (double rate : rates)
            for (int block : blocks)
            {
                // A new instance for each combination, so whatever the engine does only on its
                // first block is checked every time.
                EngineRig rig (vt::kPlainBuild, rate, block);
                c.setUp (rig);
                rig.p().setOrder ({ "filter", "volume" }); // a new order to take on the first block

                // About a third of a second of sound, then a block the host never announced.
                const int count = std::max (3, (int) (rate / 3.0) / block);
                // Longer than the longest prepared block, 16384. It is made out here, like the
                // noise and the MIDI events, because building them allocates and would be counted
                // inside the scope.
                juce::AudioBuffer<float> big (rig.buffer.getNumChannels(), 20000);
                big.clear();
                rig.fillNoise (block, 0.5f);
                juce::MidiBuffer controls;
                for (int i = 0; i < 32; ++i)
                    controls.addEvent (juce::MidiMessage::controllerEvent (1, 7, i), 0);
                vt::test::resetRealtimeViolations();
                {
                    const vt::test::RealtimeScope scope;
                    rig.p().processBlock (rig.buffer, controls);
                    // The same buffer goes round again and again, each block's output being the
                    // next one's input, so gains build up and the guard is tested as well.
                    for (int i = 0; i < count; ++i)
                        rig.p().processBlock (rig.buffer, rig.midi);
                    rig.p().processBlock (big, rig.midi);
                }
                // Read after the scope has closed, since putting a failure message together
                // allocates.
                const auto v = vt::test::realtimeViolations();
                ASSERT_EQ (v.total(), 0) << c.name << " at " << rate << " Hz, blocks of " << block << ": "
                                         << v.allocations << " allocations, " << v.frees << " frees, "
                                         << v.locks << " locks";
                ASSERT_LE (peak (rig.buffer, 2), 1.0f);
            }
}
