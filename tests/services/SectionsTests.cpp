/*
 * Checks how vt::Sections turns a JSON text of marks into a sorted table and hands that table to a
 * reading thread. The table-driven cases call set() and then copy the marks out through a Reader,
 * the same way a render thread gets at them. The later tests cover the flip between two buffers,
 * reading under the real-time check, and two writers working against one reader.
 */
#include "services/Sections.h"

#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// One mark as a test wants it. The two flags default to false, so a row names them only for the
// words that set them.
struct Expected
{
    double beat;
    float amount; // NaN: no known word
    bool build = false;
    bool openUp = false;
};

// One row of the table. The name becomes part of the test's name, so gtest needs it unique and
// made of letters, digits and underscores only.
struct SectionCase
{
    const char* name;
    juce::String text;
    std::vector<Expected> marks;
};

// NaN is not equal to itself, so the test body has to ask std::isnan for this value; a plain
// comparison would fail even on a correct mark.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// Builds a JSON array of "far" marks on consecutive beats: entries (2) gives
// [{"b":0,"w":"far"},{"b":1,"w":"far"}], and entries (0) gives [].
juce::String entries (int n, int firstBeat = 0)
{
    juce::StringArray items;
    for (int i = 0; i < n; ++i)
        items.add ("{\"b\":" + juce::String (firstBeat + i) + ",\"w\":\"far\"}");
    return "[" + items.joinIntoString (",") + "]";
}

// What set (entries (n)) should publish for n up to 64: beats 0 to n - 1, each with amount -1.
std::vector<Expected> farMarks (int n)
{
    std::vector<Expected> out;
    for (int i = 0; i < n; ++i)
        out.push_back ({ (double) i, -1.0f });
    return out;
}

// Copies the marks while the Reader is alive, so they can be compared after it has let go of the
// buffer.
std::vector<Expected> published (const vt::Sections& s)
{
    vt::Sections::Reader reader (s);
    std::vector<Expected> out;
    for (const auto& m : reader)
        out.push_back ({ m.beat, m.amount, m.build, m.openUp });
    return out;
}

class SectionTexts : public testing::TestWithParam<SectionCase> {};

TEST_P (SectionTexts, PublishesTheMarksItHolds)
{
    vt::Sections sections;
    sections.set (entries (3)); // something to replace
    // For rows that expect no marks, this also proves that a refused text clears the three earlier
    // marks instead of leaving them in place.
    sections.set (GetParam().text);

    const auto got = published (sections);
    const auto& want = GetParam().marks;
    // Must be an ASSERT: the loop below indexes got by the size of want.
    ASSERT_EQ (got.size(), want.size());

    for (size_t i = 0; i < want.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_DOUBLE_EQ (got[i].beat, want[i].beat);
        if (std::isnan (want[i].amount))
            EXPECT_TRUE (std::isnan (got[i].amount));
        else
            EXPECT_FLOAT_EQ (got[i].amount, want[i].amount);
        EXPECT_EQ (got[i].build, want[i].build);
        EXPECT_EQ (got[i].openUp, want[i].openUp);
    }
}

// Words match after trimming and in either case ("  far " gives -1, "OPEN UP" gives 0.8), but
// inner spaces count, so "open  up" is unknown. An entry without a position, even a bare 7, lands
// on beat 0. Equal beats keep the order of the text, so the sort has to be stable. The limit of 64
// counts only finite positions: a "nan" entry ahead of 70 good ones uses up no place.
INSTANTIATE_TEST_SUITE_P (
    Table, SectionTexts,
    testing::Values (
        SectionCase { "Unsorted",
                      R"([{"b":16,"w":"Build"},{"b":0,"w":"  far "},{"b":32,"w":"open up"}])",
                      { { 0, -1.0f }, { 16, 0.0f, true }, { 32, 0.8f, false, true } } },
        SectionCase { "EveryWord",
                      R"([{"b":1,"w":"calm"},{"b":2,"w":"close"},{"b":3,"w":"bigger"},{"b":4,"w":"big"},{"b":5,"w":"OPEN UP"}])",
                      { { 1, -0.5f }, { 2, 0.6f }, { 3, 1.0f }, { 4, 1.0f }, { 5, 0.8f, false, true } } },
        SectionCase { "UnknownWordsKeepTheirMarks",
                      R"([{"b":8,"w":"open  up"},{"b":4,"w":""},{"n":"Intro"},{"b":2,"w":"louder"},7])",
                      { { 0, kNone }, { 0, kNone }, { 2, kNone }, { 4, kNone }, { 8, kNone } } },
        SectionCase { "PositionAsText", R"([{"b":"12.5 beats","w":"far"}])", { { 12.5, -1.0f } } },
        SectionCase { "EqualPositionsKeepTheirOrder",
                      R"([{"b":4,"w":"far"},{"b":0,"w":"calm"},{"b":4,"w":"close"},{"b":4,"w":"build"},{"b":0,"w":"big"}])",
                      { { 0, -0.5f }, { 0, 1.0f }, { 4, -1.0f }, { 4, 0.6f }, { 4, 0.0f, true } } },
        SectionCase { "NotFinitePositionsDropped",
                      R"([{"b":"nan","w":"far"},{"b":8,"w":"calm"},{"b":"-inf"},{"b":"inf"},{"b":2,"w":"big"}])",
                      { { 2, 1.0f }, { 8, -0.5f } } },
        // A number beyond any double is no number a page writes: the text is not read.
        SectionCase { "NumberBeyondADouble", R"([{"b":8,"w":"calm"},{"b":1e999,"w":"far"}])", {} },
        SectionCase { "NegativePositionsKept", R"([{"b":4},{"b":-2,"w":"far"}])", { { -2, -1.0f }, { 4, kNone } } },
        SectionCase { "TooManyKeepsTheFirst64", entries (70), farMarks (64) },
        SectionCase { "TooManyCountsOnlyValidPositions",
                      "[{\"b\":\"nan\"}," + entries (70).substring (1), farMarks (64) },
        SectionCase { "ReversedSorted", "[" + [] {
                          juce::StringArray items;
                          for (int i = 63; i >= 0; --i)
                              items.add ("{\"b\":" + juce::String (i) + ",\"w\":\"far\"}");
                          return items.joinIntoString (",");
                      }() + "]",
                      farMarks (64) },
        SectionCase { "Empty", "", {} },
        SectionCase { "EmptyArray", "[]", {} },
        SectionCase { "Object", R"({"b":4,"w":"far"})", {} },
        SectionCase { "NotJson", "[{\"b\":4,", {} },
        SectionCase { "Garbage", "sections", {} },
        SectionCase { "NestedTooDeep", juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000), {} },
        // A quote the depth of a text could once hide behind.
        SectionCase { "DeepBehindAQuotedQuote", "['\"'," + juce::String::repeatedString ("[", 200000), {} }),
    [] (const testing::TestParamInfo<SectionCase>& p) { return std::string (p.param.name); });

