/*
 * Runs checks and installs as jobs on a two-thread pool and posts their results to the message
 * thread as events. The jobs hold the shared core and only a raw pointer to the updater, so the
 * core's alive flag decides whether that pointer may still be used. The core's lock guards the
 * checking, installing and pending flags, the last answer and the active stream. A successful
 * check saves its answer to the state file and the core, where skip and install read it; an
 * install asked for during a check starts when that check's last event is delivered.
 */
#include "update/UpdateInternal.h"

#include "services/Json.h"
#include "services/UserFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <thread>

#ifndef KESTROVA_TEAM_ID
 // Must be a string literal: defaultCheckSignature joins it with brackets at compile time to form
 // the expected end of the certificate name.
 #define KESTROVA_TEAM_ID "KESTROVA01"
#endif

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace kestrova
{
//==============================================================================
// Streams

juce::String readBounded (juce::InputStream& in, int maxBytes)
{
    juce::MemoryBlock data;
    char buffer[16384];
    while (data.getSize() < (size_t) maxBytes)
    {
        // With maxBytes 20000 and a full first read of 16384, the second read asks for at most
        // 3616, so the limit is never passed.
        const int want = (int) juce::jmin ((size_t) sizeof (buffer), (size_t) maxBytes - data.getSize());
        const int got = in.read (buffer, want);
        if (got <= 0)
            break;
        data.append (buffer, (size_t) got);
    }
    // Decoded once, after the last read, because a UTF-8 character may be split between two reads.
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

// A web stream is returned still registered as core.activeStream, so the caller must call
// clearActive before destroying it. A file stream is never registered, and status stays 0 for it.
std::unique_ptr<juce::InputStream> openStream (Updater::Core& core, const juce::String& url, int timeoutMs,
                                               const juce::String& extraHeaders, int& status)
{
    status = 0;

    if (url.startsWith ("file://") || url.startsWith ("file:"))
    {
        if (! juce::URL (url).isLocalFile())
            return nullptr;
        auto stream = juce::URL (url).getLocalFile().createInputStream();
        return stream != nullptr && stream->openedOk() ? std::move (stream) : nullptr;
    }

    // Redirects are followed here, one hop at a time, so that every target is checked: a feed or
    // a package may move within the site, never off it.
    juce::String target = url;
    // Up to three redirects are followed, so at most four requests are made; a redirect in the
    // fourth answer falls through to the status test and gives null.
    for (int hop = 0; hop <= 3; ++hop)
    {
        auto stream = std::make_unique<juce::WebInputStream> (juce::URL (target), false);
        stream->withExtraHeaders (extraHeaders).withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (0);

        {
            // The alive test and the registration share one lock. The destructor clears alive
            // before it takes this lock, so either the flag is seen here or the destructor finds
            // the stream and has it cancelled.
            const juce::ScopedLock sl (core.lock);
            if (! core.alive.load())
                return nullptr;
            core.activeStream = stream.get();
        }

        // Connecting can block, so it happens outside the lock; cancel and the destructor need
        // that lock to reach the stream.
        const bool connected = stream->connect (nullptr);
        status = stream->getStatusCode();
        const auto headers = connected ? stream->getResponseHeaders() : juce::StringPairArray();

        if (connected && status >= 300 && status < 400 && hop < 3)
        {
            const auto location = headers["Location"].trim();
            // The stream dies at the end of this pass, so it is unregistered first; otherwise a
            // cancel could reach a deleted object.
            core.clearActive (stream.get());
            if (location.isEmpty())
                return nullptr;
            // An absolute path resolves against the current origin; other relative forms are
            // not used by the site and are refused.
            juce::String resolved;
            // A Location of "/b/feed" met at "/a/feed" keeps the current scheme and host and
            // replaces the whole path.
            if (location.contains ("://"))
                resolved = location;
            else if (location.startsWithChar ('/') && ! location.startsWith ("//"))
                resolved = target.upToFirstOccurrenceOf ("://", true, false)
                         + target.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false)
                         + location;
            if (! isSiteUrl (resolved))
                return nullptr;
            target = resolved;
            continue;
        }

        // Status 0 means no HTTP response came at all: not an answer.
        if (connected && ! stream->isError() && headers.size() > 0 && status == 200)
            return stream;

        core.clearActive (stream.get());
        return nullptr;
    }
    return nullptr;
}

//==============================================================================
// Pool and delivery

namespace
{
class SharedPool : public juce::DeletedAtShutdown
{
public:
    // Two threads serve every updater in the process, so a third job waits in the queue.
    SharedPool() : pool (2) {}
    ~SharedPool() override
    {
        // Waiting jobs are dropped and running ones are given up to two seconds to end.
        pool.removeAllJobs (true, 2000);
        clearSingletonInstance();
    }

    juce::ThreadPool pool;

    // The true argument forbids a new instance once this one is deleted, so getInstance may return
    // null late in shutdown; sharedPool tests for that.
    JUCE_DECLARE_SINGLETON (SharedPool, true)
};

JUCE_IMPLEMENT_SINGLETON (SharedPool)

void addJob (std::function<void()> job)
{
    // Without a pool the job is dropped and never runs.
    if (auto* pool = sharedPool())
        pool->addJob (std::move (job));
}
} // namespace

juce::ThreadPool* sharedPool()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return nullptr;
    auto* holder = SharedPool::getInstance();
    return holder != nullptr ? &holder->pool : nullptr;
}

