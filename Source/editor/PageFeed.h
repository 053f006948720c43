#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

/** The page feed and its watchdog: every 33 ms the parameters that moved, the status object,
    the trace points not yet sent and the newest scope pairs go to the page; a page that stops
    answering is revived step by step. Message thread only. */
class PageFeed
{
public:
    static constexpr std::uint32_t kQuietMs = 2500;
    static constexpr std::uint32_t kShortWaitMs = 2500;
    static constexpr std::uint32_t kLongWaitMs = 10000;

    /** A page that has not said "ready" this long after it was loaded is loaded again. */
    static constexpr std::uint32_t kLoadRetryMs = 10000;

    static constexpr int kTraceRingSize = 512;
    static constexpr int kTracePointSize = 126;
    static constexpr int kScopeRingSize = 1024;
    static constexpr int kScopePairsSent = 256;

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
    std::uint32_t lastHeard = 0;
    std::uint32_t lastRecover = 0;
    int recoverStage = 0;
    std::uint32_t loadStarted = 0;
    int reloads = 0;
};
} // namespace vt
