#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

namespace vt
{
/** The page's preferences (its local-storage keys starting "vt-" or "vt."), kept in the user
    folder. The web view keeps local storage per origin, and the page's origin names a port
    that changes with every window, so the bridge mirrors those keys here and puts them back
    into local storage before the page's own script runs. Any thread; writes are serialised
    within the process and across processes. */
class PagePrefs
{
public:
    static constexpr const char* kFileName = "page-prefs.json";
    static constexpr int kMaxKeyLength = 128;
    static constexpr int kMaxValueLength = 256 * 1024;
    static constexpr int kMaxKeys = 256;

    /** Most the kept preferences may take together, as the file writes them: the page's own
        take a few hundred bytes, and every page load carries them all. */
    static constexpr std::size_t kMaxTotalBytes = 2u << 20;

    explicit PagePrefs (std::function<juce::File()> folder);

    static bool isPrefKey (const juce::String& key);

    /** Every kept preference: an object of key to text. */
    juce::var read() const;

    /** Applies a change from the page: {"set": {key: text, ...}, "remove": [key, ...]}.
        Keys that are no preference keys and values over the limits are ignored; a value that
        would take the preferences past kMaxTotalBytes is refused. A file that could not be read
        whole (or held more than the limits) is moved aside before the first change is written,
        never overwritten. A sentence for the user when something was refused or could not be
        saved, else an empty text. */
    juce::String apply (const juce::var& change) const;

    /** A sentence for the user about a file that read() could not take (once); empty when none. */
    juce::String takeNotice() const;

private:
    juce::File file() const;

    std::function<juce::File()> folder;
    mutable juce::String notice; // under the preferences' lock
};
} // namespace vt