// Each set() flips the published buffer, even for a text that is not JSON, which publishes an
// empty table. Two calls therefore end on the index they began with, whichever that was.
TEST (Sections, EveryCallPublishesTheOtherBuffer)
{
    vt::Sections sections;
    const int start = sections.publishedIndex();

    sections.set ("not json");
    EXPECT_NE (sections.publishedIndex(), start);
    EXPECT_TRUE (published (sections).empty());

    sections.set (entries (2));
    EXPECT_EQ (sections.publishedIndex(), start);
    EXPECT_EQ (published (sections).size(), 2u);
}

TEST (Sections, ReadingIsRealtimeSafe)
{
    // Without the check a count of zero would prove nothing, so the test skips rather than passes.
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no real-time check in this build";

    vt::Sections sections;
    sections.set (entries (64));

    vt::test::resetRealtimeViolations();
    double sum = 0.0;
    {
        // Declared before the Reader and so destroyed after it, which puts the Reader's release
        // under the check as well.
        vt::test::RealtimeScope scope;
        vt::Sections::Reader reader (sections);
        for (const auto& m : reader)
            sum += m.beat;
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    // Beats 0 to 63 add up to 2016, which shows that the loop read the whole table.
    EXPECT_DOUBLE_EQ (sum, 63.0 * 64.0 / 2.0);
}

// Two writers (the page and a state restore) and a render thread at once: every block must see
// one whole, sorted table that stays unchanged while the block holds it.
TEST (Sections, WritersNeverOverlapAndNeverRewriteAHeldBuffer)
{
    vt::Sections sections;
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 }, blocks { 0 };

    // Text g holds marks g * 1000 + 0 ... g * 1000 + (g % 64), listed backwards.
    auto textFor = [] (int g)
    {
        juce::StringArray items;
        for (int i = g % 64; i >= 0; --i)
            items.add ("{\"b\":" + juce::String (g * 1000 + i) + ",\"w\":\"far\"}");
        return "[" + items.joinIntoString (",") + "]";
    };

    std::thread render ([&]
    {
        while (! stop.load())
        {
            vt::Sections::Reader reader (sections);
            const int n = reader.size();

            // Nothing has been published yet, so there is nothing to judge and the pass does not
            // count as a block.
            if (n == 0)
                continue;

            // Offsets stay below 64, so dividing the first beat by 1000 gives g back. Text 130 has
            // beats 130000 to 130002, so n must be 130 % 64 + 1 = 3; a table mixed from two texts
            // would break this or the loop below.
            const int g = (int) (reader[0].beat / 1000.0);
            if (n != g % 64 + 1)
                ++bad;

            for (int pass = 0; pass < 3; ++pass) // the same data all block long
                for (int i = 0; i < n; ++i)
                    if (reader[i].beat != g * 1000.0 + i)
                        ++bad;

            ++blocks;
        }
    });

    // The two writers use g from 1 to 2000 and from 5001 to 7000. The ranges do not overlap, so a
    // table names the one text it came from.
    auto writer = [&] (int first)
    {
        for (int g = first; g < first + 2000; ++g)
            sections.set (textFor (g));
    };

    std::thread page (writer, 1);
    std::thread restore (writer, 5001);
    // Both writers end before stop is set, so the render thread reads against them to the last
    // call.
    page.join();
    restore.join();
    stop = true;
    render.join();

    EXPECT_EQ (bad.load(), 0);
    // A render thread that never met a table would also leave bad at zero, so at least one block
    // must have been checked.
    EXPECT_GT (blocks.load(), 0);
}
} // namespace
