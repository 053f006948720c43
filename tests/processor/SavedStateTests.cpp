/*
 * Saves and restores the processor's state and checks that whole states come back exactly, older
 * ones are upgraded and damaged ones change nothing. The helpers wrap XML text in the binary form,
 * fill an instance with values away from the defaults and read it back. A restore takes effect in
 * two steps: most of it is visible at once, while the end of a ride change needs the message loop,
 * so many tests pump that loop before they look. The last tests restore into instances that are
 * then destroyed, and on a second thread while the message thread keeps writing.
 */
#include "processor/PluginProcessor.h"

#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using vt::test::defaultOrderKeys;
using vt::test::ridesOf;

// State properties that hold free text. They are filled with awkward characters and compared again
// after a restore.
const char* const kPageTexts[] { "passes", "abc", "preset", "first", "notes" };

// Deliberately out of order, with beats 32, 0 and 16, so a test can tell whether the marks come
// out sorted.
const juce::String kSections = R"([{"b":32,"w":"open up","n":"Chorus"},{"b":0,"w":"far","n":"Intro"},{"b":16,"w":"build","n":"Verse"}])";

/** Bytes in the framework's binary XML form around any text. */
juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    // Written in little-endian order, this number gives the four bytes "VC2!" that open a saved
    // state.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length written here includes the closing zero, one more than the processor itself
    // writes, so restores through this helper cover that count as well.
    out.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1);
    out << xmlText;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock saved (VantrelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (VantrelProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Gives work that a restore left for the message thread time to finish.
void runMessages (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Copies the marks while the reader is alive, so the result stays valid after the reader is gone.
std::vector<vt::SectionMark> marksOf (VantrelProcessor& p)
{
    vt::Sections::Reader reader (p.getSections());
    return { reader.begin(), reader.end() };
}

// The normalised value from 0 to 1, as a host sees it, in contrast to shownValue below.
float valueOf (VantrelProcessor& p, const char* id) { return p.getParameterState().getParameter (id)->getValue(); }

/** The value as the parameter shows it (a switch keeps the unrounded value it was given). */
float shownValue (juce::AudioProcessorParameter* param)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
    return ranged->convertFrom0to1 (ranged->getValue());
}

float shownValue (VantrelProcessor& p, const char* id) { return shownValue (p.getParameterState().getParameter (id)); }

/** A processor with every kind of state away from the start-up defaults. */
void fillEverything (VantrelProcessor& p, int64_t seed)
{
    // The same seed gives the same parameter values, so a failure can be repeated, and different
    // seeds tell two instances apart.
    juce::Random random (seed);
    // Random fractions also land on the switches, which leaves them at values between their two
    // steps.
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (random.nextFloat());

    p.setRides (ridesOf ({ "volume", "wet", "clean", "makeroom", "arcs" }));
    p.setOrder ({ "wet", "filter", "volume", "pan" });
    // The text in the tree and the parsed marks are set separately, and so are the lock text and
    // the lock flag. With only one of a pair set, the instance would not agree with its own saved
    // state.
    p.setStateProperty ("sections", kSections);
    p.getSections().set (kSections);
    p.setStateProperty ("lock", "true");
    p.getMidiLearn().locked = true;
    // Markup, quotes and a line break must be escaped in an XML attribute, so these texts fail to
    // return if the escaping goes wrong.
    for (const char* key : kPageTexts)
        p.setStateProperty (key, juce::String (key) + " text with <markup> & \"quotes\"\nand a second line");
    p.setStateProperty ("editorW", 1234);
    p.setStateProperty ("editorH", 777);
}

/** What must hold of any instance, whatever it was given to restore. */
void expectWorkingState (VantrelProcessor& p)
{
    // The assertions here leave only this function, so a caller in a loop has to ask
    // HasFatalFailure itself.
    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << param->getName (100) << " " << v;
    }

    const auto rides = p.getRides();
    // Clearing the retired bits again must change nothing, which proves that none was left set.
    ASSERT_EQ (rides, vt::withoutRetired (rides));
    ASSERT_EQ (p.getOrder().size(), vt::kNumOrderKeys);
    ASSERT_EQ (p.getParameterState().state.getType().toString(), "Vantrel");

    const auto marks = marksOf (p);
    ASSERT_LE (marks.size(), 64u);
    for (size_t i = 0; i < marks.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (marks[i].beat));
        if (i > 0)
        {
            // Two marks on the same beat are allowed. Only a step backwards is an error.
            ASSERT_LE (marks[i - 1].beat, marks[i].beat);
        }
    }

    // It still plays and still saves something it can restore.
    juce::AudioBuffer<float> buffer (2, 64);
    // A new audio buffer holds whatever was in memory, so it is silenced before the check for
    // finite output.
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    ASSERT_TRUE (std::isfinite (buffer.getMagnitude (0, 64)));
    // Nine bytes are the header and the closing zero alone, so a larger block has some text in it.
    ASSERT_GT (saved (p).getSize(), 9u);
}

