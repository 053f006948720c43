#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

/** Largest user file the plug-in reads: a file beyond it is refused, not read in part. */
inline constexpr std::size_t kMaxUserFileBytes = 16u << 20;

/** What reading a file of the user's gave. */
struct FileRead
{
    enum class Status
    {
        missing,    ///< nothing there, a folder, or an empty path
        read,       ///< bytes holds the whole file
        notRegular, ///< a pipe, a device or a socket, also through a link
        tooLarge,   ///< larger than the limit
        unreadable  ///< there, but it could not be opened or read
    };

    Status status = Status::missing;
    std::string bytes;

    bool ok() const noexcept { return status == Status::read; }

    /** Something is there that could not be taken: never to be overwritten. */
    bool refused() const noexcept { return status != Status::read && status != Status::missing; }
};

/** Reads a user file whole, only when it is a regular file (following links) of at most
    maxBytes. It never blocks: a pipe or a device in the file's place is refused without being
    read, and a file that grows while it is read is refused as too large. */
FileRead readUserFile (const juce::File&, std::size_t maxBytes = kMaxUserFileBytes);

/** The text of a file that readUserFile read (UTF-8, a byte-order mark dropped); empty
    otherwise, and for bytes that are no valid UTF-8. */
juce::String textOf (const FileRead&);

/** The whole text of a present file; empty when it is missing or cannot be read. */
juce::String readTextIfPresent (const juce::File&);

/** One sentence for the user about a file that was refused; empty when it was read or missing. */
juce::String refusalNotice (const juce::File&, const FileRead&);

/** Moves a file that could not be read out of the way, to "<name>.damaged<.ext>" beside it (or
    a name like it that is free), so that a new file can take its place and the old one is never
    overwritten. A link is moved itself, never what it points to. The name it was moved to, or an
    empty text when it could not be moved. */
juce::String keepAside (const juce::File&);

/** Before a file is written: one that readUserFile would refuse (a pipe, a device, a file too
    large to read) is kept aside, without being read. False when it could not be moved. */
bool keepAsideIfRefused (const juce::File&);

/** The file's modification time in milliseconds since 1970 (to the millisecond where the file
    system keeps it), or 0 when the path is empty or the file cannot be examined. */
int64_t modificationTimeMs (const juce::File&);

/** Replaces a file as a whole with the text (CR LF line ends), creating its folder when it is
    missing: the text goes to a temporary file beside it, which is written, flushed to the disk
    and checked before it is renamed over the target in one step, so that no reader ever sees
    half of it and a failed write (a full disk) leaves the old file as it was. False when the
    path is empty or the folder or the file cannot be written; error is then the system's error
    number (0 when it has none). */
bool writeWholeFile (const juce::File& file, const juce::String& text, int* error = nullptr);

/** writeWholeFile for a file of the user folder. */
bool replaceUserFile (const juce::String& fileName, const juce::String& text, int* error = nullptr);

/** Sentences for the user that wait for a page to show them: a file refused at start, a save
    that failed where no page was asked. At most a few are kept (a repeat is kept once, the
    oldest go first). Any thread. */
class Notices
{
public:
    static constexpr int kMaxWaiting = 8;

    void add (const juce::String& sentence);
    juce::StringArray take();

private:
    juce::CriticalSection lock;
    juce::StringArray waiting;
};

/** One sentence for the user about a save that failed: what could not be saved, why, and that
    what was there before is kept. */
juce::String saveFailedNotice (const juce::String& what, int error);
} // namespace vt
