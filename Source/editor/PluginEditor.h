#pragma once

#include "editor/PageBridge.h"

#if ! JUCE_MAC
 #include "editor/HelperWebView.h"
#endif

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class VantrelProcessor;

/** The plug-in window. It draws nothing itself: a web view fills it and shows the embedded
    page, which the window's page bridge serves from a loopback server and talks to by events.
    On macOS the web view is the framework's; on Linux it runs in the web-view helper, a process
    of its own, so the host never loads GTK or WebKit. */
class VantrelEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit VantrelEditor (VantrelProcessor&);
    ~VantrelEditor() override;

    void resized() override;

    /** The bridge that serves the page to this window (tests use it to follow the page). */
    vt::PageBridge& getBridge() noexcept { return bridge; }

   #if ! JUCE_MAC
    /** The helper's view that shows the page (tests follow its process and its fallback). */
    vt::HelperWebView& getHelperView() noexcept;
   #endif

    static constexpr int kMinWidth = vt::PageEvents::kMinWidth, kMaxWidth = vt::PageEvents::kMaxWidth;
    static constexpr int kMinHeight = vt::PageEvents::kMinHeight, kMaxHeight = vt::PageEvents::kMaxHeight;

    /** The window's tick, and its tick while the host keeps the window hidden. */
    static constexpr int kTickMs = 33, kHiddenTickMs = 250;

private:
    class WebView;

    void timerCallback() override;

    vt::PageWindow makePageWindow();
    juce::Component* findWebView() const;
    bool windowOnScreen() const;
    void adaptWebView();

    VantrelProcessor& processor;
    vt::PageBridge bridge;
    std::unique_ptr<WebView> webComponent;
    bool webViewPatched = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelEditor)
};
