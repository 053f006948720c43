// The state file that all of the maker's plug-ins share.

#include "UpdateTestSupport.h"

#include <thread>

using namespace kestrova;

namespace
{
juce::var entry (const juce::String& skip)
{
    // The object is reference counted and the var takes hold of it, so it needs no delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("skip", skip);
    return juce::var (o);
}

// Parses the whole file directly, without UpdateState::load, so a test can see the entries of all
// slugs at once.
juce::var readFile()
{
    return juce::JSON::parse (UpdateState::file().loadFileAsString());
}
} // namespace

TEST (UpdateState, CreatesItsFolderAndKeepsOtherPluginsEntries)
{
    vt_test::UpdateEnvironment env;
    const auto f = UpdateState::file();
    // Must come before the first save, which creates the folder. Loading without a file gives a
    // void var, not an error.
    EXPECT_FALSE (f.getParentDirectory().exists());
    EXPECT_TRUE (UpdateState::load ("vantrel").isVoid());

    // The answer is JSON held inside a string, so its quotes must survive being parsed and written
    // again when another slug is saved.
    UpdateState::save ("other", juce::JSON::parse (R"({"answer":"{\"other\":{\"version\":\"1\"}}","checkedAt":5,"skip":"x"})"));
    const auto otherBefore = juce::JSON::toString (UpdateState::load ("other"), true);
    UpdateState::save ("vantrel", entry ("1.0"));
    UpdateState::save ("vantrel", entry ("2.0"));

    EXPECT_EQ (juce::JSON::toString (UpdateState::load ("other"), true), otherBefore);
    EXPECT_EQ (UpdateState::load ("vantrel")["skip"].toString(), "2.0");

    const auto text = f.loadFileAsString();
    // Lines end in CR LF. Once those pairs are removed, no lone line feed may remain.
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ (f.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file left";
}

TEST (UpdateState, DamagedFileIsKeptAsideNotLost)
{
    vt_test::UpdateEnvironment env;
    const auto f = UpdateState::file();
    f.getParentDirectory().createDirectory();

    for (const char* damaged : { "[]", "{\"half\":", "garbage" })
    {
        f.replaceWithText (damaged);
        EXPECT_TRUE (UpdateState::load ("vantrel").isVoid());
        UpdateState::save ("vantrel", entry ("1.0"));
        EXPECT_EQ (UpdateState::load ("vantrel")["skip"].toString(), "1.0");
        // Only the new entry is present: the file starts afresh, with nothing carried over from
        // the damaged text.
        EXPECT_EQ (readFile().getDynamicObject()->getProperties().size(), 1);

        // The folder is not emptied between rounds, so files set aside earlier are still there;
        // one with this round's exact text is enough.
        bool kept = false;
        for (auto& aside : f.getParentDirectory().findChildFiles (juce::File::findFiles, false, "state.json.damaged-*"))
            kept = kept || aside.loadFileAsString() == damaged;
        EXPECT_TRUE (kept) << damaged;
    }
}

TEST (UpdateState, SkipKeepsTheEntrysOtherProperties)
{
    vt_test::UpdateEnvironment env;
    UpdateState::saveSkip ("vantrel", "1.0");
    // With no entry yet, saving a skip creates one holding nothing but the skip.
    EXPECT_EQ (juce::JSON::toString (UpdateState::load ("vantrel"), true), R"({"skip": "1.0"})");

    UpdateState::save ("vantrel", juce::JSON::parse (R"({"answer":"a","checkedAt":7,"skip":""})"));
    UpdateState::saveSkip ("vantrel", "2.0");
    const auto e = UpdateState::load ("vantrel");
    EXPECT_EQ (e["answer"].toString(), "a");
    EXPECT_EQ ((int) e["checkedAt"], 7);
    EXPECT_EQ (e["skip"].toString(), "2.0");
}

TEST (UpdateState, ThreadsAndProcessesSavingAtOnceLoseNoSlug)
{
    vt_test::UpdateEnvironment env;
    constexpr int perWriter = 25;

    juce::ChildProcess a, b;
    // Both processes start before the threads, so that their saves can overlap with those below.
    ASSERT_TRUE (a.start (juce::StringArray { VT_UPDATE_PROBE, "save", "pa", juce::String (perWriter) }, 0));
    ASSERT_TRUE (b.start (juce::StringArray { VT_UPDATE_PROBE, "save", "pb", juce::String (perWriter) }, 0));

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([t] {
            // Each save uses a slug of its own, t0-0 to t7-24. Two writers that read the same old
            // file and each wrote it back would drop one of them, and the count below would show
            // it.
            for (int i = 0; i < perWriter; ++i)
                UpdateState::save ("t" + juce::String (t) + "-" + juce::String (i), entry (juce::String (i)));
        });
    for (auto& t : threads)
        t.join();
    // The file is complete only when both processes have ended, so the waits come before reading
    // it. The limit is 60 seconds each.
    ASSERT_TRUE (a.waitForProcessToFinish (60000));
    ASSERT_TRUE (b.waitForProcessToFinish (60000));
    EXPECT_EQ (a.getExitCode(), 0u);
    EXPECT_EQ (b.getExitCode(), 0u);

    const auto doc = readFile();
    ASSERT_NE (doc.getDynamicObject(), nullptr);
    // Eight threads and two processes make 10 writers with 25 slugs each, 250 entries in all.
    EXPECT_EQ (doc.getDynamicObject()->getProperties().size(), 10 * perWriter);
    for (int i = 0; i < perWriter; ++i)
    {
        EXPECT_TRUE (doc.hasProperty ("pa" + juce::String (i)));
        EXPECT_TRUE (doc.hasProperty ("pb" + juce::String (i)));
        for (int t = 0; t < 8; ++t)
            EXPECT_TRUE (doc.hasProperty ("t" + juce::String (t) + "-" + juce::String (i)));
    }
}
