/*
 * Checks the parameters a processor publishes to a host against a table of expected rows, then
 * checks the texts shown and parsed for their values. The rows come from an included data file and
 * are matched by position, so a parameter's place in the host's list is itself under test. Tests
 * that need live parameters build their own Fixture and reach them through the list or by id. Text
 * rules are looked up by the names the table uses and called directly, so one test can pin a
 * rule's output while another proves that a parameter carries that rule.
 */
#include "core/Params.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// float, bool and int are keywords, hence the trailing underscores. The macros further down let a
// data row write Kind::float and still reach Kind::float_.
enum class Kind { float_, choice, bool_, int_ };

// Rows are aggregate-initialised, so the order of these fields must match the order of the values
// in the data file.
struct ParamRow
{
    // Counts from 1, so row 1 is compared with element 0 of the processor's list.
    int index;
    const char* id;
    Kind kind;
    const char* name;
    const char* label;
    // Real units, compared for exact equality with the parameter's range.
    float start, end;
    // Read only for choice rows: the choice texts joined with "|".
    const char* choices;
    // A real value, not a 0..1 one. For a choice it is the index, and for a bool anything above
    // 0.5 means on.
    float defaultValue;
    int version;
    // Read only for float rows. It is a name ruleNamed knows, "cutoffText", or "default" for a
    // parameter with no rule to compare.
    const char* rule;
};

// The expected parameter list: one row per parameter in host order.
#define float float_
// While these macros are active the type words no longer mean the types, so only the data rows may
// be included here. ParamRow uses the real float and int and therefore has to be declared above
// them.
#define bool bool_
#define int int_
const ParamRow kExpected[] {
#include "ParamTableData.inc"
};
#undef float
#undef bool
#undef int

struct Fixture
{
    VantrelProcessor processor { vt::kPlainBuild };
    // This refers to the processor's own list. Members are initialised in declaration order, so it
    // must stay below processor.
    const juce::Array<juce::AudioProcessorParameter*>& params = processor.getParameters();
};

// The text a host shows for a real value: through the host's 0..1 value, as a host asks for it.
juce::String textOf (juce::AudioProcessorParameter& p, float realValue)
{
    // The reference cast throws if the parameter has no range, which fails the test instead of
    // going on with a null pointer. The length of 1024 leaves ample room, so texts are not cut
    // short.
    auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (p);
    return p.getText (ranged.convertTo0to1 (realValue), 1024);
}

// The way back from textOf: getValueForText yields a 0..1 value, which the parameter's range turns
// into real units.
float parse (juce::AudioProcessorParameter& p, const juce::String& text)
{
    auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (p);
    return ranged.convertFrom0to1 (p.getValueForText (text));
}
} // namespace

