/*
 * Runs one install job from start to end: it works out the package's file name, waits until no
 * other job handles that package, downloads or reuses the file, checks it and hands it to the
 * installer. Two locks are taken in a fixed order, first the claim within the process, then the
 * lock file across processes. Each return of run goes through finish or, once both locks are held,
 * through cleanUp, so flags, locks and the .part file are put back. Progress goes out through post
 * while the job runs; the last event is run's return value.
 */
#include "update/UpdateInternal.h"

#include <cstdlib>

namespace kestrova
{
namespace
{
/** The lock names that jobs of this process are handling (one list per loaded plug-in). */
struct InProcessClaims
{
    static juce::CriticalSection& lock()
    {
        static juce::CriticalSection l;
        return l;
    }
    // Touch this list only while lock() is held; run adds a name and its releaseClaim takes it out
    // again.
    static juce::StringArray& held()
    {
        static juce::StringArray h;
        return h;
    }
};

// Twelve digits give 16^12, about 2.8e14, names, so the .part file a job deletes or renames is in
// practice its own.
juce::String randomHex12()
{
    juce::Random random;
    random.setSeedRandomly();
    juce::String s;
    for (int i = 0; i < 12; ++i)
        s << juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);
    return s;
}

juce::var progressEvent (int64_t got, int64_t total)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "progress");
    o->setProperty ("got", (double) got);
    o->setProperty ("total", (double) total);
    return juce::var (o);
}
} // namespace

juce::String InstallJob::packageName (const PluginInfo& plugin, const juce::String& latest, const juce::String& url)
{
    // Name and version become part of one file name, so path separators and colons go: "A/B"
    // becomes "AB" and cannot lead into another folder.
    auto flat = [] (const juce::String& s) { return s.removeCharacters ("/\\:"); };

    // The file type of the package's own name: a folder shows what it holds, and a double-click
    // opens it with the right program. Only a plain type is taken.
    const auto file = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false)
                          .fromLastOccurrenceOf ("/", false, false).toLowerCase();
    // Two-part types come first, since the last dot alone would turn "synth.tar.gz" into ".gz".
    juce::String type;
    for (const auto* two : { ".tar.gz", ".tar.xz", ".tar.bz2", ".tar.zst" })
        if (file.endsWith (two))
            type = two;
    if (type.isEmpty() && file.containsChar ('.'))
    {
        // The dot is kept and counted, so a type has one to eight letters or digits after it.
        const auto last = file.fromLastOccurrenceOf (".", true, false);
        if (last.length() >= 2 && last.length() <= 9 && last.substring (1).containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789"))
            type = last;
    }
    if (type.isEmpty() && installerSystemOf (url).isEmpty() && thisSystem() == "macos")
        type = ".pkg";

    // Name "Tremolo", version "1.4.0" and an address ending in "x.pkg?v=2" give
    // "Tremolo-1.4.0.pkg".
    return flat (plugin.name) + "-" + flat (latest) + type;
}

// Blanks and other signs are dropped, so "My Synth-1.2.pkg" ends up as "MySynth-1.2.pkg" after the
// prefix. Names that differ only in dropped characters share a lock, which merely makes their jobs
// wait for each other.
juce::String InstallJob::lockName (const juce::String& package)
{
    return "KestrovaUpdate-"
         + package.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
}

// A job stops either because the user asked or because its updater has gone; in the second case
// nobody is left to tell, so the event is void.
juce::var InstallJob::stoppedEvent() const
{
    return core->alive.load() ? errorEvent ("download", "Stopped. Nothing was installed.") : juce::var();
}

void InstallJob::post (const juce::var& event)
{
    if (! event.isVoid())
        deliver (owner, core, event);
}

