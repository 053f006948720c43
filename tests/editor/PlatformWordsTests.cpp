/*
 * Pins down the wording that withPlatformWords produces, first on fixed sentences with their exact
 * expected text, then by feeding it each replacement from its own table, so a new table entry is
 * covered by the second test without an edit here.
 */
#include "editor/PlatformWords.h"

#include <gtest/gtest.h>

using vt::withPlatformWords;

TEST (PlatformWords, ReplacesWholeWordsOnlyAndLongerPhrasesFirst)
{
    // Each pair is input, then exact output. Order matters in the Bounce row: were Logic replaced
    // first, the text would read "Bounce in Place in your host" and the longer phrase could no
    // longer match.
    const std::pair<const char*, const char*> cases[] = {
        { "Option-click: solo only this one", "Alt-click: solo only this one" },
        { "Shortcut Cmd-F.", "Shortcut Ctrl-F." },
        { "Saved on this Mac for every Vantrel.", "Saved on this computer for every Vantrel." },
        { "Live: Logic is playing", "Live: your host is playing" },
        { "Print it with Bounce in Place in Logic; unlock", "Print it with your host’s bounce; unlock" },
        { "use Logic’s Learn: Cmd-L, move a control, move your knob.",
          "use your host’s MIDI learn on a control, then move your knob." },
        // Not whole words: code and longer words stay as they are.
        { "new Optional(); CmdLine; Macro; LogicPro; options; isMac", "new Optional(); CmdLine; Macro; LogicPro; options; isMac" },
        { "Cmd", "Ctrl" },
        { "", "" },
    };

    for (const auto& [in, want] : cases)
        EXPECT_EQ (withPlatformWords (in), want) << in;
}

TEST (PlatformWords, NoMacOsWordIsLeftInTheWordsThatReplaceThem)
{
    // Replacing twice changes nothing: no replacement brings a macOS word back in.
    for (const auto& w : vt::kPlatformWords)
        EXPECT_EQ (withPlatformWords (w.other), w.other) << w.other;
}
