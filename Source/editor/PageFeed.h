#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <map>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt
{
class PageProcessor;

/** Where events for the page go. Everything sent is dropped while the web view is hidden. */
class PageOutput
{
public:
    virtual ~PageOutput() = default;

    virtual void emit (const juce::String& name, const juce::var& payload) = 0;

    /** The same with the payload already written as one JSON value. */
    virtual void emitJson (const juce::String& name, const std::string& payloadJson) = 0;
};

/** What the page bridge needs of the window that shows the page. The plug-in window gives its
    web view; the headless page host and the tests give a window of their own. */
struct PageWindow
{
    /** The web view's own visibility flag: events for the page are sent only while it is set. */
    std::function<bool()> isShowing;

    /** The window exists, is visible and is not minimised. */
    std::function<bool()> isOnScreen;

    /** Loads the page again. Empty: the bridge asks the page itself to reload. */
    std::function<void()> reload;

    /** Hides the native web view and shows it again; false when there is none. */
    std::function<bool()> hideAndShow;

    /** Takes the native web view out of its parent and puts it back; false when there is none. */
    std::function<bool()> reattach;

    /** The window's size, and a request to change it (the window may refuse or clamp). */
    std::function<juce::Point<int>()> getSize;
    std::function<void (int width, int height)> setSize;
};

/** The page feed and its watchdog: every 33 ms the parameters that moved, the keys of the status
    object that changed, the trace points not yet sent and the newest scope pairs when they
    changed go to the page; a page that stops answering is revived step by step. Message thread
    only. */
class PageFeed
{
public:
    /** The feed's tick, the tick while the host plays, and the slower tick of a still page: one
        to which nothing has had to be sent for a second is looked at four times a second;
        anything to send brings back the 33 ms tick at once. While the host plays, the page draws
        what moves once per tick, eight times a second: a faster feed would only wake the web view
        for frames it does not draw. A still window then costs its processes next to nothing. */
    static constexpr int kTickMs = 33;
    static constexpr int kPlayingTickMs = 125;
    static constexpr int kStillTickMs = 250;
    static constexpr int kQuietTicksBeforeStill = 30;

    static constexpr std::uint32_t kQuietMs = 2500;
    static constexpr std::uint32_t kShortWaitMs = 2500;
    static constexpr std::uint32_t kLongWaitMs = 10000;

    /** A page that has not said "ready" this long after it was loaded is loaded again. */
    static constexpr std::uint32_t kLoadRetryMs = 10000;

    static constexpr int kTraceRingSize = 512;
    static constexpr int kTracePointSize = 126;
    static constexpr int kScopeRingSize = 1024;
    static constexpr int kScopePairsSent = 256;

    /** The widest window (1800 px) shows its newest 516 trace points: after this many equal
        points in a row it shows only that point, and the same point is not sent again until
        another comes. */
    static constexpr int kSamePointsSent = 520;

    PageFeed (PageProcessor&, PageWindow&, PageOutput&);

    /** One timer tick (everything after the web-view adaptation). */
    void tick (std::uint32_t now);

    /** The page said "ready": the conversation starts (again); the next tick sends every
        parameter and at most the newest 511 trace points. */
    void pageReady (std::uint32_t now);

    /** The page said "pong" (or anything else that proves it is alive). */
    void pageHeard (std::uint32_t now);

    /** The page is being loaded (first load or reload). */
    void pageLoading (std::uint32_t now);

    /** When the next tick is due, in milliseconds. */
    int nextTickMs() const noexcept
    {
        if (! ready)
            return kTickMs;

        return quietTicks >= kQuietTicksBeforeStill ? kStillTickMs : (playing ? kPlayingTickMs : kTickMs);
    }

    bool isPageReady() const noexcept { return ready; }
    int getRecoverStage() const noexcept { return recoverStage; }
    int getTraceRead() const noexcept { return traceRead; }
    int getLastScope() const noexcept { return lastScope; }
    int getReloadCount() const noexcept { return reloads; }

private:
    void watchdog (std::uint32_t now, bool& reloaded);
    void sendEverythingNext();
    void reloadPage (std::uint32_t now);
    void sendParameters();
    void sendStatus();
    void sendTrace();
    void sendScope();

    PageProcessor& processor;
    PageWindow& window;
    PageOutput& output;

    struct Sent
    {
        juce::RangedAudioParameter* parameter;
        juce::String id;
    };

    std::vector<Sent> parameters;

    bool ready = false;
    bool hidden = false;
    std::vector<float> lastSent;
    int traceRead = 0;
    int lastScope = 0;
    std::map<std::string, std::string> sentStatus; // each status key's value as the page has it
    bool statusSent = false;
    bool playing = false;      // as the newest status said
    std::string lastScopeJson; // as the page has them; empty: send the next ones
    std::array<float, kTracePointSize> lastPoint {};
    int sameSent = 0; // how many times in a row lastPoint was sent
    int emitted = 0, quietTicks = 0;
    std::uint32_t lastHeard = 0;
    std::uint32_t lastRecover = 0;
    int recoverStage = 0;
    std::uint32_t loadStarted = 0;
    int reloads = 0;
};
} // namespace vt