// Always posts, even from the message thread, so a handler never runs inside the call that caused
// the event. The owner pointer is touched only after alive has been tested, which relies on the
// updater being destroyed on the message thread too.
void deliver (Updater* owner, std::shared_ptr<Updater::Core> core, juce::var event, std::function<void (Updater&)> after)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([owner, core = std::move (core), event = std::move (event), after = std::move (after)] {
        if (! core->alive.load())
            return;
        // A void event means there is nothing to tell the page, but the follow-up below still
        // runs: a failed quiet check can still have an install waiting on it.
        if (! event.isVoid() && owner->onUpdateEvent)
            owner->onUpdateEvent (event);
        // Tested again because the event handler may have destroyed the updater.
        if (after && core->alive.load())
            after (*owner);
    });
}

//==============================================================================
// Cross-process lock

juce::File FileLock::folder()
{
   #if JUCE_MAC
    return juce::File ("~/Library/Caches/com.kestrova.locks");
   #else
    // The runtime folder must already exist, while the cache folder need only be an absolute path,
    // as the constructor creates what is missing. Processes exclude each other only if they arrive
    // at the same folder.
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile ("kestrova-locks");
    const auto cache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    return (juce::File::isAbsolutePath (cache) ? juce::File (cache) : juce::File ("~/.cache"))
        .getChildFile ("kestrova").getChildFile ("locks");
   #endif
}

FileLock::FileLock (const juce::String& name)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const auto dir = folder();
    if (! dir.isDirectory())
        dir.createDirectory();
    ::chmod (dir.getFullPathName().toRawUTF8(), 0700);
    // A failed open leaves fd negative, which tryEnter answers with false. O_CLOEXEC keeps started
    // programs from inheriting the descriptor, and with it the lock.
    fd = ::open (dir.getChildFile (name).getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
   #else
    juce::ignoreUnused (name);
   #endif
}

FileLock::~FileLock()
{
    exit();
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    if (fd >= 0)
        ::close (fd);
   #endif
}

bool FileLock::tryEnter (int timeoutMs)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    if (fd < 0)
        return false;
    // Entering twice does not nest: a single exit releases the lock.
    if (held)
        return true;
    // A negative timeout counts as 0, and the lock is tried before the clock is read, so a timeout
    // of 0 still makes one attempt.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        // The lock belongs to this opening of the file, so a second FileLock of the same name is
        // kept out even within this process.
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return held = true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (10);
    }
   #else
    juce::ignoreUnused (timeoutMs);
    return false;
   #endif
}

