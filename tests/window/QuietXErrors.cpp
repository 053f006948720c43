// Hosts and JUCE's own applications ignore X errors: on a bare X server without a window
// manager some of the atoms JUCE asks about do not exist and its property requests fail.
// Xlib's default handler would end the test process, so this one ignores them as a host does.
#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }

const auto installed = XSetErrorHandler (ignoreXError);
} // namespace
