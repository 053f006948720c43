#pragma once

#include "PageEvents.h"
#include "PageFeed.h"
#include "PagePrefs.h"
#include "PageProcessor.h"
#include "PageServer.h"
#include "update/KestrovaUpdate.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vt
{
/** The whole bridge between the page and the processor, with or without a window: the page
    server, the handlers of the page's events, the page feed with its watchdog, and the page's
    preferences. The plug-in window owns one and shows its page; the headless page host and the
    tests own one without a window.

    Events from the page arrive on the server's threads and are handled on the message thread
    in the order the page sent them. Events for the page are dropped while the window says its
    web view is hidden. */
class PageBridge : public PageOutput,
                   private juce::AsyncUpdater
{
public:
    PageBridge (std::unique_ptr<PageProcessor>, PageWindow);
    ~PageBridge() override;

    /** Starts the page server; false when it could not listen. */
    bool start();

    /** Ends the page's open gestures and stops the server (the destructor does the same). */
    void shutdown();

    /** The address the web view loads. */
    juce::String getPageUrl() const { return server.getPageUrl(); }

    /** The window starts loading the page. */
    void pageLoading();

    /** One tick of the page feed and the watchdog; the next is due after nextTickMs(). */
    void tick();
    int nextTickMs() const noexcept { return feed.nextTickMs(); }

    /** Handles every event that has arrived from the page (the message loop does this too). */
    void deliverPending();

    /** Events from the page waiting for the message thread, and an estimate of the memory they
        hold, are capped: while the message thread is held up (a busy or blocked host), a batch
        beyond the caps is refused and the page sends it again later. A batch that comes while
        nothing waits is always taken. */
    static constexpr std::size_t kMaxWaitingEvents = 8192;
    static constexpr std::size_t kMaxWaitingWeight = 32u << 20;

    /** Events waiting for the message thread (diagnostics, tests). */
    std::size_t waitingEvents() const;

    // PageOutput
    void emit (const juce::String& name, const juce::var& payload) override;
    void emitJson (const juce::String& name, const std::string& payloadJson) override;

    PageProcessor& getProcessor() noexcept { return *processor; }
    PageFeed& getFeed() noexcept { return feed; }
    PageEvents& getEvents() noexcept { return events; }
    PageServer& getServer() noexcept { return server; }
    kestrova::WebUpdateBridge& getUpdates() noexcept { return ksv; }

    /** Told the name of every page event after it has been handled (diagnostics, tests). */
    std::function<void (const juce::String& name, const juce::var& payload)> onEventHandled;

    /** A window for a bridge without a web view (the headless page host, tests): always
        showing and on screen, its size kept in the state properties "editorW" and "editorH"
        as the plug-in window keeps its own. */
    static PageWindow headlessWindow (VantrelProcessor& processor);

    /** The embedded resource table: "/" and "/index.html" give the page with its placeholders
        replaced, "/kestrova-update.js" the update script; a query is ignored; anything else
        gives nothing. */
    static std::optional<PageResource> pageResource (const std::string& path, bool midiBuild);

    /** The update script with the site host and the platform filled in. */
    static std::string updateScript();

    /** The page with its placeholders replaced. */
    static std::string pageText (bool midiBuild);

    /** The build date as the compiler gives it ("Mmm dd yyyy"). */
    static const char* buildDate();

private:
    void handleAsyncUpdate() override;
    std::string bridgeScript() const;

    std::unique_ptr<PageProcessor> processor;
    PageWindow window;
    PageFeed feed;
    PageEvents events;
    PagePrefs prefs;
    PageServer server;

    // Last, so it goes first: the updater stops its network work before the rest closes.
    kestrova::WebUpdateBridge ksv;

    bool takeBatch (std::vector<PageEvent>&&, std::size_t weight);

    mutable std::mutex inboxLock;
    std::vector<PageEvent> inbox;
    std::size_t inboxWeight = 0;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
} // namespace vt
