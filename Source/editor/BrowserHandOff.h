#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vt
{
/** Opens the page in the user's default browser without its address on any command line: the
    page's token is in the address, and every user of the machine can read every command line.
    The browser is handed a small page of the user's alone (0600, in a 0700 folder of its own,
    under XDG_RUNTIME_DIR when there is one) that sends it on to the page. The folder goes when
    this object does, or with the next hand-off. Message thread only. */
class BrowserHandOff
{
public:
    /** Opens a file:// address in the default browser; false when it could not be started. */
    using Launcher = std::function<bool (const juce::String& fileUrl)>;

    BrowserHandOff();
    explicit BrowserHandOff (Launcher);
    ~BrowserHandOff();

    /** Writes the hand-off page for the address and has the browser open it; false when either
        failed (nothing is left behind then). */
    bool open (const juce::String& pageUrl);

    /** The hand-off page now on disk; none before the first open or after a failed one. */
    juce::File getFile() const { return page; }

private:
    void remove();

    Launcher launch;
    juce::File folder, page;

    JUCE_DECLARE_NON_COPYABLE (BrowserHandOff)
};
} // namespace vt
