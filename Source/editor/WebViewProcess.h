#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace vt
{
/** The web-view helper program (`vantrel-webview`) that shows the page on Linux, in a process
    of its own so that the host's process never loads GTK 3 or WebKit. The window starts it with
    the X11 window to embed into, and talks to it over a stream socket: commands go one a line,
    and the helper says "started" once its view is up (and "hidden" or "shown" after each
    "hide" and "show"). The helper ends itself when the socket reaches its end or this process
    dies; `stop` makes sure of it. The page's address (with its token) is the channel's first
    line, never an argument.
    Message thread only. */
class WebViewProcess
{
public:
    enum class State
    {
        idle,     ///< never started, or stopped
        starting, ///< running, not yet "started"
        running,  ///< "started" heard
        failed,   ///< could not start, or ended before "started"
        ended     ///< ended after "started"
    };

    /** Why a helper could not start (state `failed`). */
    enum class Failure
    {
        none,
        noHelper,  ///< no helper program where it was looked for
        cannotRun, ///< it is there but cannot be run
        noWebKit,  ///< the system cannot load it: its libraries (WebKit2GTK, GTK 3) are missing
        other      ///< it ran and ended, or did not say "started" in time
    };

    /** How long a helper may take to say "started" before it counts as failed. */
    static constexpr int kStartTimeoutMs = 10000;

    /** How long `stop` waits for the helper to leave by itself before it kills it. */
    static constexpr int kQuitWaitMs = 300;

    WebViewProcess() = default;
    ~WebViewProcess();

    /** The helper in the folder of the binary this code is linked into: the plug-in's shared
        library in a bundle, or the Standalone's executable. */
    static juce::File helperBesideThisBinary();

    /** Starts the helper (stopping one that runs). False, with `getError`, when it cannot be
        started at all. */
    bool start (const juce::File& helper, const juce::String& url, unsigned long socketWindow);

    /** Reads what the helper said and notices its end; call it from the window's timer. */
    void poll();

    /** Sends one command line; false when no helper is listening. */
    bool send (const juce::String& command);

    /** Asks a running helper to quit, closes the channel, and kills it when it is still there
        after `kQuitWaitMs` (one still starting at once). The helper is reaped before this
        returns. */
    void stop();

    State getState() const noexcept { return state; }

    /** Whether the helper's view is shown, as the helper last said after a "hide" or "show". */
    bool isViewShown() const noexcept { return viewShown; }
    bool isAlive() const noexcept { return state == State::starting || state == State::running; }
    pid_t getPid() const noexcept { return pid; }
    juce::String getError() const { return error; }
    Failure getFailure() const noexcept { return failure; }

private:
    void ended (bool beforeStart, const juce::String& why, Failure reason = Failure::other);
    void closeChannel();
    bool reap (bool block);

    pid_t pid = -1;
    int channel = -1;
    State state = State::idle;
    juce::String error;
    Failure failure = Failure::none;
    int exitStatus = -1; ///< as waitpid gave it when this process reaped the helper, else -1
    std::string incoming;
    bool viewShown = true;
    juce::uint32 startedAt = 0;

    JUCE_DECLARE_NON_COPYABLE (WebViewProcess)
};
} // namespace vt
