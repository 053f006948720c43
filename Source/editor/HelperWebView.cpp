#if defined(__linux__)

// The framework's own X11 connection and symbols, to ask the server whether the window can be seen.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HelperWebView.h"

namespace vt
{
namespace
{
int ignoreXError (::Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

HelperWebView::HelperWebView (juce::String pageUrl, juce::File helper)
    : url (std::move (pageUrl)), helperFile (std::move (helper))
{
    setOpaque (true);

    notice.setJustificationType (juce::Justification::centred);
    notice.setColour (juce::Label::textColourId, juce::Colours::white);
    openButton.onClick = [this] { browser.open (url); };
    addChildComponent (notice);
    addChildComponent (openButton);

    if (! startHelper())
        showFallback();
}

HelperWebView::~HelperWebView()
{
    // The embedding goes first so the helper's window is handed back before the helper ends.
    dropEmbedding();
    process.stop();
}

/** Runs `work` on the framework's X connection with its X errors caught. A plug-in's X errors go
    to the host's handler, and GTK's (Ardour's, jalv's) ends the process. */
template <typename Work>
static void withXErrorsCaught (Work&& work)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto& x = *juce::X11Symbols::getInstance();

    if (display == nullptr)
    {
        work();
        return;
    }

    juce::XWindowSystemUtilities::ScopedXLock lock;
    x.xSync (display, False);
    const auto hostHandler = x.xSetErrorHandler (ignoreXError);
    work();
    x.xSync (display, False);
    x.xSetErrorHandler (hostHandler);
}

void HelperWebView::dropEmbedding()
{
    // The framework's embedding unmaps and hands back the helper's window as it goes, which fails
    // when the helper has died with its window.
    if (embed != nullptr)
        withXErrorsCaught ([this] { embed.reset(); });
}

bool HelperWebView::startHelper()
{
    dropEmbedding();

    // Sized before it shows: an embedding shown in a window on screen makes its X window at
    // once, and one of no size is an X error.
    withXErrorsCaught ([this] {
        embed = std::make_unique<juce::XEmbedComponent> (true, false);
        embed->setBounds (getLocalBounds());
        addAndMakeVisible (*embed);
        embed->getHostWindowID();
    });

    focusGiven = false;
    helperHidden = false;
    startedAt = juce::Time::getMillisecondCounter();

    return process.start (helperFile, url, embed->getHostWindowID());
}

juce::String HelperWebView::noticeText() const
{
    switch (process.getFailure())
    {
        case WebViewProcess::Failure::noHelper: return kNoHelperText;
        case WebViewProcess::Failure::cannotRun: return kHelperCannotRunText;
        case WebViewProcess::Failure::noWebKit: return kNoWebKitText;
        case WebViewProcess::Failure::none:
        case WebViewProcess::Failure::other: break;
    }
    return kNoViewText;
}

void HelperWebView::showFallback()
{
    fallback = true;
    notice.setText (noticeText(), juce::dontSendNotification);
    dropEmbedding();
    notice.setVisible (true);
    openButton.setVisible (true);
    resized();
    repaint();
}

bool HelperWebView::windowViewable() const
{
    auto* peer = getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (peer == nullptr || display == nullptr)
        return false;

    // Viewable only while it and every window around it are mapped.
    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (
               display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes)
        != 0
        && attributes.map_state == IsViewable;
}

void HelperWebView::followDisplay()
{
    const auto now = juce::Time::getMillisecondCounter();
    onDisplay = isShowing() && windowViewable();

    if (onDisplay)
        hiddenSince = 0;
    else if (hiddenSince == 0)
        hiddenSince = now != 0 ? now : 1;

    if (! process.isAlive())
        return;

    if (! onDisplay && now - hiddenSince >= endHiddenAfterMs)
    {
        dropEmbedding();
        process.stop();
        endedWhileHidden = true;
        return;
    }

    if (helperHidden == onDisplay && process.send (onDisplay ? "show" : "hide"))
        helperHidden = ! onDisplay;
}

void HelperWebView::tick()
{
    if (fallback)
        return;

    process.poll();

    if (process.getState() == WebViewProcess::State::failed)
    {
        DBG ("vantrel: " << process.getError());
        showFallback();
        return;
    }

    followDisplay();

    // A helper that ended, because it crashed or was killed or because the window stayed hidden,
    // is replaced as soon as the page can be seen: the page would stand still until the
    // watchdog's reload otherwise.
    const bool crashed = process.getState() == WebViewProcess::State::ended
        && juce::Time::getMillisecondCounter() - startedAt >= kRestartSpacingMs;
    const bool replace = crashed || (endedWhileHidden && process.getState() == WebViewProcess::State::idle);

    if (onDisplay && replace)
    {
        endedWhileHidden = false;

        if (! startHelper())
        {
            showFallback();
            return;
        }
    }

    auto* peer = getPeer();
    const bool active = peer != nullptr && peer->isFocused() && isShowing();

    if (! active)
    {
        focusGiven = false;
        return;
    }

    if (! focusGiven && process.getState() == WebViewProcess::State::running && embed != nullptr)
    {
        embed->grabKeyboardFocus();
        process.send ("focus");
        focusGiven = true;
    }
}

bool HelperWebView::reload()
{
    if (fallback)
        return false;

    if (process.isAlive())
        return process.send ("load " + url);

    // The helper is gone (it crashed or was killed): a new one loads the page afresh.
    if (startHelper())
        return true;

    showFallback();
    return false;
}

bool HelperWebView::hideAndShow()
{
    return process.getState() == WebViewProcess::State::running && process.send ("hide-show");
}

bool HelperWebView::reattach()
{
    return process.getState() == WebViewProcess::State::running && process.send ("reattach");
}

void HelperWebView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171b));
}

void HelperWebView::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());

    auto area = getLocalBounds().withSizeKeepingCentre (juce::jmin (getWidth() - 20, 640), 72);
    notice.setBounds (area.removeFromTop (32));
    openButton.setBounds (area.removeFromBottom (32).withSizeKeepingCentre (160, 32));
}
} // namespace vt

#endif