class SavedState : public testing::Test
{
protected:
    vt::test::ScopedUserDir user; // no start-up files
};

//==============================================================================
TEST_F (SavedState, LayoutOfTheBytes)
{
    VantrelProcessor p (vt::kPlainBuild);
    const auto block = saved (p);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length counts the text only: the block less the eight header bytes and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) block.getSize() - 9);
    // The whole document is written on one line.
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Vantrel");
    // Each parameter is saved, even on a new instance where all are at their defaults.
    EXPECT_EQ (xml->getNumChildElements(), vt::kNumParameters);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PARAM");
    EXPECT_TRUE (xml->hasAttribute ("rides"));
    EXPECT_TRUE (xml->hasAttribute ("order"));
}

TEST_F (SavedState, RoundTripKeepsEveryProperty)
{
    VantrelProcessor source (vt::kMidiBuild);
    fillEverything (source, 7);
    const auto block = saved (source);

    VantrelProcessor copy (vt::kMidiBuild);
    restore (copy, block);

    // Compared in shown units, where a switch counts by its step and not by the fraction it was
    // given.
    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (shownValue (copy.getParameters()[i]), shownValue (source.getParameters()[i]))
            << source.getParameters()[i]->getName (100);

    EXPECT_EQ (copy.getRides(), ridesOf ({ "volume", "wet", "clean", "makeroom", "arcs" }));
    EXPECT_EQ (copy.getOrder(), source.getOrder());
    EXPECT_EQ (copy.getOrder()[0], "wet");
    EXPECT_TRUE (copy.getMidiLearn().locked.load());

    const auto marks = marksOf (copy);
    ASSERT_EQ (marks.size(), 3u);
    EXPECT_EQ (marks[0].beat, 0.0);
    // After sorting, the build mark of beat 16 comes second and the open-up mark of beat 32 last,
    // although the text lists beat 32 first.
    EXPECT_TRUE (marks[1].build);
    EXPECT_TRUE (marks[2].openUp);

    for (const char* key : { "sections", "lock", "passes", "abc", "preset", "first", "notes", "editorW", "editorH", "rides", "order" })
        EXPECT_EQ (copy.getStateProperty (key).toString(), source.getStateProperty (key).toString()) << key;

    // Saved again, before and after the ride change has finished, it is the same state.
    EXPECT_EQ (saved (copy), block);
    runMessages();
    EXPECT_EQ (saved (copy), block);
    // Compared only after the messages have run, because the latency belongs to the part of the
    // ride change that finishes there.
    EXPECT_EQ (copy.getLatencySamples(), source.getLatencySamples());
}

// Hosts read back every parameter after a restore, whatever they set before: each must read as
// it was when saved. Switches keep a value between their steps that a host gave them, so such a
// value is saved too; a switch on a step whose rounded value a restore finds unchanged must
// still be set back to the step.
TEST_F (SavedState, AfterARestoreEveryParameterReadsAsSaved)
{
    // Left at its defaults, so its switches sit exactly on a step. The other source is filled with
    // random fractions.
    VantrelProcessor onSteps (vt::kPlainBuild);
    VantrelProcessor between (vt::kPlainBuild);
    fillEverything (between, 11);

    for (auto* source : { &onSteps, &between })
    {
        const auto block = saved (*source);

        VantrelProcessor p (vt::kPlainBuild);
        // The target starts from other random values, so a parameter the restore passed over would
        // keep a value that differs from the saved one.
        fillEverything (p, source == &onSteps ? 5 : 13);
        restore (p, block);

        int switchesBetweenSteps = 0;
        for (int i = 0; i < p.getParameters().size(); ++i)
        {
            auto* param = source->getParameters()[i];
            EXPECT_NEAR (p.getParameters()[i]->getValue(), param->getValue(), 1.0e-6f) << param->getName (100);
            // The comparison result adds 0 or 1, so this counts the switches that sit strictly
            // between their steps.
            switchesBetweenSteps += param->isBoolean() && param->getValue() != 0.0f && param->getValue() != 1.0f;
        }
        // Guards the test itself: if the random values left no switch between its steps, the
        // second source would prove nothing.
        EXPECT_EQ (switchesBetweenSteps > 0, source == &between);

        // Only values between steps are saved beside the real ones.
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9)
                       .contains ("normalised"),
                   source == &between);
    }
}

