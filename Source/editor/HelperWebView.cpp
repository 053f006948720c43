#if defined(__linux__)

#include "HelperWebView.h"

namespace vt
{
HelperWebView::HelperWebView (juce::String pageUrl, juce::File helper)
    : url (std::move (pageUrl)), helperFile (std::move (helper))
{
    setOpaque (true);

    notice.setText (kNoViewText, juce::dontSendNotification);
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
    embed.reset();
    process.stop();
}

bool HelperWebView::startHelper()
{
    embed.reset();
    embed = std::make_unique<juce::XEmbedComponent> (true, false);
    addAndMakeVisible (*embed);
    embed->setBounds (getLocalBounds());
    focusGiven = false;

    return process.start (helperFile, url, embed->getHostWindowID());
}

void HelperWebView::showFallback()
{
    fallback = true;
    embed.reset();
    notice.setVisible (true);
    openButton.setVisible (true);
    resized();
    repaint();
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
