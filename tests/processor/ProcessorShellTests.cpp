/*
 * Checks what a host sees of the processor before any audio runs: name, buses, accepted channel
 * layouts, programs and MIDI flags. Each test runs once for the plain build and once for the MIDI
 * build, and takes its expectations from the variant where the two differ. The layout helper
 * builds the bus arrangements that are offered to the processor.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// An empty side leaves the second input bus out altogether, while a disabled set adds the bus with
// no channels. Both forms occur in the table of layouts.
juce::AudioProcessor::BusesLayout layout (Set in, Set out, std::optional<Set> side)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    if (side)
        l.inputBuses.add (*side);
    return l;
}

// The parameter is a pointer to one of the build constants, so no variant is copied.
class BothBuilds : public testing::TestWithParam<const vt::BuildVariant*> {};
} // namespace

TEST_P (BothBuilds, NameAndBuses)
{
    const auto& v = *GetParam();
    VantrelProcessor p (v);

    EXPECT_EQ (p.getName(), v.name);
    EXPECT_EQ (p.getName(), v.midi ? "Vantrel MIDI" : "Vantrel");

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Side Chain");

    for (auto* bus : { p.getBus (true, 0), p.getBus (false, 0), p.getBus (true, 1) })
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo()) << bus->getName();

    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
    // Only the MIDI build offers the side chain switched on.
    EXPECT_EQ (p.getBus (true, 1)->isEnabledByDefault(), v.midi);
    // The bus starts in its default state, so a plain build has to be switched on by the host
    // before it takes a side chain.
    EXPECT_EQ (p.getBus (true, 1)->isEnabled(), v.midi);
}

TEST_P (BothBuilds, SupportedLayouts)
{
    VantrelProcessor p (*GetParam());
    const Set mono = Set::mono(), stereo = Set::stereo(), off = Set::disabled();

    // The main pair may be mono to mono, stereo to stereo or mono to stereo, and the side chain
    // may be mono, stereo, off or absent independently of that. Stereo to mono, wider sets and a
    // disabled main bus are refused.
    struct Case { Set in, out; std::optional<Set> side; bool ok; };
    const Case cases[] {
        { mono, mono, off, true }, { stereo, stereo, off, true }, { mono, stereo, off, true },
        { mono, mono, mono, true }, { stereo, stereo, stereo, true }, { mono, stereo, stereo, true },
        { stereo, stereo, mono, true }, { stereo, stereo, std::nullopt, true },
        { stereo, mono, off, false }, { Set::createLCR(), Set::createLCR(), off, false },
        { stereo, Set::quadraphonic(), off, false }, { Set::quadraphonic(), stereo, off, false },
        { stereo, stereo, Set::createLCR(), false }, { off, stereo, off, false }, { mono, off, off, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (layout (c.in, c.out, c.side)), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription()
            << " side " << (c.side ? c.side->getDescription() : juce::String ("none"));
}

TEST_P (BothBuilds, HostCanSwitchLayouts)
{
    VantrelProcessor p (*GetParam());
    EXPECT_TRUE (p.setBusesLayout (layout (Set::mono(), Set::stereo(), Set::mono())));
    EXPECT_EQ (p.getMainBusNumInputChannels(), 1);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    // A refused layout must leave the accepted one in place, so the output still has two channels
    // afterwards.
    EXPECT_FALSE (p.setBusesLayout (layout (Set::stereo(), Set::mono(), Set::disabled())));
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST_P (BothBuilds, OneNamedProgramAndMidiFlags)
{
    VantrelProcessor p (*GetParam());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");

    // Renaming and selecting a program that does not exist are both ignored without an error.
    p.changeProgramName (0, "Renamed");
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getCurrentProgram(), 0);

    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

// The suffix becomes part of the test names, so it has to differ between the two builds.
INSTANTIATE_TEST_SUITE_P (Builds, BothBuilds, testing::Values (&vt::kPlainBuild, &vt::kMidiBuild),
                          [] (const auto& param) { return std::string (param.param->midi ? "Midi" : "Plain"); });
