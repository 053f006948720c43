#include "services/UserFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
namespace
{
/** Closes a descriptor when it goes. */
struct Descriptor
{
    explicit Descriptor (int d) : fd (d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int fd;
};
} // namespace
#endif

namespace
{
FileRead examine (const juce::File& f, std::size_t maxBytes, bool withContents)
{
    FileRead r;
    const auto path = f.getFullPathName();

    if (path.isEmpty())
        return r;

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    // Opened without waiting, so that a pipe with no writer (or a device) in the file's place
    // cannot hold up the caller: only what turns out to be a regular file is read.
    const Descriptor file (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));

    if (file.fd < 0)
    {
        r.status = (errno == ENOENT || errno == ENOTDIR) ? FileRead::Status::missing : FileRead::Status::unreadable;

        // A dangling link, or one that loops, is there all the same.
        struct stat link
        {};
        if (r.status == FileRead::Status::missing && ::lstat (path.toRawUTF8(), &link) == 0)
            r.status = FileRead::Status::unreadable;

        return r;
    }

    struct stat info
    {};

    if (::fstat (file.fd, &info) != 0)
    {
        r.status = FileRead::Status::unreadable;
        return r;
    }

    // A folder in a file's place counts as no file at all.
    if (S_ISDIR (info.st_mode))
        return r;

    if (! S_ISREG (info.st_mode))
    {
        r.status = FileRead::Status::notRegular;
        return r;
    }

    if (info.st_size < 0 || (std::uint64_t) info.st_size > maxBytes)
    {
        r.status = FileRead::Status::tooLarge;
        return r;
    }

    if (! withContents)
    {
        r.status = FileRead::Status::read;
        return r;
    }

    // One byte more than the limit tells a file that grew past it while it was read.
    r.bytes.resize ((std::size_t) info.st_size + 1);
    std::size_t got = 0;

    for (;;)
    {
        if (got == r.bytes.size())
        {
            if (r.bytes.size() > maxBytes)
            {
                r.bytes.clear();
                r.status = FileRead::Status::tooLarge;
                return r;
            }

            r.bytes.resize (std::min (maxBytes + 1, r.bytes.size() * 2));
        }

        const auto n = ::read (file.fd, r.bytes.data() + got, r.bytes.size() - got);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
        {
            r.bytes.clear();
            r.status = FileRead::Status::unreadable;
            return r;
        }

        if (n == 0)
            break;

        got += (std::size_t) n;
    }

    r.bytes.resize (got);
    r.status = FileRead::Status::read;
    return r;
#else
    if (! f.exists())
        return r;

    if (f.isDirectory())
        return r;

    if ((std::uint64_t) f.getSize() > maxBytes)
    {
        r.status = FileRead::Status::tooLarge;
        return r;
    }

    juce::MemoryBlock block;
    if (! f.loadFileAsData (block))
    {
        r.status = FileRead::Status::unreadable;
        return r;
    }

    r.bytes.assign (static_cast<const char*> (block.getData()), block.getSize());
    r.status = FileRead::Status::read;
    return r;
#endif
}
} // namespace

FileRead readUserFile (const juce::File& f, std::size_t maxBytes)
{
    return examine (f, maxBytes, true);
}

bool keepAsideIfRefused (const juce::File& f)
{
    return ! examine (f, kMaxUserFileBytes, false).refused() || keepAside (f).isNotEmpty();
}