TEST (ParameterLayout, EveryParameterMatchesTheTableInHostOrder)
{
    Fixture f;
    // Both sizes are asserted before the loop, because the loop indexes the processor's list with
    // numbers taken from the table.
    ASSERT_EQ (f.params.size(), vt::kNumParameters);
    ASSERT_EQ ((int) std::size (kExpected), vt::kNumParameters);

    for (const auto& row : kExpected)
    {
        SCOPED_TRACE (juce::String ("#") + juce::String (row.index) + " " + row.id);
        auto* p = f.params[row.index - 1];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), row.version);
        EXPECT_EQ (ranged->getName (1024), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        // With a skew of 1 and no symmetric skew the mapping is a straight line: halfway along a
        // range of -30 to 12 is -9.
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        switch (row.kind)
        {
            case Kind::float_:
            {
                auto* fp = dynamic_cast<juce::AudioParameterFloat*> (p);
                ASSERT_NE (fp, nullptr);
                // An interval of 0 means the range does not snap values to steps.
                EXPECT_EQ (range.interval, 0.0f);
                // The default is exactly the single-precision value of the table's default.
                EXPECT_EQ (range.convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
                // The processor is fresh, so the current value must still be the default.
                EXPECT_EQ (fp->get(), row.defaultValue);
                // Only the hand ride reads "inf" in a typed text as the bottom of its range.
                if (juce::String (row.id) != "ride")
                {
                    // The leading number must win over the word after it. The limit is there
                    // because 0.5 can lie outside a range: one that starts at 1 would give 1.
                    EXPECT_EQ (parse (*p, "0.5 inf"), juce::jlimit (row.start, row.end, 0.5f));
                }
                break;
            }
            case Kind::choice:
            {
                auto* cp = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (cp, nullptr);
                EXPECT_EQ (cp->choices.joinIntoString ("|"), row.choices);
                EXPECT_EQ (cp->getIndex(), (int) row.defaultValue);
                break;
            }
            case Kind::bool_:
            {
                auto* bp = dynamic_cast<juce::AudioParameterBool*> (p);
                ASSERT_NE (bp, nullptr);
                EXPECT_EQ (bp->get(), row.defaultValue > 0.5f);
                break;
            }
            case Kind::int_:
            {
                auto* ip = dynamic_cast<juce::AudioParameterInt*> (p);
                ASSERT_NE (ip, nullptr);
                EXPECT_EQ (ip->get(), (int) row.defaultValue);
                // Whole-number steps, in contrast to the interval of 0 for floats.
                EXPECT_EQ (range.interval, 1.0f);
                break;
            }
        }
    }
}

// Counts straight from the processor without using the table, so the same mistaken edit made in
// both places still fails here. Both breakdowns cover the same 324 parameters: 254 + 43 + 24 + 3
// by kind, and the counts per version hint add up to 324 as well.
TEST (ParameterLayout, KindsAndVersionHintsAddUp)
{
    Fixture f;
    std::map<int, int> versions;
    int floats = 0, choices = 0, bools = 0, ints = 0;

    for (auto* p : f.params)
    {
        // Each comparison adds 1 or 0. The four classes are siblings, so a parameter is counted
        // under one of them at most.
        floats += dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr;
        choices += dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr;
        bools += dynamic_cast<juce::AudioParameterBool*> (p) != nullptr;
        ints += dynamic_cast<juce::AudioParameterInt*> (p) != nullptr;
        ++versions[dynamic_cast<juce::RangedAudioParameter*> (p)->getVersionHint()];
    }

    EXPECT_EQ (floats, 254);
    EXPECT_EQ (choices, 43);
    EXPECT_EQ (bools, 24);
    EXPECT_EQ (ints, 3);

    // Pairs of version hint and number of parameters: 4 parameters carry hint 1, 146 carry hint 2.
    // A new parameter has to be added both here and to its kind above.
    const std::map<int, int> expected { { 1, 4 }, { 2, 146 }, { 3, 116 }, { 4, 7 }, { 5, 6 }, { 6, 2 }, { 7, 6 },
                                        { 8, 5 }, { 9, 6 }, { 10, 7 }, { 11, 3 }, { 12, 12 }, { 13, 3 }, { 14, 1 } };
    EXPECT_EQ (versions, expected);
}

namespace
{
// The rules by the names the parameter table gives them.
vt::valueTexts::ValueToText ruleNamed (const juce::String& name)
{
    using namespace vt::valueTexts;
    // dbText formats a value itself, while the other names call a function that returns the rule,
    // so this one is wrapped in a lambda.
    if (name == "dbText")            return [] (float v, int n) { return vt::dbText (v, n); };
    // The number in the name is the threshold handed to the rule. Values below it read "Off": with
    // 0.001, a value of 0.0009 gives "Off" and 0.001 gives "0%".
    if (name == "percentOff0.001")   return percentOffText (0.001f);
    if (name == "percentOff0.005")   return percentOffText (0.005f);
    if (name == "percentText")       return percentText();
    if (name == "faderDbText")       return faderDbText();
    if (name == "echoHpText")        return echoHpText();
    if (name == "echoLpText")        return echoLpText();
    if (name == "rangeDbText")       return rangeDbText();
    if (name == "bendText")          return bendText();
    if (name == "filterModText")     return filterModText();
    if (name == "panValueText")      return panValueText();
    if (name == "twinCharText")      return twinCharText();
    if (name == "killText")          return killText();
    if (name == "insideDistText")    return insideDistText();
    if (name == "basslockText")      return basslockText();
    if (name == "signedPercentText") return signedPercentText();
    if (name == "makeroomText")      return makeroomText();
    // An unknown name gives an empty function, which callers must test before calling.
    // "cutoffText" also ends here, because it needs a direction that the name alone does not give.
    return {};
}
} // namespace

