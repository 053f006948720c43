// Every file the plug-in writes, saved again on a disk that is full: each earlier file stays as
// it was to the byte, nothing half-written is left, and the page hears that the save failed.
//
// The disk is a 64 KiB tmpfs that the test mounts in a mount namespace of its own thread, so
// nothing outside the test sees it. That needs root (as CI runs); elsewhere the test is skipped.

#include "editor/PageBridge.h"
#include "editor/PageEvents.h"
#include "editor/PagePrefs.h"
#include "services/MidiLearn.h"
#include "update/UpdateInternal.h"

#include "support/PageTestSupport.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace
{
using namespace vt;

class SmallDisk
{
public:
    explicit SmallDisk (const char* size)
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-small-disk-" + juce::Uuid().toString()))
    {
        if (! dir.createDirectory())
        {
            why = "cannot make " + dir.getFullPathName().toStdString();
            return;
        }

        // This thread's own view of the mounts: the tmpfs is seen by nobody else.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            why = std::string ("no mount namespace of its own (") + std::strerror (errno) + "): the full disk is tested as root";
            return;
        }

        const auto options = std::string ("size=") + size + ",mode=0700";

        if (::mount ("tmpfs", dir.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        {
            why = std::string ("cannot mount a tmpfs (") + std::strerror (errno) + ")";
            return;
        }

        mounted = true;
    }

    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (dir.getFullPathName().toRawUTF8(), MNT_DETACH);

        dir.deleteRecursively();
    }

    /** Takes every block that is left; deleting the file frees them again. */
    juce::File fill() const
    {
        const auto filler = dir.getChildFile ("filler");
        const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        char block[4096] = {};

        while (fd >= 0 && ::write (fd, block, sizeof (block)) > 0) {}

        // The last partial block too.
        while (fd >= 0 && ::write (fd, block, 1) > 0) {}

        ::close (fd);
        return filler;
    }

    juce::File dir;
    bool mounted = false;
    std::string why;
};

std::map<juce::String, juce::MemoryBlock> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> out;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        out[f.getRelativePathFrom (folder)] = bytes;
    }

    return out;
}

juce::var parsed (const char* text) { return json::parse (text); }

TEST (FullDisk, EveryEarlierFileStaysWholeAndThePageIsTold)
{
    SmallDisk disk ("64k");

    if (! disk.mounted)
        GTEST_SKIP() << "no small file system to fill: " << disk.why;

    const auto userDir = disk.dir.getChildFile ("user");
    test::ScopedEnv stateFile ("KESTROVA_UPDATE_STATE", disk.dir.getChildFile ("updates/state.json").getFullPathName().toRawUTF8());

    test::RecordingProcessor processor;
    processor.folder = userDir;
    test::RecordingOutput output;
    PageWindow window = PageBridge::headlessWindow (processor.real);
    PageFeed feed (processor, window, output);
    PageEvents events (processor, feed, window, output);
    const PagePrefs prefs ([&] { return userDir; });

    juce::StringArray mapNotices;
    MidiLearn map;
    map.mapFile = userDir.getChildFile ("midi-map.json");
    map.onNotice = [&] (const juce::String& s) { mapNotices.add (s); };

    const auto saveEverything = [&] (int round) {
        const auto n = juce::String (round);
        events.dispatch ("tourDone", {}, 0);
        events.dispatch ("saveDefaultRides", {}, 0);
        events.dispatch ("presetOp", parsed (("{\"op\":\"save\",\"preset\":{\"n\":\"P" + n + "\",\"p\":{\"wet\":0.5,\"press\":0.25}}}").toRawUTF8()), 0);
        map.bindings.add ({ "ride" + n, 0, 1, round });
        map.save();
        auto* change = new juce::DynamicObject();
        auto* set = new juce::DynamicObject();
        set->setProperty ("vt-theme2", "theme " + n);
        change->setProperty ("set", juce::var (set));
        const auto sentence = prefs.apply (juce::var (change));
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("skip", "1.0." + n);
        kestrova::UpdateState::save ("vantrel", juce::var (entry));
        return sentence;
    };

    ASSERT_EQ (saveEverything (1), "");
    const auto before = contentsOf (disk.dir);
    for (const char* name : { "user/tour-done-2.txt", "user/default-rides.txt", "user/default-order.txt", "user/rack-presets.json",
                              "user/midi-map.json", "user/page-prefs.json", "updates/state.json" })
        ASSERT_TRUE (before.count (name) == 1 && before.at (name).getSize() > 0) << name;
    ASSERT_TRUE (output.named ("__notice").empty());
    ASSERT_TRUE (mapNotices.isEmpty());

    const auto filler = disk.fill();
    auto withFiller = contentsOf (disk.dir);
    withFiller.erase ("filler");
    ASSERT_EQ (withFiller, before);

    // Every save again, on the full disk.
    const auto prefsSentence = saveEverything (2);
    auto after = contentsOf (disk.dir);
    after.erase ("filler");
    EXPECT_EQ (after, before) << "each file as it was, and no temporary file left";

    // The page hears of each that failed.
    const auto notices = output.named ("__notice");
    ASSERT_EQ (notices.size(), 2u) << "the tour and the default rides";
    for (const auto& n : notices)
        EXPECT_TRUE (n.value()["text"].toString().contains ("could not be saved: the disk is full")) << n.json;
    EXPECT_TRUE (output.named ("presets").back().value()["error"].toString().startsWith ("Your presets could not be saved"));
    ASSERT_EQ (mapNotices.size(), 1);
    EXPECT_TRUE (mapNotices[0].startsWith ("Your MIDI map could not be saved: the disk is full"));
    EXPECT_TRUE (prefsSentence.startsWith ("The page's settings could not be saved: the disk is full"));

    // With room again, every save goes through.
    ASSERT_TRUE (filler.deleteFile());
    EXPECT_EQ (saveEverything (3), "");
    after = contentsOf (disk.dir);
    for (const char* name : { "user/rack-presets.json", "user/midi-map.json", "user/page-prefs.json", "updates/state.json" })
        EXPECT_NE (after[name], before.at (name)) << name;
    EXPECT_EQ (output.named ("__notice").size(), 2u);
}
} // namespace