// A value between steps counts only beside the real value it rounds to; beside another real
// value (a state edited by hand, or older), the real value holds.
TEST_F (SavedState, AValueBetweenStepsNeverOverridesTheRealOne)
{
    struct Case
    {
        // Despite its name this holds the extra attribute of the element, while value is the real
        // value saved beside it.
        const char* param;
        const char* value;
        float expected;
    };
    // 0.3 rounds to 0, so it holds beside a saved 0 and yields to a saved 1. A number outside 0 to
    // 1 or one that is no number is ignored in favour of the real value.
    const Case cases[] {
        { R"(normalised="0.3")", "0", 0.3f },
        { R"(normalised="0.3")", "1", 1.0f },
        { R"(normalised="7")", "1", 1.0f },
        { R"(normalised="nan")", "0", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.param) + " value " + c.value);
        VantrelProcessor p (vt::kPlainBuild);
        // Starts at 0.6, which no case expects, so a restore that did nothing would fail in each
        // of them.
        p.getParameterState().getParameter ("backDark")->setValueNotifyingHost (0.6f);
        restore (p,
                 binaryOf (juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <Vantrel><PARAM id="backDark" value=")")
                           + c.value + "\" " + c.param + "/></Vantrel>"));
        EXPECT_FLOAT_EQ (valueOf (p, "backDark"), c.expected);
    }
}

TEST_F (SavedState, RestoredTreeTakesLaterWrites)
{
    VantrelProcessor source (vt::kPlainBuild);
    fillEverything (source, 3);

    VantrelProcessor p (vt::kPlainBuild);
    restore (p, saved (source));
    // Writes after a restore must reach the tree that is saved next. If they went to the replaced
    // tree, they would be gone in the third instance.
    p.setStateProperty ("editorW", 900);
    p.setOrder ({ "pan" });

    VantrelProcessor again (vt::kPlainBuild);
    restore (again, saved (p));
    EXPECT_EQ ((int) again.getStateProperty ("editorW"), 900);
    EXPECT_EQ (again.getOrder(), vt::normaliseOrder ({ "pan" }));
}

//==============================================================================
struct OlderState
{
    const char* name;
    // Complete XML text of the root element. The test only puts the XML declaration in front of
    // it.
    juce::String root; // attributes and children of the saved root
    std::function<void (VantrelProcessor&)> check;
};

// SavedState already is a test, so only the parameter interface is added. Deriving from
// TestWithParam too would bring in a second test base.
class OlderStates : public SavedState, public testing::WithParamInterface<OlderState> {};

TEST_P (OlderStates, Upgrade)
{
    VantrelProcessor p (vt::kPlainBuild);
    fillEverything (p, 11); // nothing of it may survive where the state says otherwise

    const auto& c = GetParam();
    restore (p, binaryOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + c.root));
    // Some checks look at the latency, which is settled only once the messages have run.
    runMessages();
    c.check (p);
}

// Volume is taken out before the position of filter is looked up. With the lookup first, the index
// would be one too high whenever volume stood ahead of filter.
juce::StringArray defaultWithVolumeBeforeFilter()
{
    auto keys = defaultOrderKeys();
    keys.removeString ("volume");
    keys.insert (keys.indexOf ("filter"), "volume");
    return keys;
}