// Each float parameter shows the texts of the rule the table names for it.
TEST (ParameterLayout, EachFloatParameterCarriesItsRule)
{
    Fixture f;

    for (const auto& row : kExpected)
    {
        if (row.kind != Kind::float_ || juce::String (row.rule) == "default")
            continue;

        auto rule = ruleNamed (row.rule);
        // One table name covers two directions, so the id decides: true for "lowpass", false for
        // any other id. This replaces the empty function ruleNamed has just returned.
        if (juce::String (row.rule) == "cutoffText")
            rule = vt::valueTexts::cutoffText (juce::String (row.id) == "lowpass");
        ASSERT_TRUE ((bool) rule) << row.rule;

        auto* p = dynamic_cast<juce::RangedAudioParameter*> (f.params[row.index - 1]);
        // These are 0..1 positions, crowded around the small thresholds. On a range of 0 to 1 they
        // equal the real values, so 0.0009 and 0.001 fall on either side of a 0.001 threshold. The
        // rule is given the converted value, since it works in real units.
        for (float t : { 0.0f, 0.0002f, 0.0009f, 0.001f, 0.002f, 0.004f, 0.0045f, 0.005f, 0.1f, 0.37f, 0.5f, 0.9995f, 1.0f })
            EXPECT_EQ (p->getText (t, 1024), rule (p->convertFrom0to1 (t), 1024)) << row.id << " at " << t;
    }
}

