/*
 * Checks a JSON reader and writer from both ends: texts that must be refused with a given outcome,
 * limits that hold to the exact unit, values that arrive in the right type, and output that reads
 * back to the same text. The refused texts are rows of one table that drives a parameterised test,
 * so a new case is a new row. The tests share no state, and limits travel as an argument of the
 * read.
 */
#include "services/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using vt::json::Outcome;

// The count must not be negative: the cast would turn it into an enormous reservation.
std::string repeated (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * (std::size_t) times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Hostile
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    Outcome outcome;
};

// Every text here once took a reader down, slipped past a guard or was read as something it is
// not. The reader must refuse each one, for the reason given, without recursing into it.
class HostileTexts : public testing::TestWithParam<Hostile> {};

TEST_P (HostileTexts, AreRefusedForTheirReason)
{
    vt::json::Limits limits;
    // Below the 100001 numbers in the two ManyValues rows, while the byte limit stays at its
    // default for the TooLarge row.
    limits.maxValues = 65536;
    const auto& c = GetParam();
    const auto r = vt::json::read (c.text, limits);
    EXPECT_EQ (r.outcome, c.outcome);
    EXPECT_TRUE (r.value.isVoid());
}

// The outcomes also pin which check speaks first. 200000 opening brackets are never closed, yet
// the answer is tooDeep, because the depth runs out before the text does. With a single quote
// ahead of the same brackets it is notJson, since the quote is met first. The TooLarge text is
// 16777217 letters and two quotes.
INSTANTIATE_TEST_SUITE_P (
    Table, HostileTexts,
    testing::Values (
        Hostile { "PlainBrackets", repeated ("[", 200000), Outcome::tooDeep },
        Hostile { "BracketsClosed", repeated ("[", 100000) + repeated ("]", 100000), Outcome::tooDeep },
        Hostile { "ObjectsInObjects", repeated ("{\"a\":", 100000) + "1" + repeated ("}", 100000), Outcome::tooDeep },
        // Single quotes are no JSON: a guard that counted only double-quoted strings was blind
        // behind '"' and the framework's reader went on recursing.
        Hostile { "DeepBehindAQuotedQuote", "['\"'," + repeated ("[", 200000), Outcome::notJson },
        Hostile { "SingleQuotes", "['a']", Outcome::notJson },
        Hostile { "ManyValues", "[" + repeated ("1,", 100000) + "1]", Outcome::tooManyValues },
        Hostile { "ManyValuesBehindAQuote", "['\"'," + repeated ("1,", 100000) + "1]", Outcome::notJson },
        Hostile { "TooLarge", "\"" + std::string ((16u << 20) + 1, 'x') + "\"", Outcome::tooLarge },
        Hostile { "BellEscape", "[\"\\a\"]", Outcome::notJson },
        Hostile { "LoneSurrogateEscape", "[\"\\ud800\"]", Outcome::notJson },
        Hostile { "LowSurrogateFirst", "[\"\\udc00\\ud800\"]", Outcome::notJson },
        Hostile { "EncodedSurrogate", "[\"\xed\xa0\x80\"]", Outcome::notJson },
        Hostile { "OverlongSlash", "[\"\xc0\xaf\"]", Outcome::notJson },
        Hostile { "BrokenUtf8", "[\"\xff\"]", Outcome::notJson },
        Hostile { "RawControlCharacter", "[\"a\x01\"]", Outcome::notJson },
        Hostile { "EmptyPlace", "[1,,2]", Outcome::notJson },
        Hostile { "TrailingComma", "[1,]", Outcome::notJson },
        Hostile { "NotANumber", "[NaN]", Outcome::notJson },
        Hostile { "NumberBeyondADouble", "[1e999]", Outcome::notJson },
        Hostile { "MinusApart", "[- 5]", Outcome::notJson },
        Hostile { "LeadingZero", "[01]", Outcome::notJson },
        Hostile { "Comment", "[1 /* two */]", Outcome::notJson },
        Hostile { "EmptyName", "{\"\":1}", Outcome::notJson },
        Hostile { "TwoValues", "[1][2]", Outcome::notJson },
        Hostile { "CutShort", "{\"bindings\":[{\"param\":\"ri", Outcome::notJson },
        Hostile { "Empty", "", Outcome::notJson },
        Hostile { "Blank", " \r\n", Outcome::notJson }),
    [] (const testing::TestParamInfo<Hostile>& test) { return std::string (test.param.name); });