INSTANTIATE_TEST_SUITE_P (
    Table, OlderStates,
    testing::Values (
        OlderState { "NoRidesMeansTheVolumeRide", "<Vantrel/>", [] (VantrelProcessor& p)
        {
            EXPECT_EQ (p.getRides(), ridesOf ({ "volume" }));
            EXPECT_EQ (p.getStateProperty ("rides").toString(), "volume");
        } },
        OlderState { "EmptyRidesMeansNone", "<Vantrel rides=\"\"/>", [] (VantrelProcessor& p)
        {
            // An empty attribute says that no ride is on, whereas an absent one selects the volume
            // ride.
            EXPECT_TRUE (p.getRides().empty());
            EXPECT_EQ (p.getLatencySamples(), 0);
        } },
        OlderState { "RetiredRidesDropped", "<Vantrel rides=\"tuck,wet\"/>", [] (VantrelProcessor& p)
        {
            EXPECT_EQ (p.getRides(), ridesOf ({ "wet" }));
            EXPECT_EQ (p.getStateProperty ("rides").toString(), "wet");
        } },
        OlderState { "NumericRides", "<Vantrel rides=\" 5 \"/>", [] (VantrelProcessor& p)
        {
            // 5 is binary 101, so bits 0 and 2 are set, which stand for volume and filter. The
            // spaces around the number do not matter.
            EXPECT_EQ (p.getRides(), ridesOf ({ "volume", "filter" }));
        } },
        OlderState { "NoOrderPutsVolumeBeforeFilter", "<Vantrel/>", [] (VantrelProcessor& p)
        {
            const auto order = p.getOrder();
            EXPECT_EQ (order, defaultWithVolumeBeforeFilter());
            EXPECT_EQ (order.indexOf ("volume"), 53);
            EXPECT_EQ (order[54], "filter");
            // The completed order is also written into the tree, so the next save carries it in
            // full.
            EXPECT_EQ (p.getStateProperty ("order").toString(), order.joinIntoString (","));
        } },
        OlderState { "EmptyOrderIsTheDefault", "<Vantrel order=\"\"/>", [] (VantrelProcessor& p)
        {
            // An empty order is not treated like an absent one: volume keeps its default place
            // here.
            EXPECT_EQ (p.getOrder(), defaultOrderKeys());
        } },
        OlderState { "OrderIsNormalised", "<Vantrel order=\"wet,volume,nothing,wet\"/>", [] (VantrelProcessor& p)
        {
            EXPECT_EQ (p.getOrder(), vt::normaliseOrder ({ "wet", "volume" }));
        } },
        OlderState { "NoKeyAutoTurnsItOff", "<Vantrel><PARAM id=\"ride\" value=\"-3\"/></Vantrel>", [] (VantrelProcessor& p)
        {
            // Without a saved value this switch goes off, and its default is not consulted.
            EXPECT_EQ (shownValue (p, "keyAuto"), 0.0f);
            EXPECT_NEAR (shownValue (p, "ride"), -3.0f, 1.0e-4f);
            // fillEverything gave bend a random value, so finding the default shows that the old
            // value was replaced.
            auto* bend = p.getParameterState().getParameter ("bend");
            EXPECT_EQ (bend->getValue(), bend->getDefaultValue()) << "missing parameters take their defaults";
        } },
        OlderState { "SavedKeyAutoKept", "<Vantrel><PARAM id=\"keyAuto\" value=\"1\"/></Vantrel>", [] (VantrelProcessor& p)
        {
            EXPECT_EQ (shownValue (p, "keyAuto"), 1.0f);
        } },
        OlderState { "UnusableValuesTakeTheDefault",
                     "<Vantrel><PARAM id=\"ride\" value=\"nan\"/><PARAM id=\"bend\" value=\"1e39\"/><PARAM id=\"pan\" value=\"-inf\"/><PARAM id=\"width\" value=\"7\"/></Vantrel>",
                     [] (VantrelProcessor& p)
        {
            // 1e39 is beyond the largest float, about 3.4e38, and so counts as infinite like -inf.
            // The 7 for width is finite and is brought to the top of its range instead.
            for (const char* id : { "ride", "bend", "pan" })
            {
                auto* param = p.getParameterState().getParameter (id);
                EXPECT_EQ (param->getValue(), param->getDefaultValue()) << id;
            }
            EXPECT_EQ (valueOf (p, "width"), 1.0f) << "out of range is kept in range";
        } },
        OlderState { "LockOnlyForTrue", "<Vantrel lock=\"True\"/>", [] (VantrelProcessor& p)
        {
            // The instance was locked beforehand, so this also shows that a restore can take the
            // lock off.
            EXPECT_FALSE (p.getMidiLearn().locked.load());
        } },
        OlderState { "LockOne", "<Vantrel lock=\"1\"/>", [] (VantrelProcessor& p)
        {
            EXPECT_FALSE (p.getMidiLearn().locked.load());
        } },
        OlderState { "LockTrue", "<Vantrel lock=\"true\"/>", [] (VantrelProcessor& p)
        {
            EXPECT_TRUE (p.getMidiLearn().locked.load());
        } },
        OlderState { "NoSectionsClearsTheMarks", "<Vantrel/>", [] (VantrelProcessor& p)
        {
            EXPECT_TRUE (marksOf (p).empty());
            // The old instance had a text under this key, so a leftover would be a string.
            EXPECT_FALSE (p.getStateProperty ("passes").isString()) << "nothing of the old tree stays";
        } },
        OlderState { "RootInLowerCase", "<vantrel abc=\"x\"/>", [] (VantrelProcessor& p)
        {
            EXPECT_EQ (p.getStateProperty ("abc").toString(), "x");
            // The root name matches in any case, but the tree always takes the usual spelling,
            // which later saves then use.
            EXPECT_EQ (p.getParameterState().state.getType().toString(), "Vantrel");
        } },
        OlderState { "RootInCapitals", "<VANTREL abc=\"y\"/>", [] (VantrelProcessor& p)
        {
            EXPECT_EQ (p.getStateProperty ("abc").toString(), "y");
        } }),
    [] (const testing::TestParamInfo<OlderState>& i) { return std::string (i.param.name); });

