#pragma once

#include <string>

namespace vt
{
/** The page's words that belong to one platform. The page is written with macOS's words (its
    keys, its hosts' names, "this Mac"); served on another platform, each phrase of this table is
    replaced by that platform's word, longer phrases first. A phrase is matched only as a whole
    word (no letter or digit beside it), so code and longer words are never touched. */
struct PlatformWord
{
    const char* mac;
    const char* other;
};

inline constexpr PlatformWord kPlatformWords[] = {
    // The host's own learn function: Linux hosts have no one shortcut for it.
    { "press Cmd-L, move this control, move your knob, press Cmd-L again",
      "use your host’s MIDI learn on this control, then move your knob" },
    { "Logic’s Learn: Cmd-L, move a control, move your knob", "your host’s MIDI learn on a control, then move your knob" },
    { "Logic Learn (Cmd-L)", "Host learn" },
    { "Bounce in Place in Logic", "your host’s bounce" },
    { "Bounce in Place", "your host’s bounce" },
    { "on this Mac", "on this computer" },
    { "this Mac", "this computer" },
    { "Logic’s", "your host’s" },
    { "Logic's", "your host's" },
    { "Logic", "your host" },
    { "Option", "Alt" },
    { "Cmd", "Ctrl" },
    { "⌘", "Ctrl" },
    { "Mac", "computer" },
};

/** The text with every phrase of the table replaced by its other platform's word. */
std::string withPlatformWords (std::string text);
} // namespace vt
