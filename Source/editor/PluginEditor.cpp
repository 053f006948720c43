#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
/** A stored window size: its integer value, 0 when it is not a number. */
int storedSize (const juce::var& value, int fallback)
{
    if (value.isVoid())
        return fallback;

    const double number = value;

    if (! std::isfinite (number))
        return 0;

    return (int) juce::jlimit (-1.0e6, 1.0e6, number);
}
} // namespace

//==============================================================================
#if JUCE_MAC
/** The web view. It stays on the page's own server: the page cannot be navigated to another
    site, nor open windows. */
class VantrelEditor::WebView : public juce::WebBrowserComponent
{
public:
    explicit WebView (juce::String home)
        : juce::WebBrowserComponent (Options{}.withKeepPageLoadedWhenBrowserIsHidden()),
          homeUrl (std::move (home))
    {
    }

    bool pageAboutToLoad (const juce::String& url) override
    {
        return url.startsWith (homeUrl) || url == "about:blank";
    }

    void newWindowAttemptingToLoad (const juce::String&) override {}

    const juce::String homeUrl;
};
#else
/** The helper's web view; the helper keeps the page on its own server itself. */
class VantrelEditor::WebView : public vt::HelperWebView
{
public:
    using HelperWebView::HelperWebView;
};

vt::HelperWebView& VantrelEditor::getHelperView() noexcept
{
    return *webComponent;
}
#endif

//==============================================================================
VantrelEditor::VantrelEditor (VantrelProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      bridge (vt::makeProcessorLink (p), makePageWindow())
{
    // For window tests: every page event the window handles, one name a line.
    if (const auto log = juce::SystemStats::getEnvironmentVariable ("VANTREL_PAGE_LOG", {}); log.isNotEmpty())
        bridge.onEventHandled = [file = juce::File (log)] (const juce::String& name, const juce::var&) {
            file.appendText (name + "\n", false, false, "\n");
        };

    bridge.start();

    webComponent = std::make_unique<WebView> (bridge.getPageUrl());
    addAndMakeVisible (*webComponent);
   #if JUCE_MAC
    webComponent->goToURL (bridge.getPageUrl());
   #endif

    const int width = storedSize (processor.getStateProperty ("editorW"), 1000);
    const int height = storedSize (processor.getStateProperty ("editorH"), 700);

    setResizable (true, false);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    setSize (juce::jlimit (kMinWidth, kMaxWidth, width), juce::jlimit (kMinHeight, kMaxHeight, height));

    startTimer (kTickMs);
}

VantrelEditor::~VantrelEditor()
{
    stopTimer();
    webComponent.reset();
    bridge.getProcessor().cancelLearning();
    bridge.shutdown();
}

vt::PageWindow VantrelEditor::makePageWindow()
{
    vt::PageWindow w;
#if JUCE_MAC
    w.isShowing = [this] { return webComponent != nullptr && webComponent->isVisible(); };
    w.isOnScreen = [this] { return windowOnScreen(); };
#else
    // A page the host has hidden (by unmapping its own window around this one) gets nothing.
    w.isShowing = [this] {
        return webComponent != nullptr && webComponent->isVisible() && ! webComponent->isPageHidden();
    };
    w.isOnScreen = [this] { return windowOnScreen() && webComponent != nullptr && ! webComponent->isPageHidden(); };
#endif
#if JUCE_MAC
    w.reload = [this] {
        if (webComponent != nullptr)
            webComponent->goToURL (bridge.getPageUrl());
    };
    w.hideAndShow = [this] {
        auto* view = findWebView();

        if (view == nullptr)
            return false;

        view->setVisible (false);
        view->setVisible (true);
        return true;
    };
    w.reattach = [this] {
        auto* view = findWebView();

        if (view == nullptr)
            return false;

        // Out of its parent and back at the same place among its siblings.
        auto* parent = view->getParentComponent();
        const int index = parent->getIndexOfChildComponent (view);
        parent->removeChildComponent (view);
        parent->addChildComponent (view, index);
        view->setVisible (true);
        return true;
    };
   #else
    w.reload = [this] {
        // Without a web view the page may still be open in a browser: ask it to reload itself.
        if (webComponent == nullptr || ! webComponent->reload())
            bridge.getServer().send ("__reload", "null");
    };
    w.hideAndShow = [this] { return webComponent != nullptr && webComponent->hideAndShow(); };
    w.reattach = [this] { return webComponent != nullptr && webComponent->reattach(); };
   #endif
    w.getSize = [this] { return juce::Point<int> (getWidth(), getHeight()); };
    w.setSize = [this] (int width, int height) { setSize (width, height); };
    return w;
}

juce::Component* VantrelEditor::findWebView() const
{
   #if JUCE_MAC
    // The framework's web component is the web view.
    return webComponent.get();
   #else
    return nullptr;
   #endif
}

bool VantrelEditor::windowOnScreen() const
{
    auto* peer = getPeer();
    return peer != nullptr && isShowing() && ! peer->isMinimised();
}

void VantrelEditor::adaptWebView()
{
    auto* view = findWebView();

    if (view == nullptr)
        return;

    webViewPatched = true;

    // Keys typed into an active window go to the page at once, without a first click to
    // give it focus.
    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
        view->grabKeyboardFocus();
}

//==============================================================================
void VantrelEditor::resized()
{
    if (webComponent != nullptr)
        webComponent->setBounds (getLocalBounds());

    processor.setStateProperty ("editorW", getWidth());
    processor.setStateProperty ("editorH", getHeight());
}

void VantrelEditor::timerCallback()
{
   #if ! JUCE_MAC
    // The helper's view follows its process and gives the page the focus when the window is active.
    if (webComponent != nullptr)
        webComponent->tick();
   #endif

    if (! webViewPatched && windowOnScreen())
        adaptWebView();

    bridge.tick();

#if ! JUCE_MAC
    // While the host keeps the window hidden the page gets nothing, and a slow tick sees soon
    // enough that it shows again: the window then costs the host next to nothing.
    if (webComponent != nullptr)
        if (const int interval = webComponent->isPageHidden() ? kHiddenTickMs : kTickMs; interval != getTimerInterval())
            startTimer (interval);
#endif
}
