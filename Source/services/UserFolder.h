#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vt
{
/** The platform's folder for an application's own long-lived files: "Application Support" in
    the user's Library on macOS, the XDG data home on Linux ($XDG_DATA_HOME, else
    ~/.local/share), the roaming application data folder on Windows. */
juce::File applicationSupportFolder();

/** The folder that all instances of both builds share for the user's files: the value of
    VANTREL_USER_DIR when it is set and not empty, else "Kestrova/Vantrel" in the application
    support folder. Reads the environment on every call and creates nothing. */
juce::File userFolder();

/** A file counts as present when its path is not empty, something exists there and it is not a
    folder. */
bool isPresentFile (const juce::File&);

/** The whole text of a present file; empty when it is missing or cannot be read. */
juce::String readTextIfPresent (const juce::File&);

/** The file's modification time in milliseconds since 1970 (to the millisecond where the file
    system keeps it), or 0 when the path is empty or the file cannot be examined. */
int64_t modificationTimeMs (const juce::File&);

/** Replaces a file as a whole with the text (CR LF line ends), through a temporary file beside
    it so that no reader ever sees half of it, creating its folder when it is missing. False
    when the path is empty or the folder or the file cannot be written. */
bool writeWholeFile (const juce::File& file, const juce::String& text);

/** writeWholeFile for a file of the user folder. */
bool replaceUserFile (const juce::String& fileName, const juce::String& text);
} // namespace vt