// The arguments are the range's start, its end and the wanted default. The fixed cases must come
// back unchanged, and the sweep then looks at values that have to move.
TEST (ParameterLayout, RoundTripDefault)
{
    // The nine parameters that use it keep their nominal defaults.
    EXPECT_EQ (vt::roundTripDefault (-30.0f, 12.0f, 0.0f), 0.0f);
    EXPECT_EQ (vt::roundTripDefault (0.0f, 12.0f, 4.0f), 4.0f);
    EXPECT_EQ (vt::roundTripDefault (-1.0f, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ (vt::roundTripDefault (0.0f, 1.0f, 0.2f), 0.2f);
    EXPECT_EQ (vt::roundTripDefault (0.0f, 2.0f, 1.0f), 1.0f);
    EXPECT_EQ (vt::roundTripDefault (0.0f, 1.0f, 0.7f), 0.7f);
    EXPECT_EQ (vt::roundTripDefault (-1.0f, 1.0f, -0.3f), -0.3f);
    EXPECT_EQ (vt::roundTripDefault (0.0f, 1.0f, 0.35f), 0.35f);

    // A default that does not survive the round trip moves to the nearest value that does,
    // never further than the nearest passing value on either side.
    const auto survives = [] (float s, float e, float x)
    {
        // t is the normalised default. It survives when converting t to a real value and
        // normalising that again gives exactly t.
        const float t = (x - s) / (e - s);
        // The store to a volatile rounds the product to a float before s is added, so the compiler
        // cannot fuse the two operations. std::fma covers the fused case with its single rounding,
        // and a default has to pass both ways.
        volatile float product = t * (e - s);
        return (std::fma (t, e - s, s) - s) / (e - s) == t && ((product + s) - s) / (e - s) == t;
    };

    int moved = 0;
    for (float x = -29.9f; x < 12.0f; x += 0.37f)
    {
        const float got = vt::roundTripDefault (-30.0f, 12.0f, x);
        if (survives (-30.0f, 12.0f, x))
        {
            EXPECT_EQ (got, x);
            continue;
        }

        ++moved;
        ASSERT_TRUE (survives (-30.0f, 12.0f, got)) << x;
        // Walks one representable float at a time in both directions to measure how far the result
        // lies from x. The walk that heads away from it would not arrive, so 300 steps end it: a
        // result two floats up gives 2 and 300, and the smaller count is the distance.
        float up = x, down = x;
        int stepsUp = 0, stepsDown = 0;
        while (up != got && stepsUp < 300) { up = std::nextafter (up, 12.0f); ++stepsUp; }
        while (down != got && stepsDown < 300) { down = std::nextafter (down, -30.0f); ++stepsDown; }
        const int steps = std::min (stepsUp, stepsDown);
        // No closer value on either side may survive. For a distance of 3 this tries the
        // neighbours 1 and 2 floats away, above and below x.
        for (int i = 1; i < steps; ++i)
        {
            float a = x, b = x;
            for (int k = 0; k < i; ++k) { a = std::nextafter (a, 12.0f); b = std::nextafter (b, -30.0f); }
            EXPECT_FALSE (survives (-30.0f, 12.0f, a)) << x;
            EXPECT_FALSE (survives (-30.0f, 12.0f, b)) << x;
        }
        if (stepsUp == stepsDown)
        {
            EXPECT_GT (got, x) << "the step towards the end is tried first";
        }
    }
    EXPECT_GT (moved, 0) << "the sweep should meet defaults that need moving";
}

TEST (ParameterLayout, HostIndexesAtTheSeams)
{
    Fixture f;
    // Host numbers count from 1. A parameter inserted at place 100 would push "hatduck" from 147
    // to 148 and fail here, while "closer" at 97 would still pass.
    const std::pair<int, const char*> seams[] {
        { 1, "ride" }, { 28, "pump" }, { 40, "twin" }, { 97, "closer" }, { 147, "hatduck" },
        { 150, "basslock" }, { 164, "mv1Target" }, { 176, "makeroom" }, { 193, "depth" },
        { 210, "songKey" }, { 211, "wetHp" }, { 213, "wetDuck" }, { 229, "magicHp" },
        { 270, "rhythmDuck" }, { 271, "filterMix" }, { 281, "wetMix" }, { 287, "magicMix" },
        { 324, "muscleMix" }
    };
    for (auto [index, id] : seams)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (f.params[index - 1])->getParameterID(), id) << index;
}

//==============================================================================
namespace
{
// The cases sit on and beside the thresholds, and some fix how halves are rounded: 0.125 shows
// "12%" but 0.375 shows "38%", so 12.5 and 37.5 both go to the even number. Pan does the same,
// with 0.015 and 0.025 both reading "2 R".
struct TextCase
{
    // A name for ruleNamed, or "lowpass" or "highpass" for the two directions of cutoffText.
    const char* rule;
    // In real units and handed to the rule directly, with no parameter or range involved.
    float value;
    // UTF-8 bytes. Where a digit follows a hex escape the literal is split in two, because the
    // escape would otherwise take in the digit.
    const char* text;
};

// Real values and the texts the host must show for them.
const TextCase kTextCases[] {
    { "dbText", -30.0f, "-inf dB" }, { "dbText", -29.9999f, "-inf dB" }, { "dbText", -29.99f, "-30.0 dB" },
    { "dbText", -0.04f, "-0.0 dB" }, { "dbText", 0.0f, "0.0 dB" }, { "dbText", 0.01f, "+0.0 dB" },
    { "dbText", 3.26f, "+3.3 dB" }, { "dbText", 12.0f, "+12.0 dB" },
    { "rangeDbText", 4.0f, "\xc2\xb1" "4.0 dB" }, { "rangeDbText", 0.0f, "\xc2\xb1" "0.0 dB" },
    { "bendText", 0.5f, "+50%" }, { "bendText", -0.25f, "-25%" }, { "bendText", 0.0f, "0%" },
    { "bendText", 0.12345f, "+12.345%" }, { "bendText", 0.0000001f, "+1e-05%" },
    { "lowpass", 0.004f, "Off" }, { "highpass", 0.004f, "Off" },
    { "lowpass", 0.1f, "9.6 kHz" }, { "highpass", 0.1f, "43 Hz" },
    { "lowpass", 0.5f, "889 Hz" }, { "highpass", 0.5f, "528 Hz" },
    { "lowpass", 1.0f, "60 Hz" }, { "highpass", 1.0f, "9.0 kHz" },
    { "lowpass", 0.005f, "19.0 kHz" }, { "highpass", 0.005f, "21 Hz" },
    { "filterModText", 0.004f, "Off" }, { "filterModText", 0.005f, "\xc2\xb1" "0.0 oct" }, { "filterModText", 1.0f, "\xc2\xb1" "2.0 oct" },
    { "panValueText", 0.0f, "C" }, { "panValueText", 0.004f, "C" }, { "panValueText", 0.005f, "C" },
    { "panValueText", 0.015f, "2 R" }, { "panValueText", 0.025f, "2 R" }, { "panValueText", -0.3f, "30 L" },
    { "panValueText", -1.0f, "100 L" },
    { "percentText", 0.125f, "12%" }, { "percentText", 0.375f, "38%" }, { "percentText", 2.0f, "200%" },
    { "percentOff0.001", 0.0009f, "Off" }, { "percentOff0.001", 0.001f, "0%" }, { "percentOff0.001", 1.0f, "100%" },
    { "percentOff0.005", 0.004f, "Off" }, { "percentOff0.005", 0.005f, "0%" },
    { "twinCharText", -0.3f, "Deeper 30" }, { "twinCharText", 0.004f, "Same" }, { "twinCharText", 0.25f, "Lighter 25" },
    { "killText", 0.0009f, "Full" }, { "killText", 0.002f, "-0%" }, { "killText", 0.998f, "-100%" },
    { "killText", 0.999f, "-100%" }, { "killText", 1.0f, "Killed" },
    { "insideDistText", 0.0f, "0.10 ms" }, { "insideDistText", 0.35f, "0.94 ms" }, { "insideDistText", 1.0f, "2.50 ms" },
    { "basslockText", 0.5f, "2.00 ms" }, { "basslockText", 0.0f, "0.00 ms" }, { "basslockText", 1.0f, "4.00 ms" },
    { "signedPercentText", 0.004f, "0%" }, { "signedPercentText", 0.0045f, "+0%" },
    { "signedPercentText", -0.006f, "-1%" }, { "signedPercentText", 1.0f, "+100%" },
    { "makeroomText", 0.0005f, "Off" }, { "makeroomText", 0.001f, "-0.0 dB" }, { "makeroomText", 0.5f, "-3.0 dB" },
    { "makeroomText", 0.0009f, "Off" },
    { "faderDbText", 0.04f, "0.0 dB" }, { "faderDbText", 0.045f, "+0.0 dB" }, { "faderDbText", 0.05f, "+0.1 dB" },
    { "faderDbText", -24.0f, "-24.0 dB" },
    { "echoHpText", 0.001f, "20 Hz" }, { "echoHpText", 0.5f, "200 Hz" }, { "echoHpText", 0.85f, "1.0 kHz" },
    { "echoHpText", 1.0f, "2.0 kHz" }, { "echoHpText", 0.0009f, "Off" },
    { "echoLpText", 0.001f, "19.9 kHz" }, { "echoLpText", 0.5f, "4.5 kHz" }, { "echoLpText", 1.0f, "1.0 kHz" },
    { "echoLpText", 0.0f, "Off" },
};
} // namespace

TEST (ParameterValueTexts, RulesAtTheirThresholdsAndEdges)
{
    for (const auto& c : kTextCases)
    {
        const juce::String name (c.rule);
        auto rule = name == "lowpass" || name == "highpass" ? vt::valueTexts::cutoffText (name == "lowpass")
                                                             : ruleNamed (name);
        ASSERT_TRUE ((bool) rule) << c.rule;
        // A plain char pointer is read as ASCII by juce::String, so the expected bytes go through
        // CharPointer_UTF8.
        EXPECT_EQ (rule (c.value, 1024), juce::String (juce::CharPointer_UTF8 (c.text))) << c.rule << " at " << c.value;
    }
}

TEST (ParameterValueTexts, ChoicesShowTheirTexts)
{
    Fixture f;
    auto& state = f.processor.getParameterState();
    // The number is the index of the choice, which is also its real value, so textOf can normalise
    // it like any other.
    const std::tuple<const char*, float, const char*> cases[] {
        { "songKey", 12.0f, "C minor" }, { "songKey", 23.0f, "B minor" }, { "combNote", 9.0f, "A" },
        { "tapeechoTime", 3.0f, "1/8D" }, { "autoSpeed", 1.0f, "Medium" }
    };
    for (auto [id, value, text] : cases)
        EXPECT_EQ (textOf (*state.getParameter (id), value), text) << id;
}

TEST (ParameterValueTexts, ResonanceShowsTheFrameworkText)
{
    Fixture f;
    auto* p = f.processor.getParameterState().getParameter ("filterRes");
    ASSERT_NE (p, nullptr);
    const auto text = textOf (*p, 0.2f);
    // Reads the number back instead of comparing digits, so the count of decimals the framework
    // prints does not matter. The missing percent sign shows that no percent rule is attached.
    EXPECT_EQ (text.getFloatValue(), 0.2f) << text;
    EXPECT_FALSE (text.endsWith ("%"));
}

TEST (ParameterValueTexts, RideParsesTypedTexts)
{
    Fixture f;
    auto* ride = f.processor.getParameterState().getParameter ("ride");
    ASSERT_NE (ride, nullptr);

    // Letters "inf" anywhere, in either case, mean the bottom, so even "info" gives -30. Texts
    // without a usable number, "nan" among them, give 0 dB and not the bottom of the range.
    const std::pair<const char*, float> cases[] {
        { "-inf dB", -30.0f }, { "INF", -30.0f }, { "info", -30.0f }, { "+3.5 dB", 3.5f },
        { "   -12", -12.0f }, { "6 dB", 6.0f }, { "abc", 0.0f }, { "", 0.0f }, { "nan", 0.0f }, { "NaN dB", 0.0f }
    };
    for (auto [text, value] : cases)
    {
        // The value passes through 0..1 and back, 3.5 becoming 33.5 / 42, so a little rounding has
        // to be allowed.
        EXPECT_NEAR (parse (*ride, text), value, 1.0e-5f) << '"' << text << '"';
        // What the host sets from a typed text stays a number inside the range.
        const float normalised = ride->getValueForText (text);
        EXPECT_TRUE (std::isfinite (normalised));
        EXPECT_GE (normalised, 0.0f);
        EXPECT_LE (normalised, 1.0f);
    }
    // Numbers beyond the range are limited to its end, which the conversion must hit exactly.
    EXPECT_EQ (parse (*ride, "99 dB"), 12.0f);
}

TEST (ParameterValueTexts, RulesAreSafeToCallFromManyThreads)
{
    Fixture f;
    // Both parameters use cutoffText with opposite flags. Scratch state shared between calls could
    // give one the other's text, which the differing answers at 0.5 would reveal.
    auto* lowpass = f.processor.getParameterState().getParameter ("lowpass");
    auto* highpass = f.processor.getParameterState().getParameter ("highpass");
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                if (lowpass->getText (0.5f, 16) != "889 Hz") ++mismatches;
                if (highpass->getText (0.5f, 16) != "528 Hz") ++mismatches;
            }
        });
    // The threads hold references to locals, and destroying a thread that was not joined ends the
    // program. Joining also makes the final count complete.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (mismatches.load(), 0);
}