// Blocks its thread with sleeps, network and disk work, so it must not run on the message thread.
// Both callbacks must be set, as they are called without a test.
juce::var InstallJob::run()
{
    auto& c = *core;
    const auto pkgName = packageName (c.info, info.latest, info.url);
    const auto package = downloadDir.getChildFile (pkgName);
    const auto part = downloadDir.getChildFile (pkgName + "." + randomHex12() + ".part");
    const auto lock = lockName (pkgName);

    // Clears the installing flag before the event is returned, so whoever receives the event finds
    // the job over.
    auto finish = [&] (juce::var event) {
        const int delay = std::atoi (testHook ("KESTROVA_TEST_FINISH_DELAY_MS").toRawUTF8());
        if (delay > 0)
            juce::Thread::sleep (juce::jmin (delay, 2000));
        {
            const juce::ScopedLock sl (c.lock);
            c.installing = false;
        }
        return event;
    };

    downloadDir.createDirectory();

    // Within the process: one job per package.
    for (;;)
    {
        if (c.stopped())
            return finish (stoppedEvent());
        {
            const juce::ScopedLock sl (InProcessClaims::lock());
            // Test and add happen under one hold of the lock; otherwise two jobs could both find
            // the name free.
            if (! InProcessClaims::held().contains (lock))
            {
                InProcessClaims::held().add (lock);
                break;
            }
        }
        juce::Thread::sleep (25);
    }

    auto releaseClaim = [&] {
        const juce::ScopedLock sl (InProcessClaims::lock());
        InProcessClaims::held().removeString (lock);
    };

    // Across processes: a lock file of the user's own.
    FileLock crossProcess (lock);
    if (! crossProcess.usable())
    {
        // Without this release, later jobs for the same package in this process would wait for the
        // claim until stopped.
        releaseClaim();
        return finish (errorEvent ("download", "Couldn't take the download lock in " + FileLock::folder().getFullPathName()
                                                   + ". Try again, or get it from the plugin's page."));
    }
    for (;;)
    {
        if (c.stopped())
        {
            releaseClaim();
            return finish (stoppedEvent());
        }
        // Short tries rather than one long wait let the loop notice a stop about every 200 ms.
        if (crossProcess.tryEnter (200))
            break;
    }

    std::unique_ptr<juce::InputStream> stream;
    // The order matters: the core forgets the stream before it is destroyed, so a cancel from
    // another thread never meets a dead pointer, and the .part file goes before the locks are
    // given up. After a successful rename there is no .part file left to delete.
    auto cleanUp = [&] (juce::var event) {
        if (stream != nullptr)
            c.clearActive (stream.get());
        stream.reset();
        part.deleteFile();
        crossProcess.exit();
        releaseClaim();
        return finish (std::move (event));
    };
    auto fail = [&] (const char* stage, const juce::String& message) { return cleanUp (errorEvent (stage, message)); };

    // Looked at only with both locks held, so a package that another job has just finished is
    // found here and not downloaded again.
    const bool reuse = package.existsAsFile() && Updater::sha256Of (package) == info.sha256;
    if (! reuse)
    {
        part.deleteFile();
        int status = 0;
        stream = openStream (c, info.url, 15000, "User-Agent: Kestrova-" + c.info.slug + "/" + c.info.version, status);

        // Asked before the null test, because a cancelled request can also end without a stream
        // and would then be reported as a failure.
        if (c.stopped())
            return cleanUp (stoppedEvent());
        if (stream == nullptr)
            return fail ("download", "The download didn't start (" + juce::String (status)
                                         + "). Try again, or get it from the plugin's page.");

        // May be negative when neither the feed nor the server tells the size.
        const int64_t total = info.bytes > 0 ? info.bytes : stream->getTotalLength();
        {
            // This block ends before the checks below, so the file is closed when it is measured,
            // hashed and renamed.
            auto out = std::make_unique<juce::FileOutputStream> (part, 16384);
            if (! out->openedOk())
                return fail ("download", "Couldn't write to " + downloadDir.getFullPathName());

            juce::HeapBlock<char> buffer (65536);
            int64_t count = 0;
            juce::uint32 lastProgress = 0;
            bool first = true;
            for (;;)
            {
                if (c.stopped())
                {
                    // Closes the file before cleanUp deletes it.
                    out.reset();
                    return cleanUp (stoppedEvent());
                }
                const int got = stream->read (buffer.get(), 65536);
                // The end of the data and a read error both end the loop; a short file is caught
                // by the size and checksum tests below.
                if (got <= 0)
                    break;
                if (! out->write (buffer.get(), (size_t) got))
                {
                    out.reset();
                    return fail ("download", "The disk is full or not writable.");
                }
                count += got;
                // The limit is 400 MiB (400 * 1024 * 1024). It is tested after the write, so the
                // file can pass it by at most one buffer of 65536 bytes.
                if (count > kMaxPackageBytes)
                {
                    out.reset();
                    return fail ("download", "The download is far bigger than expected, so it was stopped.");
                }
                const auto now = juce::Time::getMillisecondCounter();
                // The first block is reported at once, later ones at most about eight times a
                // second. The unsigned difference stays right when the millisecond counter wraps
                // to zero.
                if (first || now - lastProgress >= 121)
                {
                    post (progressEvent (count, total));
                    lastProgress = now;
                    first = false;
                }
            }

            c.clearActive (stream.get());
            out->flush();
            // A cancel makes read end just as the end of the data does, so without this test a
            // stop would be reported as a cut-off download.
            if (c.stopped())
            {
                out.reset();
                return cleanUp (stoppedEvent());
            }
            // Writes are buffered, so a full disk may show only after the flush.
            if (out->getStatus().failed())
            {
                out.reset();
                return fail ("download", "The download couldn't be saved.");
            }
        }

        // Comes before the checksum so that a short download gets the clearer message; with no
        // size in the feed the checksum alone decides.
        if (info.bytes > 0 && part.getSize() != info.bytes)
            return fail ("download", "The download was cut off. Try again.");
        if (Updater::sha256Of (part) != info.sha256)
            return fail ("verify", "The download doesn't match Kestrova's checksum, so it was deleted and nothing was installed.");
        // One rename: an old package is replaced only by one that passed.
        if (! part.replaceFileIn (package))
            return fail ("download", "Couldn't save " + package.getFullPathName());
        stream.reset();
    }

    // A stop from here on leaves the finished package in place, where the next job can reuse it.
    if (c.stopped())
        return cleanUp (stoppedEvent());

    juce::String why;
    // Runs for a reused package too, as a matching checksum does not replace the signature check.
    if (! checkSignature (package, why))
        return fail ("verify", "Nothing was installed: " + why + ". The file is in " + downloadDir.getFullPathName() + ".");

    if (c.stopped())
        return cleanUp (stoppedEvent());
    if (! openInstaller (package))
        return fail ("open", "Installer didn't open. Double-click " + package.getFileName() + " in Downloads/Kestrova Updates.");

    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "installerOpened");
    o->setProperty ("file", package.getFullPathName());
    o->setProperty ("latest", info.latest);
    // The event says that the installer was opened, not that the installation has finished.
    return cleanUp (juce::var (o));
}
} // namespace kestrova