//==============================================================================
struct Rejected
{
    const char* name;
    juce::MemoryBlock data;
};

// Takes the block by value, so the caller's bytes stay as they are and one good state can serve
// several cases.
juce::MemoryBlock withLength (juce::MemoryBlock b, uint32_t length)
{
    const auto le = juce::ByteOrder::swapIfBigEndian (length);
    // The length field follows the four marker bytes, hence the offset of 4.
    std::memcpy (static_cast<char*> (b.getData()) + 4, &le, 4);
    return b;
}

std::vector<Rejected> rejectedStates()
{
    // A state that would be accepted, so each case derived from it is refused for its one change
    // only.
    const auto good = binaryOf ("<Vantrel rides=\"wet\"/>");
    std::vector<Rejected> cases;
    cases.push_back ({ "Empty", {} });
    // The header alone, without a single byte of text.
    cases.push_back ({ "EightBytes", juce::MemoryBlock (good.getData(), 8) });
    auto marker = good;
    static_cast<char*> (marker.getData())[3] = '?';
    cases.push_back ({ "OtherMarker", marker });
    cases.push_back ({ "LengthZero", withLength (good, 0) });
    // With the top bit set the length is negative when read as a signed number.
    cases.push_back ({ "LengthNegative", withLength (good, 0x80000010u) });
    cases.push_back ({ "NotXml", binaryOf ("Vantrel rides=wet") });
    // Eight header bytes and twelve of text, which ends in the middle of the attribute name:
    // <Vantrel rid.
    cases.push_back ({ "CutInsideTheRoot", juce::MemoryBlock (good.getData(), 20) });
    cases.push_back ({ "ForeignRoot", binaryOf ("<VST3PluginState rides=\"wet\"/>") });
    auto invalid = binaryOf ("<Vantrel rides=\"wet..\"/>");
    // Offset 8 skips the header, and positions 18 and 19 of the text lie inside the value of
    // rides.
    auto* raw = static_cast<uint8_t*> (invalid.getData());
    raw[8 + 18] = 0xff; // no UTF-8 sequence starts with these
    raw[8 + 19] = 0xfe;
    cases.push_back ({ "InvalidUtf8", invalid });
    auto cutSequence = binaryOf ("<Vantrel rides=\"wet\"/>.");
    // Two from the end is the last byte of text, just ahead of the closing zero. The root element
    // is complete before it, so only the cut sequence can be the cause of the refusal.
    static_cast<uint8_t*> (cutSequence.getData())[cutSequence.getSize() - 2] = 0xe2; // needs two more bytes
    cases.push_back ({ "CutSequenceAtTheEnd", cutSequence });
    // The entity expands to itself, so a reader that followed it would never finish.
    cases.push_back ({ "SelfReferringEntity",
                       binaryOf ("<!DOCTYPE Vantrel [<!ENTITY a \"&a;\">]><Vantrel rides=\"&a;\"/>") });
    // A reader that calls itself for each level would exhaust the stack at 200000 of them.
    cases.push_back ({ "NestedTooDeep", binaryOf ("<Vantrel>" + juce::String::repeatedString ("<a>", 200000)
                                                  + juce::String::repeatedString ("</a>", 200000) + "</Vantrel>") });
    cases.push_back ({ "OnlyAZeroByte", binaryOf ("") });
    // The ride set and one parameter can be read before the text breaks off, yet neither may be
    // applied.
    cases.push_back ({ "CutAfterAChild", binaryOf ("<Vantrel rides=\"wet\"><PARAM id=\"ride\" value=\"1\"/>") });
    cases.push_back ({ "CutAfterTheOpeningTag", binaryOf ("<Vantrel rides=\"wet\">") });

    // Not well formed: the framework's own reader took each of these as far as it could and the
    // instance changed in part. A damaged state is refused whole.
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>> {
             { "UnquotedValue", "<Vantrel rides=wet/>" },
             { "NameWithoutValue", "<Vantrel lock rides=\"wet\"/>" },
             { "UnknownEntity", "<Vantrel rides=\"wet\" notes=\"a&nbsp;b\"/>" },
             { "BareAmpersand", "<Vantrel rides=\"wet\" notes=\"a & b\"/>" },
             { "LessThanInAValue", "<Vantrel rides=\"wet\" notes=\"a<b\"/>" },
             { "ForbiddenCharacter", "<Vantrel rides=\"wet\" notes=\"&#1;\"/>" },
             { "AttributeTwice", "<Vantrel rides=\"wet\" rides=\"pan\"/>" },
             { "ExtraClosingTag", "<Vantrel rides=\"wet\"><PARAM id=\"ride\" value=\"1\"/></PARAM></Vantrel>" },
             { "ClosedUnderAnotherName", "<Vantrel rides=\"wet\"><PARAM id=\"ride\" value=\"1\"></param></Vantrel>" },
             { "SecondRoot", "<Vantrel rides=\"wet\"/><Vantrel rides=\"pan\"/>" },
             { "TextAfterTheRoot", "<Vantrel rides=\"wet\"/>more" } })
        cases.push_back ({ name, binaryOf (text) });

    return cases;
}

