#include "services/UserFolder.h"

#include <cstdlib>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace vt
{
juce::File applicationSupportFolder()
{
   #if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support");
   #elif JUCE_LINUX || JUCE_BSD
    // The XDG data home is where Linux keeps what macOS keeps in Application Support (the
    // framework's application data folder there is the configuration home instead).
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);
    return juce::File ("~/.local/share");
   #else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #endif
}

juce::File userFolder()
{
    // An empty value counts as unset: a folder with an empty path would resolve file names
    // against the file-system root.
    if (const char* dir = std::getenv ("VANTREL_USER_DIR"); dir != nullptr && *dir != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (dir));

    return applicationSupportFolder().getChildFile ("Kestrova").getChildFile ("Vantrel");
}

bool isPresentFile (const juce::File& f)
{
    return f.getFullPathName().isNotEmpty() && f.exists() && ! f.isDirectory();
}

juce::String readTextIfPresent (const juce::File& f)
{
    return isPresentFile (f) ? f.loadFileAsString() : juce::String();
}

int64_t modificationTimeMs (const juce::File& f)
{
    const auto path = f.getFullPathName();
    if (path.isEmpty())
        return 0;

   #if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return 0;
   #if JUCE_MAC
    const auto& t = info.st_mtimespec;
   #else
    const auto& t = info.st_mtim;
   #endif
    return (int64_t) t.tv_sec * 1000 + (int64_t) t.tv_nsec / 1000000;
   #else
    return f.exists() ? f.getLastModificationTime().toMilliseconds() : 0;
   #endif
}

bool writeWholeFile (const juce::File& file, const juce::String& text)
{
    if (file == juce::File())
        return false;

    const auto dir = file.getParentDirectory();
    if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        return false;

    // replaceWithText writes a temporary file beside the target and moves it over the target.
    return file.replaceWithText (text, false, false, "\r\n");
}

bool replaceUserFile (const juce::String& fileName, const juce::String& text)
{
    return writeWholeFile (userFolder().getChildFile (fileName), text);
}
} // namespace vt
