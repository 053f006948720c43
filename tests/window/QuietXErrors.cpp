// Hosts and JUCE's own applications ignore X errors: on a bare X server without a window
// manager some of the atoms JUCE asks about do not exist and its property requests fail.
// Xlib's default handler would end the test process, so this one ignores them as a host does,
// and counts the requests made on windows that no longer exist: a GTK host (Ardour, jalv)
// ends its process on those.
#include <X11/Xlib.h>

#include <atomic>

namespace vt::test
{
int badWindowErrors() noexcept;
}

namespace
{
std::atomic<int> badWindows { 0 };

int ignoreXError (Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        ++badWindows;
    return 0;
}

const auto installed = XSetErrorHandler (ignoreXError);
} // namespace

int vt::test::badWindowErrors() noexcept
{
    return badWindows.load();
}