void FileLock::exit()
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    if (held && fd >= 0)
        ::flock (fd, LOCK_UN);
   #endif
    held = false;
}

//==============================================================================
// Updater

namespace
{
juce::String defaultFetch (std::weak_ptr<Updater::Core> weak, const juce::String& slug, const juce::String& version,
                           const juce::String& url)
{
    // The strong reference keeps the core, and the lock and stream pointer in it, alive for the
    // whole fetch even if the updater goes meanwhile.
    auto core = weak.lock();
    if (core == nullptr)
        return {};

    const auto headers = "Cache-Control: no-cache\r\nUser-Agent: Kestrova-" + slug + "/" + version;
    int status = 0;
    auto stream = openStream (*core, url, 6000, headers, status);
    if (stream == nullptr)
        return {};

    // Bounded read: a feed of any size costs at most 1 MiB.
    auto text = readBounded (*stream, 1048576);
    core->clearActive (stream.get());
    return text;
}

/** The feed's own entry for the slug, on one line. */
juce::String entryAnswer (const juce::String& body, const juce::String& slug)
{
    const auto doc = vt::json::read (body);
    if (! doc.ok() || slug.isEmpty())
        return {};
    auto* o = new juce::DynamicObject();
    // The entry stays under its slug, as in the full feed, so autoAnswer can give the saved text
    // to the same parser.
    o->setProperty (juce::Identifier (slug), doc.value.getProperty (juce::Identifier (slug), {}));
    const auto text = vt::json::write (juce::var (o));
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// A good answer gives an event in either case, a failed manual check gives an error, and a failed
// quiet check gives a void value, which deliver does not show.
juce::var eventFor (const UpdateInfo& answer, bool manual, const PluginInfo& info)
{
    if (answer.ok)
    {
        auto copy = answer;
        // Someone who asks sees the version even after skipping it. Only the copy changes; the
        // stored answer keeps its flag.
        if (manual)
            copy.skipped = false;
        auto v = copy.toVar();
        v.getDynamicObject()->setProperty ("auto", ! manual);
        return v;
    }
    if (manual)
        return errorEvent ("check", "The Kestrova site didn't answer. " + info.name + " keeps working as it is.");
    return {};
}

bool defaultCheckSignature (const juce::File& package, juce::String& why)
{
   #if JUCE_MAC
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { "/usr/sbin/pkgutil", "--check-signature", package.getFullPathName() },
                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        why = "pkgutil didn't run";
        return false;
    }
    // The tool answers within seconds; one that hangs must not hold the download lock for ever.
    if (! tool.waitForProcessToFinish (30000))
    {
        tool.kill();
        why = "pkgutil didn't finish";
        return false;
    }
    const auto output = tool.readAllProcessOutput();
    const auto status = output.fromFirstOccurrenceOf ("Status:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    // The entry numbered 1 is the signer's own certificate. With the default team ID it must start
    // with "Developer ID Installer:" and end with "(KESTROVA01)".
    const auto first = output.fromFirstOccurrenceOf ("1. ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    if (! status.startsWith ("signed by a developer certificate issued by Apple"))
    {
        why = "the installer isn't signed (" + status + ")";
        return false;
    }
    if (first.startsWith ("Developer ID Installer:") && first.endsWith ("(" KESTROVA_TEAM_ID ")"))
    {
        if (output.containsIgnoreCase ("Notarization: trusted"))
            return true;
        why = "the installer isn't notarized";
        return false;
    }
    why = "the installer is signed by someone else (" + first + ")";
    return false;
   #else
    // This system has no installer signature tool; the package is never run from here, only its
    // folder is opened, and its SHA-256 has been checked against the feed.
    juce::ignoreUnused (package, why);
    return true;
   #endif
}

bool defaultOpenInstaller (const juce::File& package)
{
    if (! package.existsAsFile())
        return false;
   #if JUCE_MAC
    return package.startAsProcess();
   #else
    // Here the checked package is shown in its folder; the user installs it from there.
    return openInBrowser (juce::URL (package.getParentDirectory()).toString (false));
   #endif
}
} // namespace

Updater::Updater (PluginInfo i)
    : checkSignature (defaultCheckSignature),
      openInstaller (defaultOpenInstaller),
      openPage (openInBrowser),
      downloadDir (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                       .getChildFile ("Downloads").getChildFile ("Kestrova Updates")),
      info (std::move (i)),
      core (std::make_shared<Core> (info))
{
    // The function captures copies and a weak reference instead of this, because runCheck copies
    // it into a job that may outlive the updater.
    fetch = [weak = std::weak_ptr<Core> (core), slug = info.slug, version = info.version] (const juce::String& url) {
        return defaultFetch (weak, slug, version, url);
    };
}

Updater::~Updater()
{
    // Cleared before the lock is taken below; openStream relies on this order to avoid starting a
    // stream that nobody cancels.
    core->alive = false;
    core->stopRequested = true;

    bool streaming = false;
    {
        const juce::ScopedLock sl (core->lock);
        streaming = core->activeStream != nullptr;
    }
    if (streaming)
    {
        // Cancelling can block inside the network library; a thread of its own does it, so the
        // window closes at once.
        // A plain detached thread: the framework's launch waits until its thread has started
        // and deletes the thread object while its start lock may still be held.
        std::thread ([c = core] {
            // The stream is looked up again under the lock, as the job may have finished with it
            // since the destructor looked.
            const juce::ScopedLock sl (c->lock);
            if (c->activeStream != nullptr)
                c->activeStream->cancel();
        }).detach();
    }
}

// At most one check runs at a time. A manual request made during a check only sets answerPending,
// and the running job answers it.
void Updater::runCheck (bool quiet)
{
    {
        const juce::ScopedLock sl (core->lock);
        if (core->installing)
            return;
        if (! quiet)
            core->answerPending = true;
        if (core->checking)
            return;
        core->checking = true;
    }

    // Everything the job needs is copied in; owner is only passed on to deliver and not used on
    // the pool thread.
    addJob ([c = core, owner = this, fetchFn = fetch, pluginInfo = info] {
        const auto url = feedUrl();
        const auto body = (fetchFn && c->alive.load()) ? fetchFn (url) : juce::String();
        if (! c->alive.load())
        {
            const juce::ScopedLock sl (c->lock);
            c->checking = false;
            return;
        }

        auto answer = parseUpdates (body, pluginInfo);
        bool wanted = false;
        {
            const juce::ScopedLock sl (c->lock);
            wanted = c->answerPending;
            c->answerPending = false;
        }

        if (answer.ok)
        {
            // Saving replaces the whole entry, so the skipped version is read first and written
            // back with the new answer.
            const auto old = UpdateState::load (pluginInfo.slug);
            const auto skip = old.getProperty ("skip", {}).toString();
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("answer", entryAnswer (body, pluginInfo.slug));
            entry->setProperty ("checkedAt", (double) answer.checkedAt);
            entry->setProperty ("skip", skip);
            UpdateState::save (pluginInfo.slug, juce::var (entry));
            answer.skipped = skip == answer.latest;
        }

        bool late = false, installAsked = false;
        {
            const juce::ScopedLock sl (c->lock);
            // A failed check leaves the earlier answer in place, so install can still use it.
            if (answer.ok)
                c->last = answer;
            // Catches a click that came while the answer was being saved. Reading answerPending
            // and clearing checking under one lock means a later click starts a new check instead
            // of being lost.
            late = c->answerPending;
            c->answerPending = false;
            c->checking = false;
            installAsked = c->installAfterCheck;
            c->installAfterCheck = false;
        }

        // Example: a quiet check takes wanted as false, then a click sets late. The page gets the
        // automatic event first and the manual one second, and finish goes with the second only,
        // so a waiting install starts once.
        const bool second = late && ! wanted;
        auto finish = [installAsked] (Updater& u) { u.checkFinished (installAsked); };
        deliver (owner, c, eventFor (answer, wanted, pluginInfo), second ? std::function<void (Updater&)>() : finish);
        if (second)
            deliver (owner, c, eventFor (answer, true, pluginInfo), finish);
    });
}

void Updater::checkFinished (bool installWasAsked)
{
    if (installWasAsked)
        install();
}

void Updater::autoAnswer()
{
    const auto entry = UpdateState::load (info.slug);
    auto cached = parseUpdates (entry.getProperty ("answer", {}).toString(), info);
    const double at = entry.getProperty ("checkedAt", {});
    // A missing time reads as 0, which makes the answer old enough to check again. Infinity and
    // NaN are caught because casting them to an integer is undefined.
    cached.checkedAt = std::isfinite (at) ? (int64_t) at : 0;

    if (cached.ok)
    {
        cached.skipped = entry.getProperty ("skip", {}).toString() == cached.latest;
        {
            const juce::ScopedLock sl (core->lock);
            // A running check will store a newer answer itself, so the cached one must not take
            // its place.
            if (! core->checking)
                core->last = cached;
        }
        auto event = cached.toVar();
        event.getDynamicObject()->setProperty ("auto", true);
        deliver (this, core, event);
    }

    // The cached answer has already been posted, so this check only refreshes it and stays silent
    // if it fails.
    if (! cached.ok || juce::Time::currentTimeMillis() - cached.checkedAt > recheckAfterMs)
        runCheck (true);
}

void Updater::skip()
{
    juce::String version;
    {
        const juce::ScopedLock sl (core->lock);
        // Empty until a check or the cache has given an answer, in which case nothing is saved.
        version = core->last.latest;
    }
    if (version.isNotEmpty())
        UpdateState::saveSkip (info.slug, version);
}

void Updater::install()
{
    UpdateInfo last;
    {
        const juce::ScopedLock sl (core->lock);
        last = core->last;
    }

    if (! last.ok || ! last.newer)
    {
        deliver (this, core, errorEvent ("download", "There is no newer version to install."));
        return;
    }
    if (last.osTooOld)
    {
        deliver (this, core,
                 errorEvent ("os", info.name + " " + last.latest + " needs macOS " + last.minMacOS
                                       + " or newer. This Mac has macOS " + currentMacOSVersion() + ", so " + info.name
                                       + " " + info.version + " stays as it is."));
        return;
    }
    if (! last.canInstall)
    {
        if (openPage)
            openPage (pageUrl (info.slug));
        deliver (this, core,
                 errorEvent ("download", info.name + " " + last.latest
                                             + " can't be installed from here yet, so its page is open in your browser."));
        return;
    }

    {
        const juce::ScopedLock sl (core->lock);
        if (core->installing)
            return;
        if (core->checking)
        {
            // The page already shows its download card: start as soon as the check has answered,
            // with what it found, instead of leaving the card waiting for ever.
            core->installAfterCheck = true;
            return;
        }
        core->installing = true;
        core->answerPending = false;
    }
    // An earlier cancel leaves this flag set, so it is cleared before the new job is queued.
    core->stopRequested = false;

    // The job works on its own copy of the answer and the settings, so a later change to the
    // updater's members does not reach it.
    InstallJob job { core, this, last, downloadDir, checkSignature, openInstaller };
    addJob ([job]() mutable {
        const auto result = job.run();
        job.post (result);
    });
}

void Updater::cancel()
{
    core->stopRequested = true;
    const juce::ScopedLock sl (core->lock);
    // Only an install's stream is cancelled. Checks and installs of one updater exclude each
    // other, so while installing is set the active stream is not a check's.
    if (core->installing && core->activeStream != nullptr)
        core->activeStream->cancel();
}

// Gives lower-case hex, or an empty string when the file can't be opened, which callers must not
// take for a match.
juce::String Updater::sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    return juce::SHA256 (in).toHexString().toLowerCase();
}
} // namespace kestrova