juce::String textOf (const FileRead& r)
{
    if (! r.ok())
        return {};

    const auto* bytes = r.bytes.data();
    auto length = r.bytes.size();

    if (length >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        length -= 3;
    }

    if (length == 0 || std::memchr (bytes, 0, length) != nullptr
        || ! juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        return {};

    return juce::String::fromUTF8 (bytes, (int) length);
}

juce::String readTextIfPresent (const juce::File& f)
{
    return textOf (readUserFile (f));
}

juce::String refusalNotice (const juce::File& f, const FileRead& r)
{
    const auto name = f.getFileName();

    switch (r.status)
    {
        case FileRead::Status::notRegular:
            return name
                + " in your Vantrel folder is not a plain file (it is a pipe or a device), so Vantrel did not read it.";
        case FileRead::Status::tooLarge:
            return name + " in your Vantrel folder is larger than " + juce::String ((int) (kMaxUserFileBytes >> 20))
                + " MB, so Vantrel did not read it. It is left as it is.";
        case FileRead::Status::unreadable:
            return name + " in your Vantrel folder could not be read. It is left as it is.";
        case FileRead::Status::missing:
        case FileRead::Status::read: break;
    }

    return {};
}

juce::String keepAside (const juce::File& f)
{
    const auto aside =
        f.getSiblingFile (f.getFileNameWithoutExtension() + ".damaged" + f.getFileExtension()).getNonexistentSibling();

    // rename moves the entry itself: a link, never what it points to.
    if (::rename (f.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return {};

    return aside.getFileName();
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

bool writeWholeFile (const juce::File& file, const juce::String& text, int* error)
{
    int ignored = 0;
    auto& why = error != nullptr ? *error : ignored;
    why = 0;

    if (file == juce::File())
        return false;

    const auto dir = file.getParentDirectory();
    if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
    {
        why = errno;
        return false;
    }

    // Every line end as CR LF, the way the framework's replaceWithText writes them.
    const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto* bytes = crlf.toRawUTF8();
    const auto length = crlf.getNumBytesAsUTF8();

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    // A hidden temporary file of its own beside the target (the same file system, so the rename
    // is one step), private to the user until it takes the target's place.
    auto temporary = (dir.getFullPathName() + "/." + file.getFileName() + ".XXXXXX").toStdString();
    const Descriptor out (::mkstemp (temporary.data()));

    if (out.fd < 0)
    {
        why = errno;
        return false;
    }

    const auto fail = [&] {
        why = errno;
        ::unlink (temporary.c_str());
        return false;
    };

    // The target's permissions carry over; a new file is the user's alone.
    struct stat old
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode))
        ::fchmod (out.fd, old.st_mode & 07777);

    for (std::size_t done = 0; done < length;)
    {
        const auto n = ::write (out.fd, bytes + done, length - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;

            return fail();
        }

        done += (std::size_t) n;
    }

    // On the disk, and all of it, before it replaces anything: a full disk may only say so here.
    struct stat written
    {};
    if (::fsync (out.fd) != 0 || ::fstat (out.fd, &written) != 0)
        return fail();

    if ((std::uint64_t) written.st_size != (std::uint64_t) length)
    {
        errno = EIO;
        return fail();
    }

    if (::rename (temporary.c_str(), file.getFullPathName().toRawUTF8()) != 0)
        return fail();

    // The rename itself on the disk too; a folder that cannot say so is no failure of the file.
    const Descriptor folder (::open (dir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0)
        ::fsync (folder.fd);

    return true;
#else
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (bytes, length))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.getFile().getSize() == (juce::int64) length && temporary.overwriteTargetFileWithTemporary();
#endif
}

bool replaceUserFile (const juce::String& fileName, const juce::String& text, int* error)
{
    return writeWholeFile (userFolder().getChildFile (fileName), text, error);
}

void Notices::add (const juce::String& sentence)
{
    if (sentence.isEmpty())
        return;

    const juce::ScopedLock sl (lock);
    waiting.removeString (sentence);
    waiting.add (sentence);

    while (waiting.size() > kMaxWaiting)
        waiting.remove (0);
}

juce::StringArray Notices::take()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (waiting, {});
}

juce::String saveFailedNotice (const juce::String& what, int error)
{
    juce::String why;

    if (error == ENOSPC || error == EDQUOT)
        why = "the disk is full";
    else if (error == EACCES || error == EPERM || error == EROFS)
        why = "the folder cannot be written";
    else if (error != 0)
        why = juce::String (std::strerror (error)).toLowerCase();
    else
        why = "it could not be written";

    return what + " could not be saved: " + why + ". What was saved before is kept as it was.";
}
} // namespace vt
