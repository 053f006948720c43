// The latency the processor reports is the delay its sound has: an impulse through the processor
// comes out exactly that many samples later, for every ride that delays the track, alone and
// together, at the common rates, under a solo, across ride changes between blocks and while the
// host bypasses the plug-in.

#include "modules/pitch/PitchShifter.h"
#include "processor/PluginProcessor.h"

#include "support/RideSets.h"
#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using vt::test::ridesOf;

namespace
{
const char* const kPitchKeys[] { "bend", "twin", "cute", "fifth", "hardtune", "third" };
const char* const kOtherDelayKeys[] { "clean", "deroom", "declick", "makeroom" };

/** Every ride that delays the track. */
vt::RideMask allDelayRides()
{
    vt::RideMask m;
    for (const char* k : kPitchKeys)
        m = m.with (vt::rideBitOf (k));
    for (const char* k : kOtherDelayKeys)
        m = m.with (vt::rideBitOf (k));
    return m;
}

/** The ride sets measured at every rate: each delaying ride alone, each pair of the five kinds
    (the pitch group, clean, deroom, declick, makeroom), a second pitch ride beside the first,
    and all of them together. */
std::vector<vt::RideMask> delayRideSets()
{
    std::vector<vt::RideMask> sets;
    for (const char* k : kPitchKeys)
        sets.push_back (vt::RideMask::bit (vt::rideBitOf (k)));
    for (const char* k : kOtherDelayKeys)
        sets.push_back (vt::RideMask::bit (vt::rideBitOf (k)));

    const char* kinds[] { "fifth", "clean", "deroom", "declick", "makeroom" };
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            sets.push_back (ridesOf ({ kinds[i], kinds[j] }));

    sets.push_back (ridesOf ({ "bend", "third" }));
    sets.push_back (allDelayRides());
    return sets;
}

/** What the adapter's stretcher says its latency is, configured as the pitch engines are. */
/** The stretcher's latency for a host that sends blocks of up to hostBlock samples (the
    stretchers run ahead on the pitch worker, which may need room for such a block). */
int stretcherLatency (double rate, int hostBlock)
{
    vt::PitchShifter s;
    const int block = (int) (0.072 * rate);
    s.configure (2, rate, block, block / 4, hostBlock);
    return s.latency();
}

int expectedLatency (vt::RideMask rides, int pitch, double rate)
{
    const auto has = [&] (const char* k) { return rides.has (vt::rideBitOf (k)); };
    bool anyPitch = false;
    for (const char* k : kPitchKeys)
        anyPitch = anyPitch || has (k);
    return (anyPitch ? pitch : 0) + (has ("clean") ? 1024 : 0) + (has ("deroom") ? 1024 : 0)
           + (has ("declick") ? 128 : 0) + (has ("makeroom") ? (int) std::lround (0.005 * rate) : 0);
}

/** One processor with a main bus of the given width, fed block by block. */
struct DelayRig
{
    vt::test::ScopedUserDir userDir;
    std::unique_ptr<VantrelProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double rate;
    int maxBlock; // as the host announces it
    int block;    // as the host sends them, at most maxBlock
    bool bypassed = false;

    DelayRig (double sampleRate, int blockSize, const juce::AudioChannelSet& main = juce::AudioChannelSet::stereo())
        : processor (std::make_unique<VantrelProcessor> (vt::kPlainBuild)), rate (sampleRate), maxBlock (blockSize),
          block (blockSize)
    {
        auto layout = p().getBusesLayout();
        layout.inputBuses.getReference (0) = main;
        layout.outputBuses.getReference (0) = main;
        EXPECT_TRUE (p().setBusesLayout (layout));

        // Every delaying ride at rest, so the stages only delay, now and when they process.
        for (const char* k : { "bend", "twin", "cute", "fifth", "hardtune", "third", "clean", "deroom", "declick", "makeroom" })
            set (k, 0.0f);
        prepare();
    }

    VantrelProcessor& p() { return *processor; }
    int channels() const { return processor->getMainBusNumOutputChannels(); }

    void prepare()
    {
        p().setRateAndBufferSizeDetails (rate, maxBlock);
        p().prepareToPlay (rate, maxBlock);
        buffer.setSize (std::max (p().getTotalNumInputChannels(), p().getTotalNumOutputChannels()), maxBlock);
    }

