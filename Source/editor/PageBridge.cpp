/*
 * Joins the page to the processor: it serves the page's text and scripts from embedded data,
 * queues what the page sends and passes named JSON payloads back. A batch enters through
 * `takeBatch`, waits in the inbox under a lock, and is handled by `deliverPending` on the message
 * thread. The other way, `emit` turns a payload into JSON and `emitJson` hands it to the server.
 * `start` comes first, then repeated calls of `tick`, which drive the feed and tell the user about
 * their files.
 */
#include "PageBridge.h"

#include "PageJson.h"
#include "PlatformWords.h"
#include "processor/PluginProcessor.h"

#include <BinaryData.h>

#include <cmath>

namespace vt
{
namespace
{
std::uint32_t now() { return juce::Time::getMillisecondCounter(); }

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: an empty one is found at every position and the
    // loop would not end.
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);

    return text;
}

bool isWordChar (char c)
{
    // ASCII only and independent of the locale; the bytes of any other UTF-8 character count as a
    // word's edge.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

std::string withPlatformWords (std::string text)
{
    // Each word is replaced throughout before the next is looked for, so a later entry also sees
    // what an earlier one put in.
    for (const auto& word : kPlatformWords)
    {
        const std::string from (word.mac), to (word.other);

        for (auto at = text.find (from); at != std::string::npos;)
        {
            const auto end = at + from.size();
            // The start and the end of the text count as edges. Were the word "cat", it would be
            // replaced in "a cat." but not in "cats".
            const bool whole = (at == 0 || ! isWordChar (text[at - 1])) && (end >= text.size() || ! isWordChar (text[end]));

            if (! whole)
            {
                // One character on, not a whole word, so a match that overlaps the rejected one is
                // still found.
                at = text.find (from, at + 1);
                continue;
            }

            text.replace (at, from.size(), to);
            at = text.find (from, at + to.size());
        }
    }

    return text;
}

//==============================================================================
const char* PageBridge::buildDate()
{
    return __DATE__;
}

std::string PageBridge::pageText (bool midiBuild)
{
    std::string page (BinaryData::index_html, (std::size_t) BinaryData::index_htmlSize);
    page = replaceAll (std::move (page), "__VT_VERSION__", VANTREL_VERSION_TEXT);
    page = replaceAll (std::move (page), "__VT_BUILD__", buildDate());
    page = replaceAll (std::move (page), "__VT_MIDI__", midiBuild ? "1" : "0");
   #if ! JUCE_MAC
    // Comes after the placeholders are filled in, so it covers their values too.
    page = withPlatformWords (std::move (page));
   #endif
    return page;
}

std::string PageBridge::updateScript()
{
    std::string script (BinaryData::kestrovaupdate_js, (std::size_t) BinaryData::kestrovaupdate_jsSize);
    script = replaceAll (std::move (script), "__KSV_SITE_HOST__", kestrova::siteHost().toStdString());
   #if JUCE_MAC
    script = replaceAll (std::move (script), "__KSV_PLATFORM__", "mac");
   #else
    script = replaceAll (std::move (script), "__KSV_PLATFORM__", "linux");
   #endif
    return script;
}

std::optional<PageResource> PageBridge::pageResource (const std::string& requested, bool midiBuild)
{
    // "/index.html?v=2" becomes "/index.html"; without a "?" `find` gives npos and `substr` keeps
    // the whole path.
    const auto path = requested.substr (0, requested.find ('?'));

    if (path == "/" || path == "/index.html")
        return PageResource { pageText (midiBuild), "text/html" };

    if (path == "/kestrova-update.js")
        return PageResource { updateScript(), "text/javascript" };

    return std::nullopt;
}

PageWindow PageBridge::headlessWindow (VantrelProcessor& processor)
{
    // The size functions hold a reference to the processor, which must outlive this window.
    // `reload` stays unset, so the bridge's constructor supplies its own.
    PageWindow w;
    w.isShowing = [] { return true; };
    w.isOnScreen = [] { return true; };
    w.getSize = [&processor] {
        const auto stored = [&] (const char* key, int fallback, int low, int high) {
            const auto value = processor.getStateProperty (key);
            const double number = value.isVoid() ? fallback : (double) value;
            // Limited as a double before the cast, because casting one that is out of int's range
            // is undefined. A stored 1e12 gives `high`, and a value that is not finite gives
            // `low`.
            return std::isfinite (number) ? (int) juce::jlimit ((double) low, (double) high, number) : low;
        };
        return juce::Point<int> (stored ("editorW", 1000, PageEvents::kMinWidth, PageEvents::kMaxWidth),
                                 stored ("editorH", 700, PageEvents::kMinHeight, PageEvents::kMaxHeight));
    };
    w.setSize = [&processor] (int width, int height) {
        processor.setStateProperty ("editorW", width);
        processor.setStateProperty ("editorH", height);
    };
    return w;
}

//==============================================================================
PageBridge::PageBridge (std::unique_ptr<PageProcessor> p, PageWindow w)
    : processor (std::move (p)),
      window (std::move (w)),
      feed (*processor, window, *this),
      events (*processor, feed, window, *this),
      prefs ([this] { return processor->userFolder(); }),
      server ({ [midi = processor->isMidiBuild()] (const std::string& path) { return pageResource (path, midi); },
                [this] { return bridgeScript(); },
                [this] (std::vector<PageEvent>&& batch, std::size_t weight) { return takeBatch (std::move (batch), weight); } }),
      ksv ({ "vantrel", "Vantrel", VANTREL_VERSION_TEXT },
           [this] (const juce::String& name, const juce::var& payload) { emit (name, payload); })
{
    // `ksv` is constructed after `events`, so the two are joined here, once both exist.
    events.onUpdateMessage = [this] (const juce::var& payload) { ksv.handle (payload); };

    // Without a web view of its own the page is asked to reload itself over its stream.
    if (! window.reload)
        window.reload = [this] { server.send ("__reload", "null"); };
}

PageBridge::~PageBridge()
{
    // The server is stopped before the cancel: its threads trigger the update through `takeBatch`,
    // and a trigger after the cancel could leave a callback pending for an object being destroyed.
    shutdown();
    cancelPendingUpdate();
}

bool PageBridge::start()
{
    if (! server.start())
        return false;

    pageLoading();
    return true;
}

void PageBridge::shutdown()
{
    // The page can send no more gesture ends once the server stops, so the host gets them here. A
    // second call finds no gesture open.
    events.endOpenGestures();
    server.stop();
}

void PageBridge::pageLoading()
{
    feed.pageLoading (now());
}

void PageBridge::tick()
{
    feed.tick (now());

    // What the user should know about their files, once a page is there to show it.
    if (feed.isPageReady())
    {
        for (const auto& sentence : processor->takeNotices())
            PageEvents::notify (*this, sentence);

        if (const auto sentence = prefs.takeNotice(); sentence.isNotEmpty())
            PageEvents::notify (*this, sentence);
    }
}

//==============================================================================
void PageBridge::emit (const juce::String& name, const juce::var& payload)
{
    emitJson (name, page::toJson (payload));
}

void PageBridge::emitJson (const juce::String& name, const std::string& payloadJson)
{
    // A window without `isShowing` counts as showing. What is dropped here is not kept for later.
    if (window.isShowing && ! window.isShowing())
        return;

    server.send (name, payloadJson);
}

bool PageBridge::takeBatch (std::vector<PageEvent>&& batch, std::size_t weight)
{
    {
        std::lock_guard<std::mutex> lock (inboxLock);

        // A batch is taken whole or not at all, and its events are moved only after this test.
        // With 8000 waiting, a batch of 200 would make 8200, over 8192, and is refused. The
        // empty-inbox case keeps a batch larger than the caps from being refused for ever.
        if (! inbox.empty()
            && (inbox.size() + batch.size() > kMaxWaitingEvents || inboxWeight + weight > kMaxWaitingWeight))
            return false;

        for (auto& event : batch)
            inbox.push_back (std::move (event));

        inboxWeight += weight;
    }

    // Triggers that come before the message loop gets round to it merge into one callback, which
    // is enough because `deliverPending` takes all that waits.
    triggerAsyncUpdate();
    return true;
}

std::size_t PageBridge::waitingEvents() const
{
    std::lock_guard<std::mutex> lock (inboxLock);
    return inbox.size();
}

void PageBridge::handleAsyncUpdate()
{
    deliverPending();
}

void PageBridge::deliverPending()
{
    std::vector<PageEvent> batch;

    {
        std::lock_guard<std::mutex> lock (inboxLock);
        // Swapped out so that the handlers run without the lock and the server's threads can go on
        // queuing. The weight is reset under the same lock, to stay in step with the inbox.
        batch.swap (inbox);
        inboxWeight = 0;
    }

    for (const auto& event : batch)
    {
        // Preferences are handled here and never reach `dispatch`. A name that `dispatch` does not
        // know is skipped without telling `onEventHandled`.
        if (event.name == "__prefs")
        {
            if (const auto sentence = prefs.apply (event.payload); sentence.isNotEmpty())
                PageEvents::notify (*this, sentence);
        }
        else if (! events.dispatch (event.name, event.payload, now()))
            continue;

        if (onEventHandled)
            onEventHandled (event.name, event.payload);
    }
}

std::string PageBridge::bridgeScript() const
{
    auto boot = std::make_unique<juce::DynamicObject>();
    // Read anew for each script, so a reloaded page starts with the current preferences. They
    // stand ahead of the bridge's code, which can use them as soon as it runs.
    boot->setProperty ("prefs", prefs.read());

    std::string script = "window.__VT_BOOT__=";
    script += page::toJson (juce::var (boot.release()));
    script += ";\n";
    script.append (BinaryData::bridge_js, (std::size_t) BinaryData::bridge_jsSize);
    return script;
}
} // namespace vt