TEST_F (SavedState, UnusableDataChangesNothing)
{
    VantrelProcessor p (vt::kPlainBuild);
    fillEverything (p, 5);
    const auto before = saved (p);
    const auto rides = p.getRides();

    for (const auto& c : rejectedStates())
    {
        SCOPED_TRACE (c.name);
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        // Runs the loop before comparing, so a change that a refused state had merely postponed
        // would show too.
        runMessages (5);
        EXPECT_EQ (saved (p), before);
        EXPECT_EQ (p.getRides(), rides);
        EXPECT_EQ (marksOf (p).size(), 3u);
        EXPECT_TRUE (p.getMidiLearn().locked.load());
    }

    // A null pointer with a length above zero must be refused before anything is read.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (saved (p), before);
}

// A page text may hold characters XML cannot: the state keeps the rest and still reads back.
TEST_F (SavedState, TextsWithCharactersXmlCannotHoldStillRestore)
{
    VantrelProcessor source (vt::kPlainBuild);
    // These three bytes encode U+D800, half of a surrogate pair, which is not a character on its
    // own.
    const auto surrogate = juce::String (juce::CharPointer_UTF8 ("\xed\xa0\x80"));
    // The literal is split after \x01 because the hex escape would otherwise swallow the b that
    // follows.
    source.setStateProperty ("notes", juce::String ("a\x01" "b\tc") + surrogate + juce::String::charToString (0xfffe)
                                          + juce::String::fromUTF8 ("\xc3\xa9\xf0\x9f\x98\x80"));
    source.setOrder ({ "pan" });

    VantrelProcessor copy (vt::kPlainBuild);
    restore (copy, saved (source));
    // The order shows that the whole state was read, not only the text.
    EXPECT_EQ (copy.getOrder(), source.getOrder());
    // The control character, the surrogate and U+FFFE each turn into U+FFFD, while the tab, the
    // accented letter and the four-byte character stay.
    EXPECT_EQ (copy.getStateProperty ("notes").toString(),
               juce::String::fromUTF8 ("a\xef\xbf\xbd" "b\tc\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\xf0\x9f\x98\x80"));
    runMessages();
}

TEST_F (SavedState, LengthBeyondTheDataReadsToItsEnd)
{
    VantrelProcessor p (vt::kPlainBuild);
    // The claimed 100000 bytes exceed the block, so reading has to stop where the data ends.
    restore (p, withLength (binaryOf ("<Vantrel rides=\"wet\"/>"), 100000));
    EXPECT_EQ (p.getRides(), ridesOf ({ "wet" }));

    // Without the closing zero byte, too.
    auto block = withLength (binaryOf ("<Vantrel rides=\"pan\"/>"), 100000);
    // Shortening the block by one byte removes just the closing zero.
    block.setSize (block.getSize() - 1);
    restore (p, block);
    EXPECT_EQ (p.getRides(), ridesOf ({ "pan" }));
}