    void set (const char* id, float realValue)
    {
        auto* param = p().getParameterState().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    /** Runs the input through in blocks (the last one shorter) and returns the main output. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& in)
    {
        juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
        for (int pos = 0; pos < in.getNumSamples(); pos += block)
            runBlock (in, out, pos, std::min (block, in.getNumSamples() - pos));
        return out;
    }

    void runBlock (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int pos, int n)
    {
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < in.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, in, ch, pos, n);
        if (bypassed)
            p().processBlockBypassed (buffer, midi);
        else
            p().processBlock (buffer, midi);
        for (int ch = 0; ch < in.getNumChannels(); ++ch)
            out.copyFrom (ch, pos, buffer, ch, 0, n);
    }
};

// Late enough that a delay a ride change brought in has crossfaded in (its step's own delay and
// 10 ms, at 192 kHz too).
constexpr int kImpulseAt = 4096;

/** Silence of the rig's width with an impulse at kImpulseAt: +0.5 on the left, -0.25 on the
    right. */
juce::AudioBuffer<float> impulse (const DelayRig& rig, int length)
{
    juce::AudioBuffer<float> b (rig.channels(), length);
    b.clear();
    b.setSample (0, kImpulseAt, 0.5f);
    if (b.getNumChannels() > 1)
        b.setSample (1, kImpulseAt, -0.25f);
    return b;
}

/** The delay of the impulse in out, or -1 unless out is the impulse exactly, once, on every
    channel at the same place, and silence everywhere else. */
int impulseDelay (const juce::AudioBuffer<float>& out)
{
    int at = -1;
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (out.getSample (0, i) != 0.0f)
        {
            if (at >= 0 || out.getSample (0, i) != 0.5f)
                return -1;
            at = i;
        }
    if (at < 0)
        return -1;
    for (int ch = 1; ch < out.getNumChannels(); ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (out.getSample (ch, i) != (i == at ? -0.25f : 0.0f))
                return -1;
    return at - kImpulseAt;
}

/** The measured delay of an impulse sent now, with room after it for the reported latency. */
int measure (DelayRig& rig)
{
    const int length = kImpulseAt + rig.p().getLatencySamples() + 2 * rig.block + 500;
    return impulseDelay (rig.run (impulse (rig, length)));
}
} // namespace

//==============================================================================
TEST (Latency, ImpulseComesOutAtTheReportedLatencyForEveryDelayingRideSet)
{
    const int blocks[] { 64, 512, 1601, 4096 };
    int which = 0;

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        DelayRig rig (rate, 4096);
        const int pitch = stretcherLatency (rate, rig.maxBlock);

        for (const auto& rides : delayRideSets())
        {
            SCOPED_TRACE (vt::ridesToText (rides).toStdString());
            // Half the sets take effect at the ride change, half after the host prepares again
            // (as a host does when the latency changes), with a spread of block sizes.
            rig.block = blocks[(size_t) (which % 4)];
            rig.p().setRides (rides);
            if (which++ % 2 == 1)
                rig.prepare();

            const int reported = rig.p().getLatencySamples();
            EXPECT_EQ (reported, expectedLatency (rides, pitch, rate));
            EXPECT_EQ (measure (rig), reported);
        }
    }
}

TEST (Latency, MonoTrackIsDelayedAlike)
{
    DelayRig rig (44100.0, 1000, juce::AudioChannelSet::mono());
    rig.p().setRides (allDelayRides());
    EXPECT_EQ (measure (rig), rig.p().getLatencySamples());
    EXPECT_GT (rig.p().getLatencySamples(), 2048 + 128 + 221);
}

TEST (Latency, SoloKeepsEveryDelay)
{
    // The repairs stay in effect under a solo; the pitch group and make-room keep their delay
    // while the solo takes them out of effect.
    DelayRig rig (48000.0, 512);
    const auto rides = allDelayRides() | ridesOf ({ "pump", "volume" });
    rig.p().setRides (rides);
    const int all = rig.p().getLatencySamples();

    for (const auto& solo : { ridesOf ({ "pump" }), ridesOf ({ "clean" }), ridesOf ({ "makeroom", "bend" }),
                              ridesOf ({ "wet" }) /* shares nothing: no solo at all */ })
    {
        SCOPED_TRACE (vt::ridesToText (solo).toStdString());
        rig.p().setSolo (solo);
        EXPECT_EQ (rig.p().getLatencySamples(), all);
        EXPECT_EQ (measure (rig), all);
    }
}

TEST (Latency, SoloedAwayRepairsOnlyDelayEvenWhenTurnedUp)
{
    // Declick, clean and deroom at full amount: soloed away they keep their delay and repair
    // nothing (an impulse on silence is just what declick would take out); soloed themselves
    // they act, and declick takes the impulse out.
    DelayRig rig (48000.0, 512);
    for (const char* k : { "declick", "clean", "deroom", "dehum" })
        rig.set (k, 1.0f);
    rig.p().setRides (ridesOf ({ "declick", "clean", "deroom", "dehum", "pump" }));
    EXPECT_EQ (rig.p().getLatencySamples(), 128 + 1024 + 1024);

    rig.p().setSolo (ridesOf ({ "pump" }));
    EXPECT_EQ (measure (rig), 128 + 1024 + 1024);

    rig.prepare();
    rig.p().setSolo (ridesOf ({ "declick" }));
    EXPECT_EQ (measure (rig), -1) << "soloed, declick repairs the impulse";
}

TEST (Latency, DelayFollowsRideChangesBetweenBlocks)
{
    DelayRig rig (48000.0, 480);
    const std::vector<vt::RideMask> sequence {
        ridesOf ({ "clean" }),
        ridesOf ({ "clean", "declick", "bend" }),
        ridesOf ({ "declick" }),
        allDelayRides(),
        ridesOf ({ "twin" }),
        {},
        ridesOf ({ "makeroom", "deroom" }),
    };

    int previous = 0;
    for (const auto& rides : sequence)
    {
        SCOPED_TRACE (vt::ridesToText (rides).toStdString());
        rig.p().setRides (rides);
        // The host hears of a change at once and the next block has the new delay.
        EXPECT_EQ (rig.p().getRideLatency(), rig.p().getLatencySamples());
        EXPECT_EQ (measure (rig), rig.p().getLatencySamples());
        if (rig.p().getLatencySamples() != previous)
        {
            // Preparing again for the new latency changes nothing.
            rig.prepare();
            EXPECT_EQ (measure (rig), rig.p().getLatencySamples());
        }
        previous = rig.p().getLatencySamples();
    }
}

TEST (Latency, SoundInFlightKeepsItsTimeAcrossPitchRides)
{
    // Moving from one pitch ride to another keeps the group's delay running: an impulse sent
    // under "bend" leaves on time under "twin".
    DelayRig rig (48000.0, 256);
    rig.p().setRides (ridesOf ({ "bend" }));
    const int latency = rig.p().getLatencySamples();

    const auto in = impulse (rig, kImpulseAt + latency + 1000);
    juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
    for (int pos = 0; pos < in.getNumSamples(); pos += rig.block)
    {
        if (pos == 4 * rig.block)
            rig.p().setRides (ridesOf ({ "twin" }));
        rig.runBlock (in, out, pos, std::min (rig.block, in.getNumSamples() - pos));
    }
    EXPECT_EQ (rig.p().getLatencySamples(), latency);
    EXPECT_EQ (impulseDelay (out), latency);
}

TEST (Latency, RidesComingBackStartFromSilence)
{
    // Sound caught in a delay when its ride leaves may play out while the delay crossfades away,
    // never louder than it went in; once the delay has gone, nothing of it comes back when the
    // ride returns.
    for (const char* key : { "bend", "clean", "deroom", "declick", "makeroom" })
    {
        SCOPED_TRACE (key);
        DelayRig rig (48000.0, 32);
        const auto rides = ridesOf ({ key });
        rig.p().setRides (rides);
        const int latency = rig.p().getLatencySamples();
        const int away = (kImpulseAt + latency / 2) / rig.block * rig.block; // the impulse is inside
        const int back = away + 40 * rig.block;                              // the delay has gone

        auto in = impulse (rig, kImpulseAt + 3 * latency + 2000);
        juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
        for (int pos = 0; pos < in.getNumSamples(); pos += rig.block)
        {
            if (pos == away)
                rig.p().setRides ({});
            if (pos == back)
                rig.p().setRides (rides);
            rig.runBlock (in, out, pos, std::min (rig.block, in.getNumSamples() - pos));
        }
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            EXPECT_LE (out.getMagnitude (ch, 0, back), std::abs (in.getSample (ch, kImpulseAt))) << "channel " << ch;
            EXPECT_EQ (out.getMagnitude (ch, back, out.getNumSamples() - back), 0.0f) << "channel " << ch;
        }
    }
}

TEST (Latency, OutputMixBlendsAlignedDrySound)
{
    // Half dry, half chain: with the dry track read back at the latency the impulse stays one
    // sample; misaligned it would split in two of half the size. At 8 kHz the longest latency is
    // more than half a second.
    for (double rate : { 8000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        DelayRig rig (rate, 512);
        rig.p().setRides (allDelayRides());
        rig.set ("outMix", 0.5f);
        juce::AudioBuffer<float> settle (rig.channels(), 20000);
        settle.clear();
        rig.run (settle); // the output mix glides to its setting

        const auto out = rig.run (impulse (rig, kImpulseAt + rig.p().getLatencySamples() + 1000));
        const int at = kImpulseAt + rig.p().getLatencySamples();
        EXPECT_NEAR (out.getSample (0, at), 0.5f, 1.0e-6f);
        EXPECT_NEAR (out.getSample (1, at), -0.25f, 1.0e-6f);
        EXPECT_NEAR (out.getMagnitude (0, 0, at), 0.0f, 1.0e-6f);
        EXPECT_NEAR (out.getMagnitude (0, at + 1, out.getNumSamples() - at - 1), 0.0f, 1.0e-6f);
    }
}

TEST (Latency, HostBypassDelaysTheTrackByTheLatency)
{
    DelayRig rig (44100.0, 441);
    rig.p().setRides (allDelayRides());
    const int latency = rig.p().getLatencySamples();

    rig.bypassed = true;
    EXPECT_EQ (measure (rig), latency);

    // Switching the bypass off and on while sound is in flight neither loses nor repeats it.
    for (bool bypassedFirst : { true, false })
    {
        SCOPED_TRACE (bypassedFirst ? "bypass off mid-flight" : "bypass on mid-flight");
        const auto in = impulse (rig, kImpulseAt + latency + 1000);
        juce::AudioBuffer<float> out (in.getNumChannels(), in.getNumSamples());
        for (int pos = 0; pos < in.getNumSamples(); pos += rig.block)
        {
            rig.bypassed = (pos < 3 * rig.block) == bypassedFirst;
            rig.runBlock (in, out, pos, std::min (rig.block, in.getNumSamples() - pos));
        }
        EXPECT_EQ (impulseDelay (out), latency);
    }
}

TEST (Latency, DelaysNeverAllocateOrBlock)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "the allocation checker does not run under sanitizers";

    for (double rate : { 44100.0, 192000.0 })
        for (int block : { 1, 333, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
            DelayRig rig (rate, block);
            rig.p().setSolo (ridesOf ({ "pump" }));
            juce::AudioBuffer<float> noise (2, block);
            juce::Random random (3);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    noise.setSample (ch, i, random.nextFloat() - 0.5f);
            juce::AudioBuffer<float> out (2, block);

            int round = 0;
            for (const auto& rides : delayRideSets())
            {
                rig.p().setRides (rides | ridesOf ({ "pump" })); // allocates: outside the scope
                vt::test::resetRealtimeViolations();
                {
                    const vt::test::RealtimeScope scope;
                    for (int i = 0; i < std::max (4, 4096 / block); ++i)
                    {
                        rig.bypassed = (++round % 7) == 0;
                        rig.runBlock (noise, out, 0, block);
                    }
                }
                const auto v = vt::test::realtimeViolations();
                ASSERT_EQ (v.total(), 0) << vt::ridesToText (rides) << ": " << v.allocations << " allocations, "
                                         << v.frees << " frees, " << v.locks << " locks";
            }
        }
}
