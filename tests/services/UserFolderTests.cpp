/*
 * Checks where the user folder lies, how files in it are read, replaced and moved aside, and what
 * a new VantrelProcessor takes from them. The start-up tests write their files first and construct
 * the processor afterwards, because its rides, order, tour flag and MIDI map time are expected to
 * be in place once the constructor returns. The last group puts pipes, device links and oversized
 * files where user files belong, and checks that they are refused, reported once and kept under
 * another name.
 */
#include "processor/PluginProcessor.h"
#include "services/UserFolder.h"

#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
using vt::test::defaultOrderKeys;
using vt::test::ridesOf;

using vt::test::ScopedEnv;
using vt::test::ScopedUserDir;

// The rides as the parameter state holds them, a comma-separated text. An absent property reads as
// an empty text too.
juce::String ridesProperty (VantrelProcessor& p) { return p.getParameterState().state.getProperty ("rides").toString(); }

/** Sets a file's modification time to the given seconds and nanoseconds since 1970. */
void setModificationTime (const juce::File& f, time_t seconds, long nanoseconds)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value here.
    const timespec times[2] { { seconds, nanoseconds }, { seconds, nanoseconds } };
    // ASSERT_ macros return from the function they stand in, so this helper has to return void. A
    // failure leaves only the helper: the calling test is marked as failed but runs on.
    ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
}
} // namespace

//==============================================================================
TEST (UserFolder, Location)
{
    {
        // The braces end each ScopedEnv before the next one sets the same variable.
        ScopedEnv user ("VANTREL_USER_DIR", "/tmp/somewhere/else");
        EXPECT_EQ (VantrelProcessor::userDir().getFullPathName(), "/tmp/somewhere/else");
    }
    {
        ScopedEnv user ("VANTREL_USER_DIR", "relative/dir");
        // A relative path is taken from the current working directory.
        EXPECT_EQ (VantrelProcessor::userDir(), juce::File::getCurrentWorkingDirectory().getChildFile ("relative/dir"));
    }

    // Otherwise the XDG data home takes the place of Application Support.
    for (const char* unset : { (const char*) nullptr, "" })
    {
        // The null pointer is the unset case, and an empty value has to count the same. Only then
        // does XDG_DATA_HOME get a say.
        ScopedEnv user ("VANTREL_USER_DIR", unset);
        {
            ScopedEnv xdg ("XDG_DATA_HOME", "/data/home");
            EXPECT_EQ (VantrelProcessor::userDir().getFullPathName(), "/data/home/Kestrova/Vantrel");
        }
        // The XDG rules ask for an absolute path, so a relative one is passed over just like an
        // empty or unset one.
        for (const char* ignored : { (const char*) nullptr, "", "not/absolute" })
        {
            ScopedEnv xdg ("XDG_DATA_HOME", ignored);
            // juce::File expands the leading ~ to the home folder, so the expected value follows
            // the account that runs the test.
            EXPECT_EQ (VantrelProcessor::userDir(), juce::File ("~/.local/share/Kestrova/Vantrel"));
        }
    }
}

TEST (UserFolder, PresenceAndModificationTime)
{
    ScopedUserDir user;
    const auto missing = user.dir().getChildFile ("missing.txt");
    EXPECT_FALSE (vt::isPresentFile (missing));
    EXPECT_FALSE (vt::isPresentFile (juce::File()));
    EXPECT_EQ (vt::modificationTimeMs (missing), 0);
    EXPECT_EQ (vt::modificationTimeMs (juce::File()), 0);
    EXPECT_EQ (vt::readTextIfPresent (missing), "");

    // A folder with a file's name must not pass for a file: it is not present and reads as an
    // empty text.
    const auto folder = user.dir().getChildFile ("folder.txt");
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_FALSE (vt::isPresentFile (folder));
    EXPECT_EQ (vt::readTextIfPresent (folder), "");

    const auto file = user.write ("a.txt", "text");
    EXPECT_TRUE (vt::isPresentFile (file));
    setModificationTime (file, 1700000000, 123987654);
    // Nanoseconds are cut, not rounded: 123987654 ns gives 123 ms, where rounding would give 124.
    EXPECT_EQ (vt::modificationTimeMs (file), int64_t { 1700000000123 });
}

