// A song's state through a host: saved by the built plug-in, restored into fresh instances.
#include "HostToolRunner.h"
#include "processor/PluginProcessor.h"

#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vt::hosttest;

namespace
{
const juce::String kSections = R"([{"b":0,"w":"far","n":"Intro"},{"b":64,"w":"bigger","n":"Chorus"},{"b":32,"w":"build","n":"Verse"}])";

/** The plug-in's own state inside a state file that the host tool wrote for a VST3. */
std::unique_ptr<juce::XmlElement> pluginStateIn (const juce::File& hostStateFile)
{
    juce::MemoryBlock hostState;
    if (! hostStateFile.loadFileAsData (hostState))
        return nullptr;

    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return nullptr;

    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;

    // The plug-in's bytes come first; their own length field leaves out what the format adds.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

class StateThroughTheHost : public testing::TestWithParam<Bundle> {};

TEST_P (StateThroughTheHost, RidesOrderAndSectionsSurviveAndSaveAlike)
{
    const auto& b = GetParam();
    const auto& variant = b.midi ? vt::kMidiBuild : vt::kPlainBuild;
    const auto folder = freshFolder ("state");
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    const auto first = folder.getChildFile ("first.bin"), saved1 = folder.getChildFile ("saved1.bin"),
               saved2 = folder.getChildFile ("saved2.bin");
    writeWav (in, noise (2, 4800, 3, 0.25f), 48000.0);

    // The first instance's state, made by the processor itself.
    const auto rides = vt::test::ridesOf ({ "volume", "wet", "clean", "pan", "arcs" });
    const juce::StringArray order { "arcs", "wet", "volume", "filter" };
    {
        vt::test::ScopedUserDir user;
        VantrelProcessor p (variant);
        p.setRides (rides);
        p.setOrder (order);
        p.setStateProperty ("sections", kSections);
        p.getParameterState().getParameter ("ride")->setValueNotifyingHost (0.25f);

        juce::MemoryBlock state;
        p.getStateInformation (state);
        const auto hostState = asVst3HostState (state);
        ASSERT_TRUE (first.replaceWithData (hostState.getData(), hostState.getSize()));
        ASSERT_EQ (p.getTailLengthSeconds(), 12.0) << "the rides chosen ring on";
    }

    const std::map<juce::String, juce::String> env { { "VANTREL_USER_DIR", folder.getChildFile ("user").getFullPathName() } };
    auto run = [&] (const juce::File& stateIn, const juce::File& stateOut)
    {
        return runTool ({ "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--rate", "48000",
                          "--state-in", stateIn.getFullPathName(), "--state-out", stateOut.getFullPathName() }, env);
    };

    const auto r1 = run (first, saved1);
    ASSERT_TRUE (r1.ok()) << r1.err;
    // A fresh instance of this user folder has no rides; the restored ones count at once.
    EXPECT_EQ ((double) r1.json["tailSeconds"], 12.0);

    const auto r2 = run (saved1, saved2);
    ASSERT_TRUE (r2.ok()) << r2.err;
    EXPECT_EQ ((double) r2.json["tailSeconds"], 12.0);

    juce::MemoryBlock bytes1, bytes2;
    ASSERT_TRUE (saved1.loadFileAsData (bytes1));
    ASSERT_TRUE (saved2.loadFileAsData (bytes2));
    EXPECT_EQ (bytes1, bytes2) << "saved again, the restored state is the same bytes";

    const auto state = pluginStateIn (saved1);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getTagName(), "Vantrel");
    EXPECT_EQ (state->getStringAttribute ("rides"), vt::ridesToText (rides));
    EXPECT_EQ (state->getStringAttribute ("order"), vt::normaliseOrder (order).joinIntoString (","));
    EXPECT_EQ (state->getStringAttribute ("sections"), kSections);

    // And what the host kept restores into an instance with the same rides, order and marks.
    vt::test::ScopedUserDir user;
    VantrelProcessor fresh (variant);
    juce::MemoryBlock inner;
    juce::AudioProcessor::copyXmlToBinary (*state, inner);
    fresh.setStateInformation (inner.getData(), (int) inner.getSize());
    EXPECT_EQ (fresh.getRides(), rides);
    EXPECT_EQ (fresh.getOrder(), vt::normaliseOrder (order));
    vt::Sections::Reader marks (fresh.getSections());
    ASSERT_EQ (marks.size(), 3);
    EXPECT_EQ (marks[1].beat, 32.0);
    EXPECT_TRUE (marks[1].build);
    EXPECT_FLOAT_EQ (marks[2].amount, 1.0f);
}

// A project from someone else, opened in a user folder where nothing can be read: a damaged
// state is refused whole and leaves the instance as it was; a sections text that nests without
// end gives no marks; none of it takes the host down or holds it up.
TEST_P (StateThroughTheHost, HostileStatesAndUserFilesLeaveTheInstanceAsItWas)
{
    const auto& b = GetParam();
    const auto& variant = b.midi ? vt::kMidiBuild : vt::kPlainBuild;
    const auto folder = freshFolder ("hostile-state");
    const auto user = folder.getChildFile ("user");
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, noise (2, 4800, 5, 0.25f), 48000.0);