// Thousands of damaged states: cut short, bytes flipped, inserted, removed or repeated, numbers
// made unusable. None may crash or hang the instance or leave it in a state it cannot play.
TEST_F (SavedState, DamagedStatesNeverBreakTheInstance)
{
    std::vector<juce::MemoryBlock> sources;
    {
        VantrelProcessor a (vt::kPlainBuild);
        fillEverything (a, 21);
        sources.push_back (saved (a));
        // Beats that are no number or overflow to infinity go into the saved text as they are, so
        // this source carries unusable marks even before it is damaged.
        a.setStateProperty ("sections", R"([{"b":"nan"},{"b":1e999,"w":"far"},{"b":4,"w":"big"}])");
        sources.push_back (saved (a));
    }

    // A fixed seed repeats the same damage on each run, and the round number in the trace points
    // to the failing case.
    juce::Random random (20240601);
    int changed = 0, unchanged = 0;
    std::unique_ptr<VantrelProcessor> p;

    for (int round = 0; round < 3000; ++round)
    {
        // An instance lives through 250 rounds, so effects can add up, and then gives way to a new
        // one. Rounds 0, 500 and so on use the plain build, those between them the MIDI build.
        if (round % 250 == 0)
        {
            runMessages (1);
            p = std::make_unique<VantrelProcessor> (round % 500 == 0 ? vt::kPlainBuild : vt::kMidiBuild);
            p->prepareToPlay (48000.0, 64);
        }

        // A copy is damaged, so both sources stay whole for later rounds. The pointer below
        // belongs to the copy and holds only until its size changes.
        auto data = sources[(size_t) random.nextInt ((int) sources.size())];
        auto* bytes = static_cast<char*> (data.getData());
        const int size = (int) data.getSize();

        switch (random.nextInt (7))
        {
            // The new size is at most one byte less than the old, so something is always cut off.
            case 0: data.setSize ((size_t) random.nextInt (size)); break;
            case 1:
                for (int i = 1 + random.nextInt (8); --i >= 0;)
                    bytes[random.nextInt (size)] = (char) random.nextInt (256);
                break;
            case 2:
            {
                juce::MemoryBlock junk ((size_t) (1 + random.nextInt (64)));
                for (size_t i = 0; i < junk.getSize(); ++i)
                    junk[i] = (char) random.nextInt (256);
                data.insert (junk.getData(), junk.getSize(), (size_t) random.nextInt (size));
                break;
            }
            case 3:
            {
                const int at = random.nextInt (size);
                // At least one byte lies at or after the chosen position, so the bound given to
                // nextInt never drops to zero.
                data.removeSection ((size_t) at, (size_t) random.nextInt (juce::jmin (400, size - at)));
                break;
            }
            case 4:
            {
                // The start stays 200 bytes short of the end and the length below 200, so the
                // piece lies inside the data. It is copied before the insertion moves the bytes,
                // and it needs a source longer than 200 bytes.
                const juce::MemoryBlock piece (bytes + random.nextInt (size - 200), (size_t) random.nextInt (200));
                data.insert (piece.getData(), piece.getSize(), (size_t) random.nextInt (size));
                break;
            }
            case 5:
            {
                auto text = juce::String::fromUTF8 (bytes + 8, size - 9);
                const char* bad[] { "nan", "inf", "-1e40", "", "\"", "<", "&", "&#0;", "1e39" };
                for (int i = 1 + random.nextInt (20); --i >= 0;)
                {
                    // The search starts at a random place and may find nothing behind it, in which
                    // case this pass changes nothing.
                    const int at = text.indexOf (random.nextInt (text.length()), "value=\"");
                    // The 7 is the length of the text searched for. In value="0.5" the replacement
                    // begins at the 0 and covers three characters, up to the next quote.
                    if (at >= 0)
                        text = text.replaceSection (at + 7, text.indexOf (at + 7, "\"") - at - 7, bad[random.nextInt (9)]);
                }
                // Wrapped anew, so the length is right again and only the values are damaged.
                data = binaryOf (text);
                break;
            }
            default:
                // Half of the possible lengths are negative when read as signed numbers, and most
                // others reach far beyond the data.
                data = withLength (data, (uint32_t) random.nextInt());
                break;
        }

        // The saved bytes before and after tell whether the state was taken or refused.
        const auto before = saved (*p);
        p->setStateInformation (data.getData(), (int) data.getSize());
        (saved (*p) == before ? unchanged : changed)++;

        SCOPED_TRACE (round);
        expectWorkingState (*p);
        // Without this the loop would carry on with an instance already known to be broken.
        if (HasFatalFailure())
            return;
    }

    runMessages (1);
    // Both outcomes must be common. If nearly all states were refused, the checks above would
    // hardly touch a damaged state that was accepted.
    EXPECT_GT (changed, 100);
    EXPECT_GT (unchanged, 100);
}

