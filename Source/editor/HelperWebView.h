#pragma once

#include "BrowserHandOff.h"
#include "WebViewProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace vt
{
/** The page in the plug-in window on Linux: the web-view helper's view embedded by XEmbed into
    a native window inside this component, or, when the helper cannot start, one line that says
    so and a button that opens the same page in the user's default browser. The host's process
    stays free of GTK and WebKit. Message thread only. */
class HelperWebView : public juce::Component
{
public:
    static constexpr const char* kNoViewText = "This window cannot show its page: the web view (WebKit2GTK) did not start.";
    static constexpr const char* kOpenText = "Open in browser";

    explicit HelperWebView (juce::String pageUrl, juce::File helper = WebViewProcess::helperBesideThisBinary());
    ~HelperWebView() override;

    /** Follows the helper, and gives the page the keyboard focus when the window becomes active
        (the window's timer calls it). */
    void tick();

    /** Loads the page again, starting the helper anew when it has ended; false when there is
        no web view (the fallback shows). */
    bool reload();

    /** Hides the helper's view and shows it again; false when no helper runs. */
    bool hideAndShow();

    /** Takes the helper's view out of its embedding and puts it back; false when no helper runs. */
    bool reattach();

    bool showsFallback() const noexcept { return fallback; }
    WebViewProcess& getProcess() noexcept { return process; }
    juce::TextButton& getOpenButton() noexcept { return openButton; }
    BrowserHandOff& getBrowserHandOff() noexcept { return browser; }
    juce::Label& getNotice() noexcept { return notice; }

    /** The embedding that holds the helper's window; none while the fallback shows. */
    juce::XEmbedComponent* getEmbedding() noexcept { return embed.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    bool startHelper();
    void showFallback();

    const juce::String url;
    const juce::File helperFile;
    std::unique_ptr<juce::XEmbedComponent> embed;
    WebViewProcess process;
    BrowserHandOff browser;
    juce::Label notice;
    juce::TextButton openButton { kOpenText };
    bool fallback = false;
    bool focusGiven = false;

    JUCE_DECLARE_NON_COPYABLE (HelperWebView)
};
} // namespace vt