TEST (UserFolder, ReplaceUserFileCreatesTheFolderAndWritesCrLf)
{
    ScopedUserDir user;
    // The folder must not exist yet, or the test would not show that replaceUserFile() creates it.
    ASSERT_FALSE (user.dir().exists());
    ASSERT_TRUE (vt::replaceUserFile ("default-order.txt", "volume,bend\nwet"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (user.dir().getChildFile ("default-order.txt").loadFileAsData (bytes));
    // The text went in with a bare LF, and the stored bytes must hold CR LF.
    EXPECT_EQ (bytes.toString(), "volume,bend\r\nwet");

    // The second text is shorter than the first, so anything left over from the old content would
    // show.
    ASSERT_TRUE (vt::replaceUserFile ("default-order.txt", "seen"));
    EXPECT_EQ (user.dir().getChildFile ("default-order.txt").loadFileAsString(), "seen");
}

//==============================================================================
TEST (StartupFiles, FreshAccountStartsWithNothingEnabled)
{
    ScopedUserDir user;
    VantrelProcessor p (vt::kPlainBuild);

    EXPECT_EQ (p.getRides(), vt::RideMask {});
    EXPECT_EQ (p.readRides(), vt::RideMask {});
    EXPECT_EQ (ridesProperty (p), "");
    EXPECT_EQ (p.getOrder(), defaultOrderKeys());
    // The order is written to the state in full even when no file gave one, while the rides above
    // stay an empty text.
    EXPECT_EQ (p.getParameterState().state.getProperty ("order").toString(), defaultOrderKeys().joinIntoString (","));
    EXPECT_FALSE (p.isTourDone());
    EXPECT_EQ (p.getMidiMapTime(), 0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (user.dir().exists()) << "reading must create nothing";
}

// Unknown keys, gaps and repeats drop out, and a number alone is read as a set as well. The state
// lists the rides in a fixed order, not the file's: "tuck,wet" comes back as "wet,tuck".
TEST (StartupFiles, DefaultRides)
{
    struct Case { const char* text; vt::RideMask rides; const char* property; };
    const Case cases[] {
        { "volume,bend", ridesOf ({ "volume", "bend" }), "volume,bend" },
        { "volume,bend\r\n", ridesOf ({ "volume", "bend" }), "volume,bend" },
        { "makeroom,volume,makeroom,,x", ridesOf ({ "volume", "makeroom" }), "volume,makeroom" },
        { "", {}, "" },
        { "\xff\xfe garbage \x01", {}, "" },
        { "5", ridesOf ({ "volume", "filter" }), "volume,filter" },
        // Taken as saved: only sets from the page or a saved state lose the retired rides.
        { "tuck,wet", ridesOf ({ "tuck", "wet" }), "wet,tuck" },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so none starts with the file of the one before.
        ScopedUserDir user;
        user.write ("default-rides.txt", c.text);
        VantrelProcessor p (vt::kPlainBuild);
        EXPECT_EQ (p.getRides(), c.rides) << c.text;
        EXPECT_EQ (ridesProperty (p), c.property) << c.text;
    }
}

// Rides that cause a delay are already chosen at start-up, but the delay is reported only after
// prepareToPlay(): 0 samples before, then 1152 at 44.1 kHz, about 26 ms.
TEST (StartupFiles, DefaultRidesDelayOnlyOncePrepared)
{
    ScopedUserDir user;
    user.write ("default-rides.txt", "declick,clean");
    VantrelProcessor p (vt::kPlainBuild);
    EXPECT_EQ (p.getLatencySamples(), 0);

    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 1152);
}

// White space is trimmed at the ends of the text only, and keys must match exactly. In "filter,
// volume" the second key is " volume" with its space and drops out, as "Volume" does in the row
// above it. A text without a known key gives the default order.
TEST (StartupFiles, DefaultOrder)
{
    struct Case { const char* text; juce::StringArray expected; };
    const Case cases[] {
        { "filter,volume", vt::normaliseOrder ({ "filter", "volume" }) },
        { "  filter,volume\r\n", vt::normaliseOrder ({ "filter", "volume" }) },
        { "wet,,wet,Volume,pan", vt::normaliseOrder ({ "wet", "pan" }) },
        { "filter, volume", vt::normaliseOrder ({ "filter" }) },
        { "", defaultOrderKeys() },
        { "{ not an order }", defaultOrderKeys() },
    };

    for (const auto& c : cases)
    {
        ScopedUserDir user;
        user.write ("default-order.txt", c.text);
        VantrelProcessor p (vt::kPlainBuild);
        EXPECT_EQ (p.getOrder(), c.expected) << c.text;
        // The same order must also be waiting as the pending one, so that the two views of it
        // agree from the start.
        EXPECT_EQ (p.takePendingOrder(), vt::StageOrder::fromKeys (c.expected)) << c.text;
    }
}

TEST (StartupFiles, FoldersAndDanglingLinksCountAsMissing)
{
    ScopedUserDir user;
    // Puts a folder in the place of each start-up file; the processor must start as if none of
    // them existed.
    ASSERT_TRUE (user.dir().createDirectory());
    for (const char* name : { "default-rides.txt", "default-order.txt", "tour-done-2.txt", "midi-map.json" })
        ASSERT_TRUE (user.dir().getChildFile (name).createDirectory());

    {
        VantrelProcessor p (vt::kPlainBuild);
        EXPECT_EQ (p.getRides(), vt::RideMask {});
        EXPECT_EQ (p.getOrder(), defaultOrderKeys());
        EXPECT_FALSE (p.isTourDone());
    }

    // The folder has to go first, because symlink() fails when the name is already taken.
    ASSERT_TRUE (user.dir().getChildFile ("tour-done-2.txt").deleteRecursively());
    // The target comes first and the link's own path second. The call succeeds although the target
    // does not exist.
    ASSERT_EQ (::symlink ("/nonexistent/target", user.dir().getChildFile ("tour-done-2.txt").getFullPathName().toRawUTF8()), 0);
    VantrelProcessor p (vt::kPlainBuild);
    EXPECT_FALSE (p.isTourDone());
}

// For the tour flag the file's presence is enough, so an empty one will do. The map's time is
// reported even though its text cannot be parsed.
TEST (StartupFiles, TourFlagAndMidiMapTime)
{
    ScopedUserDir user;
    user.write ("tour-done-2.txt", "");
    const auto map = user.write ("midi-map.json", "{ this is not json");
    // The last nanosecond of a second: the result must end in 999 ms and not move on to the next
    // second.
    setModificationTime (map, 1712345678, 999999999);

    VantrelProcessor p (vt::kPlainBuild);
    EXPECT_TRUE (p.isTourDone());
    EXPECT_EQ (p.getMidiMapTime(), int64_t { 1712345678999 });
}

TEST (StartupFiles, BothBuildsShareTheFolder)
{
    ScopedUserDir user;
    user.write ("default-rides.txt", "volume,wet");
    // Both processors are alive at once, and each must get the rides from the same file.
    VantrelProcessor plain (vt::kPlainBuild), midi (vt::kMidiBuild);
    EXPECT_EQ (plain.getRides(), ridesOf ({ "volume", "wet" }));
    EXPECT_EQ (midi.getRides(), ridesOf ({ "volume", "wet" }));
}

//==============================================================================
// What may stand in a user file's place: a pipe nobody writes (opening it for reading would wait
// for ever), a link to a device that never ends, a file far too large to read whole.
namespace
{
void makeFifo (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }

// The target is stored as given and need not exist. A relative one is resolved from the link's own
// folder, so "limit" means the file beside the link.
void makeLink (const juce::File& f, const char* target)
{
    ASSERT_EQ (::symlink (target, f.getFullPathName().toRawUTF8()), 0);
}

// ftruncate sets the length without writing data. On a file system with sparse files, one of 200
// << 20 bytes takes up hardly any disk space, and reading it gives zeros.
void makeSparse (const juce::File& f, off_t size)
{
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::ftruncate (fd, size), 0);
    ::close (fd);
}
} // namespace

TEST (UserFiles, OnlyPlainFilesOfBoundedSizeAreRead)
{
    ScopedUserDir user;
    ASSERT_TRUE (user.dir().createDirectory());
    const auto at = [&] (const char* name) { return user.dir().getChildFile (name); };
    using Status = vt::FileRead::Status;

    makeFifo (at ("pipe"));
    makeLink (at ("zero"), "/dev/zero");
    makeSparse (at ("huge"), 200 << 20);
    // Exactly at the limit, to show that the limit itself may still be read.
    makeSparse (at ("limit"), (off_t) vt::kMaxUserFileBytes);
    makeLink (at ("dangling"), "/nonexistent/target");
    makeLink (at ("link"), "limit");
    // Nine bytes: three for the UTF-8 byte-order mark and six for "volume".
    ASSERT_TRUE (at ("plain").replaceWithData ("\xef\xbb\xbfvolume", 9));
    ASSERT_TRUE (at ("folder").createDirectory());

    // A link is judged by what it leads to, so "link" is read and "zero" is not regular. A
    // dangling link is unreadable rather than missing, which means it gets a notice; a folder
    // counts as missing and gets none.
    const std::pair<const char*, Status> cases[] {
        { "pipe", Status::notRegular }, { "zero", Status::notRegular }, { "huge", Status::tooLarge },
        { "limit", Status::read },      { "link", Status::read },       { "dangling", Status::unreadable },
        { "plain", Status::read },      { "folder", Status::missing },  { "absent", Status::missing },
    };

    for (const auto& [name, status] : cases)
    {
        const auto r = vt::readUserFile (at (name));
        EXPECT_EQ (r.status, status) << name;
        EXPECT_EQ (r.refused(), status != Status::read && status != Status::missing) << name;
        EXPECT_EQ (vt::refusalNotice (at (name), r).isNotEmpty(), r.refused()) << name;
    }

    EXPECT_EQ (vt::readUserFile (at ("limit")).bytes.size(), vt::kMaxUserFileBytes);
    EXPECT_EQ (vt::textOf (vt::readUserFile (at ("plain"))), "volume") << "the byte-order mark is dropped";
    // The second argument replaces the default limit, so a file that was read a moment ago is now
    // too large.
    EXPECT_EQ (vt::readUserFile (at ("limit"), 1000).status, Status::tooLarge);
    EXPECT_TRUE (vt::refusalNotice (at ("huge"), vt::readUserFile (at ("huge"))).contains ("larger than 16 MB"));
}

// A new instance with every start-up file replaced by something that cannot be read: it starts
// at once with the defaults, and the page is told which files it left alone.
TEST (UserFiles, StartUpNeverWaitsForNorReadsWhatIsNoPlainFile)
{
    ScopedUserDir user;
    ASSERT_TRUE (user.dir().createDirectory());
    makeFifo (user.dir().getChildFile ("default-rides.txt"));
    makeSparse (user.dir().getChildFile ("default-order.txt"), 200 << 20);
    makeLink (user.dir().getChildFile ("midi-map.json"), "/dev/zero");

    // The counter is unsigned, so the difference below stays right even if it wraps in between. A
    // start-up that waited on the pipe would never reach the check at all; the 5 seconds only
    // catch a slow one.
    const auto started = juce::Time::getMillisecondCounter();
    VantrelProcessor p (vt::kPlainBuild);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u) << "no start-up may wait on a pipe";

    EXPECT_EQ (p.getRides(), vt::RideMask {});
    EXPECT_EQ (p.getOrder(), defaultOrderKeys());
    EXPECT_TRUE (p.getMidiLearn().bindings.isEmpty());

    // take() empties the list, so the notices are joined into one text before the names are looked
    // up, and the second take() must find nothing.
    const auto notices = p.getNotices().take().joinIntoString ("\n");
    for (const char* name : { "default-rides.txt", "default-order.txt", "midi-map.json" })
        EXPECT_TRUE (notices.contains (name)) << name << " in:\n" << notices;
    EXPECT_TRUE (p.getNotices().take().isEmpty()) << "each is told once";

    // Learning keeps the link aside and starts a plain map; the device is never written.
    auto& learn = p.getMidiLearn();
    // The order matters: learn() names the target, push() supplies the event to bind, and the
    // files are looked at only after service() has run.
    learn.learn ("ride");
    learn.push ({ 0, 1, 7, 0.5f });
    learn.service (p.getParameterState(), 1);
    // The link itself must have been renamed, not a copy made of what it leads to.
    EXPECT_TRUE (user.dir().getChildFile ("midi-map.damaged.json").isSymbolicLink());
    EXPECT_TRUE (vt::readUserFile (user.dir().getChildFile ("midi-map.json")).ok());
}