    ASSERT_TRUE (user.createDirectory());
    const auto at = [&] (const char* name) { return user.getChildFile (name).getFullPathName(); };
    ASSERT_EQ (::mkfifo (at ("default-rides.txt").toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", at ("midi-map.json").toRawUTF8()), 0);
    ASSERT_TRUE (user.getChildFile ("default-order.txt").create());
    ASSERT_EQ (::truncate (at ("default-order.txt").toRawUTF8(), 200 << 20), 0);
    const auto deep = "['\"'," + juce::String::repeatedString ("[", 200000);
    user.getChildFile ("rack-presets.json").replaceWithText (deep);
    user.getChildFile ("page-prefs.json").replaceWithText (deep);

    // What the instance holds when no state is restored at all.
    const std::map<juce::String, juce::String> env { { "VANTREL_USER_DIR", user.getFullPathName() } };
    const auto run = [&] (const juce::File* stateIn, const juce::File& stateOut) {
        juce::StringArray args { "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                                 "--rate", "48000", "--state-out", stateOut.getFullPathName() };
        if (stateIn != nullptr)
            args.addArray ({ "--state-in", stateIn->getFullPathName() });
        return runTool (args, env, 60);
    };
    const auto untouched = folder.getChildFile ("untouched.bin");
    const auto plain = run (nullptr, untouched);
    ASSERT_TRUE (plain.ok()) << plain.err;
    const auto asItWas = pluginStateIn (untouched);
    ASSERT_NE (asItWas, nullptr);

    // A state of the plug-in's own, with rides, and its XML text to damage.
    juce::String text;
    {
        vt::test::ScopedUserDir elsewhere;
        VantrelProcessor p (variant);
        p.setRides (vt::test::ridesOf ({ "wet", "pan" }));
        p.setStateProperty ("sections", deep);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        text = juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
    }
    const auto stateFile = [&] (const juce::String& xml, const char* name) {
        juce::MemoryOutputStream bytes;
        bytes.writeInt (0x21324356);
        bytes.writeInt ((int) xml.getNumBytesAsUTF8());
        bytes << xml;
        bytes.writeByte (0);
        const auto hostState = asVst3HostState (bytes.getMemoryBlock());
        const auto f = folder.getChildFile (name);
        f.replaceWithData (hostState.getData(), hostState.getSize());
        return f;
    };

    const std::pair<const char*, juce::String> damaged[] {
        { "attribute-twice", text.replaceFirstOccurrenceOf ("<Vantrel ", "<Vantrel rides=\"volume\" ") },
        { "extra-closing-tag", text.replaceFirstOccurrenceOf ("/>", "/></PARAM>") },
        { "unknown-entity", text.replaceFirstOccurrenceOf ("rides=\"", "rides=\"&wet;") },
        { "unquoted", text.replaceFirstOccurrenceOf ("rides=\"pan,wet\"", "rides=pan,wet") },
    };

    for (const auto& [name, xml] : damaged)
    {
        ASSERT_TRUE (xml != text) << name;
        const auto stateIn = stateFile (xml, name);
        const auto stateOut = folder.getChildFile (juce::String (name) + ".out");
        const auto r = run (&stateIn, stateOut);
        ASSERT_TRUE (r.ok()) << name << ": " << r.err;
        const auto restored = pluginStateIn (stateOut);
        ASSERT_NE (restored, nullptr) << name;
        EXPECT_TRUE (restored->isEquivalentTo (asItWas.get(), false)) << name;
    }

    // The state itself is whole: it restores, with no marks from the text that cannot be read.
    const auto whole = stateFile (text, "whole.bin");
    const auto r = run (&whole, folder.getChildFile ("whole.out"));
    ASSERT_TRUE (r.ok()) << r.err;
    const auto restored = pluginStateIn (folder.getChildFile ("whole.out"));
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("rides"), "pan,wet");
    EXPECT_EQ (restored->getStringAttribute ("sections"), deep);
}

INSTANTIATE_TEST_SUITE_P (Vst3, StateThroughTheHost, testing::Values (plainVst3(), midiVst3()),
                          [] (const testing::TestParamInfo<Bundle>& i) { return std::string (i.param.midi ? "Midi" : "Plain"); });
} // namespace
