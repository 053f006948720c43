#if defined(__linux__)

#include "WebViewProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vt
{
namespace
{
constexpr const char* kHelperName = "vantrel-webview";

/** Variables a host sets for its own toolkit or libraries: a GTK 2 host's module paths would
    make GTK 3 load GTK 2 modules, and its library paths its private copies. */
bool hostOnlyVariable (const char* entry)
{
    static const char* const names[] = { "LD_LIBRARY_PATH", "LD_PRELOAD", "GTK_PATH", "GTK_MODULES",
                                         "GTK3_MODULES", "GTK_IM_MODULE_FILE", "GTK_EXE_PREFIX",
                                         "GTK_DATA_PREFIX", "GTK2_RC_FILES", "GTK_RC_FILES",
                                         "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
                                         "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "GI_TYPELIB_PATH",
                                         "PANGO_RC_FILE", "FONTCONFIG_FILE" };

    for (const auto* name : names)
    {
        const auto length = std::strlen (name);

        if (std::strncmp (entry, name, length) == 0 && entry[length] == '=')
            return true;
    }

    return false;
}

std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env;

    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (! hostOnlyVariable (*entry))
            env.emplace_back (*entry);

    return env;
}

std::vector<char*> pointers (std::vector<std::string>& strings)
{
    std::vector<char*> result;

    for (auto& s : strings)
        result.push_back (s.data());

    result.push_back (nullptr);
    return result;
}

/** Spawns a program with a clean signal state: the host's blocked and ignored signals are no
    business of the child. Standard input is closed off, and standard output goes to standard
    error so a host whose output is a protocol keeps it clean. `keepFd` becomes descriptor 3. */
pid_t spawn (const char* path, bool searchPath, std::vector<std::string> args, int keepFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    // The channel first: in a host that runs without some of the standard streams it may be one
    // of those descriptors itself.
    if (keepFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, keepFd, 3);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    if (::fcntl (2, F_GETFD) != -1 && keepFd != 2)
    {
        posix_spawn_file_actions_adddup2 (&actions, 2, 1);
    }
    else
    {
        // A host started without standard error: the child writes into nothing.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto argv = pointers (args);
    auto envStrings = childEnvironment();
    auto envp = pointers (envStrings);

    pid_t child = -1;
    const int result = searchPath ? posix_spawnp (&child, path, &actions, &attributes, argv.data(), envp.data())
                                  : posix_spawn (&child, path, &actions, &attributes, argv.data(), envp.data());

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
    {
        errno = result;
        return -1;
    }

    return child;
}

void findThisBinary() {}
} // namespace

//==============================================================================
WebViewProcess::~WebViewProcess()
{
    stop();
}

juce::File WebViewProcess::helperBesideThisBinary()
{
    Dl_info info {};
    juce::File binary;

    if (dladdr (reinterpret_cast<void*> (&findThisBinary), &info) != 0 && info.dli_fname != nullptr
        && juce::File::isAbsolutePath (info.dli_fname))
        binary = juce::File (info.dli_fname);
    else
        binary = juce::File ("/proc/self/exe").getLinkedTarget();

    const auto beside = binary.getSiblingFile (kHelperName);

    if (beside.existsAsFile())
        return beside;

    // A bundle reached through a link: look beside the real file.
    return binary.getLinkedTarget().getSiblingFile (kHelperName);
}

bool WebViewProcess::start (const juce::File& helper, const juce::String& url, unsigned long socketWindow)
{
    stop();
    error = {};
    failure = Failure::none;
    exitStatus = -1;
    incoming.clear();
    viewShown = true;

    int ends[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        ended (true, "no control channel: " + juce::String (std::strerror (errno)));
        return false;
    }

    // The page's address holds its token, which no other user may learn: it goes over the
    // channel, never on the command line (which every user can read in /proc).
    const auto home = "home " + url.toStdString() + "\n";

    if (::send (ends[0], home.data(), home.size(), MSG_NOSIGNAL) != (ssize_t) home.size())
    {
        ::close (ends[0]);
        ::close (ends[1]);
        ended (true, "no control channel: " + juce::String (std::strerror (errno)));
        return false;
    }

    const auto path = helper.getFullPathName().toStdString();
    pid = spawn (path.c_str(), false,
                 { path, "--socket", std::to_string (socketWindow), "--control-fd", "3", "--parent-pid",
                   std::to_string ((long) ::getpid()) },
                 ends[1]);
    const int spawnError = errno;
    ::close (ends[1]);

    if (pid < 0)
    {
        ::close (ends[0]);
        ended (true, helper.getFileName() + ": " + juce::String (std::strerror (spawnError)),
               spawnError == ENOENT || spawnError == ENOTDIR ? Failure::noHelper : Failure::cannotRun);
        return false;
    }

    channel = ends[0];
    ::fcntl (channel, F_SETFL, ::fcntl (channel, F_GETFL) | O_NONBLOCK);
    state = State::starting;
    startedAt = juce::Time::getMillisecondCounter();
    return true;
}

void WebViewProcess::poll()
{
    if (! isAlive())
        return;

    bool closed = false;

    for (;;)
    {
        char chunk[256];
        const auto got = ::recv (channel, chunk, sizeof chunk, 0);

        if (got > 0)
        {
            incoming.append (chunk, (std::size_t) got);
            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }

    for (auto end = incoming.find ('\n'); end != std::string::npos; end = incoming.find ('\n'))
    {
        const auto line = incoming.substr (0, end);

        if (line == "started" && state == State::starting)
            state = State::running;
        else if (line == "hidden" || line == "shown")
            viewShown = line == "shown";

        incoming.erase (0, end + 1);
    }

    if (incoming.size() > 4096)
        incoming.clear();

    if (closed || reap (false))
    {
        const bool beforeStart = state == State::starting;
        stop();
        // The loader ends a program whose libraries it cannot find with status 127.
        const bool unloadable = exitStatus >= 0 && WIFEXITED (exitStatus) && WEXITSTATUS (exitStatus) == 127;
        ended (beforeStart,
               beforeStart ? "the web view helper ended before it showed the page" : "the web view helper ended",
               unloadable ? Failure::noWebKit : Failure::other);
        return;
    }

    if (state == State::starting && juce::Time::getMillisecondCounter() - startedAt > (juce::uint32) kStartTimeoutMs)
    {
        stop();
        ended (true, "the web view helper did not start in time");
    }
}

bool WebViewProcess::send (const juce::String& command)
{
    if (! isAlive())
        return false;

    const auto line = command.toStdString() + "\n";
    std::size_t sent = 0;

    while (sent < line.size())
    {
        const auto n = ::send (channel, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        sent += (std::size_t) n;
    }

    return true;
}

void WebViewProcess::stop()
{
    if (pid > 0)
    {
        // A helper still starting reads its channel only once GTK and WebKit are up, which takes
        // longer than a window opened and closed at once (a validator's) should wait: it goes at
        // once. Its web processes end when their connection to it closes, as after "quit".
        const bool listening = state == State::running && send ("quit");
        closeChannel();

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kQuitWaitMs;

        while (listening && ! reap (false) && juce::Time::getMillisecondCounter() < deadline)
            ::usleep (2000);

        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            reap (true);
        }
    }

    closeChannel();

    if (isAlive())
        state = State::idle;
}

void WebViewProcess::ended (bool beforeStart, const juce::String& why, Failure reason)
{
    state = beforeStart ? State::failed : State::ended;
    error = why;
    failure = beforeStart ? reason : Failure::none;
}

void WebViewProcess::closeChannel()
{
    if (channel >= 0)
    {
        ::close (channel);
        channel = -1;
    }
}

bool WebViewProcess::reap (bool block)
{
    if (pid <= 0)
        return true;

    int status = 0;

    for (;;)
    {
        const auto result = ::waitpid (pid, &status, block ? 0 : WNOHANG);

        if (result < 0 && errno == EINTR)
            continue;

        // Reaped here, or by a host that reaps every child itself.
        if (result == pid || (result < 0 && (errno != ECHILD || ::kill (pid, 0) != 0)))
        {
            exitStatus = result == pid ? status : -1;
            pid = -1;
            return true;
        }

        if (result < 0 && block)
        {
            // A host that ignores SIGCHLD lets the system reap: wait until the process is gone.
            while (::kill (pid, 0) == 0)
                ::usleep (1000);

            pid = -1;
            return true;
        }

        return false;
    }
}

} // namespace vt

#endif