TEST (UserFiles, KeepAsideNeverOverwritesAnEarlierCopy)
{
    ScopedUserDir user;
    const auto map = user.dir().getChildFile ("midi-map.json");

    for (const char* text : { "first", "second" })
    {
        // Written anew on each pass, because keepAside() moves the file away.
        user.write ("midi-map.json", text);
        EXPECT_TRUE (vt::keepAside (map).startsWith ("midi-map.damaged")) << text;
        EXPECT_FALSE (map.exists());
    }

    EXPECT_EQ (user.dir().getChildFile ("midi-map.damaged.json").loadFileAsString(), "first");
    // The first copy gets the plain name and the next one a number, so the earlier copy survives.
    EXPECT_EQ (user.dir().getChildFile ("midi-map.damaged(2).json").loadFileAsString(), "second");
    EXPECT_EQ (vt::keepAside (map), "") << "nothing there to move";

    // Before a save: only what could not be read goes aside, and it is not read to find out.
    const auto rides = user.write ("default-rides.txt", "volume");
    // The result is true for a readable file, an absent one and a refused one that was moved. It
    // does not tell whether anything moved, hence the separate checks on the files.
    EXPECT_TRUE (vt::keepAsideIfRefused (rides));
    EXPECT_TRUE (rides.existsAsFile());
    EXPECT_TRUE (vt::keepAsideIfRefused (user.dir().getChildFile ("absent.txt")));
    makeFifo (user.dir().getChildFile ("pipe.txt"));
    makeSparse (user.dir().getChildFile ("huge.txt"), 200 << 20);
    for (const char* name : { "pipe", "huge" })
    {
        EXPECT_TRUE (vt::keepAsideIfRefused (user.dir().getChildFile (juce::String (name) + ".txt"))) << name;
        EXPECT_FALSE (user.dir().getChildFile (juce::String (name) + ".txt").exists()) << name;
        // The mark goes in front of the extension: pipe.txt becomes pipe.damaged.txt.
        EXPECT_TRUE (user.dir().getChildFile (juce::String (name) + ".damaged.txt").exists()) << name;
    }
}