// Each limit is met exactly and then passed. The array itself counts as a value, so [1,2,3,4]
// makes five; a number adds no depth, so [[[1]]] is three deep.
TEST (JsonReading, TheLimitsAreExact)
{
    vt::json::Limits limits;
    limits.maxDepth = 3;
    limits.maxValues = 5;
    limits.maxBytes = 12;

    EXPECT_TRUE (vt::json::read (std::string ("[[[1]]]"), limits).ok());
    // Four arrays and a number are five values in nine bytes, within both other limits, so depth
    // alone can refuse it.
    EXPECT_EQ (vt::json::read (std::string ("[[[[1]]]]"), limits).outcome, Outcome::tooDeep);
    EXPECT_TRUE (vt::json::read (std::string ("[1,2,3,4]"), limits).ok());
    EXPECT_EQ (vt::json::read (std::string ("[1,2,3,4,5]"), limits).outcome, Outcome::tooManyValues);
    // Blanks after the value count as bytes: nine and three make the allowed 12, a fourth blank
    // makes 13.
    EXPECT_EQ (vt::json::read (std::string ("[1,2,3,4]   "), limits).ok(), true);
    EXPECT_EQ (vt::json::read (std::string ("[1,2,3,4]    "), limits).outcome, Outcome::tooLarge);
}

// What the readers of these texts rely on: the values as the framework's own reader gave them.
TEST (JsonReading, ValuesComeAsTheFrameworkGaveThem)
{
    const auto r = vt::json::read (std::string (
        R"({"int":2147483647,"big":2147483648,"neg":-9223372036854775808,"huge":18446744073709551617,)"
        R"("d":0.5,"e":1e3,"t":true,"n":null,"s":"a\u0000b\u00e9\ud83d\ude00","a":[1,"x"],"k":1,"k":2})"));
    ASSERT_TRUE (r.ok());
    const auto& v = r.value;

    EXPECT_TRUE (v["int"].isInt());
    EXPECT_EQ ((int) v["int"], 2147483647);
    EXPECT_TRUE (v["big"].isInt64());
    EXPECT_EQ ((juce::int64) v["big"], juce::int64 (2147483648));
    // The lowest int64 has no positive twin, so negating after reading the digits would overflow.
    EXPECT_EQ ((juce::int64) v["neg"], std::numeric_limits<juce::int64>::min());

    // 2^64 + 1 is near 1.8e19, never a small number that wrapped.
    EXPECT_TRUE (v["huge"].isDouble());
    EXPECT_GT ((double) v["huge"], 1.8e19);
    EXPECT_EQ ((int) juce::jlimit (-2147483647.0, 2147483647.0, (double) v["huge"]), 2147483647);

    EXPECT_TRUE (v["d"].isDouble());
    EXPECT_EQ ((double) v["e"], 1000.0);
    EXPECT_TRUE (v["t"].isBool());
    EXPECT_TRUE (v["n"].isVoid());
    // Null and a missing name both read as void; hasProperty tells them apart.
    EXPECT_TRUE (v.hasProperty ("n"));
    EXPECT_EQ (v["s"].toString(), juce::String::fromUTF8 ("ab\xc3\xa9\xf0\x9f\x98\x80"));
    ASSERT_TRUE (v["a"].isArray());
    EXPECT_EQ (v["a"][1].toString(), "x");

    // A name given twice keeps its first place and its last value.
    auto* object = v.getDynamicObject();
    EXPECT_EQ (object->getProperties().size(), 11);
    EXPECT_EQ (object->getProperties().getName (10).toString(), "k");
    EXPECT_EQ ((int) v["k"], 2);
}

TEST (JsonWriting, GivesStandardJsonThatReadsBack)
{
    // A text may hold what no standard reader takes: an encoded surrogate from another source.
    const auto surrogate = juce::String (juce::CharPointer_UTF8 ("\xed\xa0\x80"));
    auto* object = new juce::DynamicObject();
    object->setProperty ("text", juce::String ("\a\"\\\t\x01") + surrogate + juce::String::fromUTF8 ("\xc3\xa9"));
    object->setProperty ("nan", std::nan (""));
    object->setProperty ("list", juce::Array<juce::var> { 1, juce::var::undefined(), juce::int64 (1) << 40 });
    object->setProperty ("empty", juce::var (new juce::DynamicObject()));
    const juce::var value (object);

    const auto text = vt::json::write (value);
    // NaN and undefined have no JSON form and come out as null. Each of the surrogate's three
    // bytes turns into its own U+FFFD, so ef bf bd stands three times.
    EXPECT_EQ (text, "{\"text\":\"\\u0007\\\"\\\\\\t\\u0001\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\",\"nan\":null,\"list\":[1,null,1099511627776],\"empty\":{}}");

    const auto lines = vt::json::writeLines (value);
    EXPECT_NE (lines.find ("\n  \"nan\": null,\n"), std::string::npos) << lines;

    for (const auto& written : { text, lines })
    {
        const auto back = vt::json::read (written);
        ASSERT_TRUE (back.ok()) << written;
        // Comparing the compact text, not the values, holds both layouts to one result although
        // NaN has already become null.
        EXPECT_EQ (vt::json::write (back.value), text);
    }

    // Eleven bytes go in. The surrogate gives three replacements, f4 90 80 80 lies above U+10FFFF
    // and gives four, and the sequence cut off after e2 82 gives two.
    EXPECT_EQ (vt::json::validUtf8 ("a\xed\xa0\x80z\xf4\x90\x80\x80\xe2\x82", 11), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"
                                                                                    "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                                                                                    "\xef\xbf\xbd\xef\xbf\xbd");
}
} // namespace
