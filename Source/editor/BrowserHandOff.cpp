#include "BrowserHandOff.h"

#include "update/KestrovaUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vt
{
namespace
{
/** A folder that only this user can enter: XDG_RUNTIME_DIR when it is one (the user's own,
    0700, gone at log-out), else the system's temporary folder. */
std::string privateBase()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        struct stat info {};
        if (::lstat (runtime, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 077) == 0)
            return runtime;
    }

    return juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString();
}

std::string escaped (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;").replace (">", "&gt;").toStdString();
}
} // namespace

BrowserHandOff::BrowserHandOff() : BrowserHandOff (kestrova::openInBrowser) {}

BrowserHandOff::BrowserHandOff (Launcher l) : launch (std::move (l)) {}

BrowserHandOff::~BrowserHandOff()
{
    remove();
}

bool BrowserHandOff::open (const juce::String& pageUrl)
{
    remove();

    // A fresh folder of its own (mkdtemp makes it 0700 under a name nobody could guess), so no
    // other user can put anything in its way or look inside.
    auto folderPath = privateBase() + "/vantrel-XXXXXX";

    if (::mkdtemp (folderPath.data()) == nullptr)
        return false;

    folder = juce::File (folderPath);
    const auto pagePath = folderPath + "/page.html";
    const int fd = ::open (pagePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    const auto target = escaped (pageUrl);
    std::string html = "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">";
    html += "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\"><title>Vantrel</title>";
    html += "<a href=\"" + target + "\">Vantrel</a>\n";

    bool written = fd >= 0 && ::write (fd, html.data(), html.size()) == (ssize_t) html.size();

    if (fd >= 0)
        written = ::close (fd) == 0 && written;

    page = juce::File (pagePath);

    if (! written || ! launch || ! launch (juce::URL (page).toString (false)))
    {
        remove();
        return false;
    }

    return true;
}

void BrowserHandOff::remove()
{
    if (folder != juce::File())
        folder.deleteRecursively();

    folder = page = juce::File();
}
} // namespace vt
