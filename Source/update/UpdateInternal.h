#pragma once

// What the update service's files share but its users do not see.

#include "update/KestrovaUpdate.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova
{
struct Updater::Core
{
    explicit Core (PluginInfo i) : info (std::move (i)) {}

    PluginInfo info;
    std::atomic<bool> alive { true };
    std::atomic<bool> stopRequested { false };

    juce::CriticalSection lock; // guards the fields below
    UpdateInfo last;
    bool checking = false;
    bool installing = false;
    bool answerPending = false;
    bool installAfterCheck = false; // "Update now" arrived while a check ran
    juce::WebInputStream* activeStream = nullptr;

    /** How the last feed request of the default fetch went, for the words of a failed check. */
    struct Fetched
    {
        bool reached = false; // an HTTP answer came
        int status = 0;       // its status
        bool late = false;    // the deadline passed before the feed was read whole
    } fetched;
    int feedDeadlineMs = 10000; // copied from the updater for each check

    /** Forgets the active stream if it is still s. */
    void clearActive (const juce::InputStream* s)
    {
        const juce::ScopedLock sl (lock);
        if (activeStream == s)
            activeStream = nullptr;
    }

    bool stopped() const noexcept { return stopRequested.load() || ! alive.load(); }
};

/** Environment variable of a test hook: empty unless the hooks are on. */
juce::String testHook (const char* name);

/** Opens a stream for the feed or the package. "file" URLs open the local file. Web URLs are
    fetched with redirects followed by hand, at most three, each hop checked against the site
    rule; the stream is recorded as the core's active stream so another thread can cancel it.
    Only status 200 is accepted for web URLs. */
std::unique_ptr<juce::InputStream> openStream (Updater::Core& core, const juce::String& url, int timeoutMs,
                                               const juce::String& extraHeaders, int& status);

/** Reads at most maxBytes of a stream as UTF-8 text, never more. */
juce::String readBounded (juce::InputStream&, int maxBytes);

/** While one lives, a request of the core's has at most `ms` to finish: after that every stream
    the core opens is cancelled (within a tenth of a second), so a site that trickles, or hops
    from redirect to redirect, cannot hold the check for longer. */
class StreamDeadline
{
public:
    StreamDeadline (std::shared_ptr<Updater::Core>, int ms);
    ~StreamDeadline();
    bool passed() const noexcept { return late.load(); }

private:
    std::shared_ptr<Updater::Core> core;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> late { false };
    std::thread watcher;

    JUCE_DECLARE_NON_COPYABLE (StreamDeadline)
};



/** The pool of two threads shared by the updaters of one build (nullptr while shutting down). */
juce::ThreadPool* sharedPool();

/** Posts an event for the updater to the message thread; dropped when the updater has gone.
    `after` runs on the message thread after the event, while the updater is alive. */
void deliver (Updater* owner, std::shared_ptr<Updater::Core> core, juce::var event,
              std::function<void (Updater&)> after = {});

/** An exclusive lock across processes: a lock file of the user's own (in the runtime folder, or
    the cache folder when there is none), locked with flock. Unlike a lock in a folder that all
    users share, it cannot be held or blocked by another user, and it says when it cannot lock. */
class FileLock
{
public:
    explicit FileLock (const juce::String& name);
    ~FileLock();

    /** Tries for at most timeoutMs; false when the lock is busy or its file cannot be opened. */
    bool tryEnter (int timeoutMs);
    void exit();
    bool usable() const noexcept { return fd >= 0; }

    static juce::File folder();

private:
    int fd = -1;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};

/** The install job of one "Update now". */
struct InstallJob
{
    std::shared_ptr<Updater::Core> core;
    Updater* owner = nullptr;
    UpdateInfo info;
    juce::File downloadDir;
    std::function<bool (const juce::File&, juce::String&)> checkSignature;
    std::function<bool (const juce::File&)> openInstaller;

    /** name-latest and the package's own file type (".pkg", ".tar.gz", ...) from its address. */
    static juce::String packageName (const PluginInfo&, const juce::String& latest, const juce::String& url);
    static juce::String lockName (const juce::String& packageName);

    /** Runs the whole job and returns its final event (void when none is to be sent). */
    juce::var run();
    void post (const juce::var& event);
    juce::var stoppedEvent() const;
};

/** The largest package the job downloads. */
constexpr int64_t kMaxPackageBytes = 419430400;
} // namespace kestrova
