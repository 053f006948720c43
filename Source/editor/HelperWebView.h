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
    /** The fallback's line, naming what is missing. */
    static constexpr const char* kNoHelperText =
        "This window cannot show its page: its helper program, vantrel-webview, is missing.";
    static constexpr const char* kHelperCannotRunText =
        "This window cannot show its page: its helper program, vantrel-webview, cannot be run.";
    static constexpr const char* kNoWebKitText =
        "This window cannot show its page: WebKit2GTK 4.0 (libwebkit2gtk-4.0-37) is not installed.";
    static constexpr const char* kNoViewText = "This window cannot show its page: the web view did not start.";
    static constexpr const char* kOpenText = "Open in browser";

    /** How long the host may keep the window hidden before the helper ends; a new one shows the
        page when the window shows again. */
    static constexpr juce::uint32 kEndHiddenAfterMs = 10000;
    void setEndHiddenAfter (juce::uint32 ms) noexcept { endHiddenAfterMs = ms; } // for tests

    /** A helper that keeps ending soon after it starts is replaced no oftener than this. */
    static constexpr juce::uint32 kRestartSpacingMs = 5000;

    explicit HelperWebView (juce::String pageUrl, juce::File helper = WebViewProcess::helperBesideThisBinary());
    ~HelperWebView() override;

    /** Follows the helper and the window: hides the page while the host hides the window (and
        ends the helper once it has been hidden a while), starts a new helper at once when the
        one showing the page has ended (it crashed or was killed) and the page can be seen, and
        gives the page the keyboard focus when the window becomes active. The window's timer
        calls it. */
    void tick();

    /** Loads the page again, starting the helper anew when it has ended; false when there is
        no web view (the fallback shows). */
    bool reload();

    /** Hides the helper's view and shows it again; false when no helper runs. */
    bool hideAndShow();

    /** Takes the helper's view out of its embedding and puts it back; false when no helper runs. */
    bool reattach();

    /** Whether the host has hidden the helper's view: hosts hide a plug-in window by unmapping a
        window of their own around it (Ardour does so when the window is closed), which the
        framework is never told. The helper hides its view then, and WebKit stops drawing the
        page. Never while the fallback shows (the page may be open in a browser). Follows `tick`. */
    bool isPageHidden() const noexcept { return ! fallback && ! onDisplay; }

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
    void dropEmbedding();
    bool windowViewable() const;
    void followDisplay();
    juce::String noticeText() const;

    const juce::String url;
    const juce::File helperFile;
    std::unique_ptr<juce::XEmbedComponent> embed;
    WebViewProcess process;
    BrowserHandOff browser;
    juce::Label notice;
    juce::TextButton openButton { kOpenText };
    bool fallback = false;
    bool focusGiven = false;
    bool onDisplay = true;
    bool helperHidden = false; // what the helper was last told
    juce::uint32 hiddenSince = 0;
    juce::uint32 startedAt = 0;
    juce::uint32 endHiddenAfterMs = kEndHiddenAfterMs;
    bool endedWhileHidden = false;

    JUCE_DECLARE_NON_COPYABLE (HelperWebView)
};
} // namespace vt