TEST_F (SavedState, EveryTruncationIsHarmless)
{
    VantrelProcessor source (vt::kPlainBuild);
    fillEverything (source, 9);
    const auto block = saved (source);

    VantrelProcessor p (vt::kPlainBuild);
    const auto before = saved (p);

    // Steps of 13 bytes keep the test short while cutting in many places. The loop stops before
    // the size at which only the closing zero is gone, as that state is complete.
    for (size_t n = 0; n < block.getSize() - 1; n += 13)
    {
        p.setStateInformation (block.getData(), (int) n);
        // Stops at the first difference, because each later length is compared with the same
        // starting state.
        ASSERT_EQ (saved (p), before) << n;
    }

    // The closing zero byte alone may go.
    p.setStateInformation (block.getData(), (int) block.getSize() - 1);
    // The order was changed from the default in the source, so finding it here proves that the
    // shortened block was accepted.
    EXPECT_EQ (p.getOrder(), source.getOrder());
    runMessages();
}

//==============================================================================
TEST_F (SavedState, FinishingTheRideChangeAfterTheInstanceIsGoneDoesNothing)
{
    VantrelProcessor source (vt::kPlainBuild);
    fillEverything (source, 1);
    const auto block = saved (source);

    for (int i = 0; i < 10; ++i)
    {
        auto p = std::make_unique<VantrelProcessor> (vt::kPlainBuild);
        restore (*p, block);
        // No messages run between the restore and this, so whatever the restore left for the
        // message thread is still waiting when the instance goes.
        p.reset();
    }
    // Now the waiting work runs for all ten destroyed instances and must not touch them.
    runMessages();
}

// A host restoring on its own thread while the page writes the tree on the message thread.
TEST_F (SavedState, RestoreOnAHostThreadDoesNotRaceThePage)
{
    VantrelProcessor a (vt::kPlainBuild), b (vt::kPlainBuild);
    fillEverything (a, 1);
    fillEverything (b, 2);
    // fillEverything gives both the same order, so b gets another one and the alternating restores
    // really change it.
    b.setOrder ({ "pan" });
    const std::array<juce::MemoryBlock, 2> states { saved (a), saved (b) };

    VantrelProcessor p (vt::kPlainBuild);
    p.prepareToPlay (48000.0, 64);
    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };

    // Saves as well as restores, so the tree is read on this thread while the message thread
    // writes to it.
    std::thread host ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            restore (p, states[(size_t) (i & 1)]);
            juce::MemoryBlock out;
            p.getStateInformation (out);
            ++restores;
        }
    });

    const auto end = juce::Time::getMillisecondCounter() + 1500;
    // Runs for 1.5 seconds and then on until there were 20 restores, so a slow machine still gets
    // enough overlap.
    for (int i = 0; juce::Time::getMillisecondCounter() < end || restores.load() < 20; ++i)
    {
        p.setStateProperty ("editorW", i);
        // The length cycles from 0 to 49, so the text keeps being replaced by one of another size.
        p.setStateProperty ("notes", juce::String::repeatedString ("n", i % 50));
        p.setRides (ridesOf ({ "wet" }));
        // Records the failure and carries on. An assertion would return while the host thread is
        // still joinable, and destroying such a thread ends the program.
        if (p.getOrder().size() != vt::kNumOrderKeys)
            ADD_FAILURE() << "order lost";
        // Lets the work that restores hand to the message thread run in the middle of the
        // contention as well.
        if (i % 16 == 0)
            runMessages (1);
    }

    stop = true;
    // The thread must be finished before the last check, which reads the instance in several steps
    // and expects them to agree.
    host.join();
    runMessages();
    expectWorkingState (p);
}
} // namespace
