// The plug-in window in hosts, under Xvfb: the built bundles open their window through the
// host tool (JUCE's hosting, with and without GTK 2 in the process) and through jalv; the
// page says "ready", the host's process holds no GTK 3 or WebKit, and the web-view helper ends
// with the window, with the plug-in and with a killed host.
#include "support/ProcessTree.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace std::chrono_literals;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kReadyLimit = 10s;
constexpr auto kEndLimit = 1s;

/** A program run by the test, its standard input and output through pipes. */
class Child
{
public:
    Child (const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
    {
        int in[2], out[2];
        EXPECT_EQ (::pipe2 (in, O_CLOEXEC), 0);
        EXPECT_EQ (::pipe2 (out, O_CLOEXEC), 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);

        std::vector<std::string> env (extraEnv);
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back (*e);

        std::vector<char*> argv, envp;
        for (auto& a : const_cast<std::vector<std::string>&> (args))
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        EXPECT_EQ (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << args[0];
        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);
        input = in[1];
        output = out[0];
    }

    ~Child()
    {
        ::close (input);
        ::close (output);

        if (pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    void send (const std::string& line)
    {
        const auto text = line + "\n";
        ASSERT_EQ (::write (input, text.data(), text.size()), (ssize_t) text.size());
    }

    /** The next line the program writes, or "" when none comes in time. */
    std::string readLine (std::chrono::milliseconds limit = 30s)
    {
        const auto end = Clock::now() + limit;

        for (;;)
        {
            if (const auto at = buffer.find ('\n'); at != std::string::npos)
            {
                auto line = buffer.substr (0, at);
                buffer.erase (0, at + 1);
                return line;
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
            pollfd p { output, POLLIN, 0 };

            if (left <= 0 || ::poll (&p, 1, (int) left) <= 0)
                return {};

            char chunk[512];
            const auto got = ::read (output, chunk, sizeof chunk);

            if (got <= 0)
                return {};

            buffer.append (chunk, (std::size_t) got);
        }
    }

    std::string ask (const std::string& command)
    {
        send (command);
        return readLine();
    }

    /** Kills the program and reaps it. */
    void kill()
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    /** Ends the program with SIGTERM and waits for it. */
    bool terminate (std::chrono::milliseconds limit)
    {
        ::kill (pid, SIGTERM);
        const auto end = Clock::now() + limit;

        while (Clock::now() < end)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return true;
            }

            std::this_thread::sleep_for (5ms);
        }

        return false;
    }

    pid_t pid = -1;

private:
    int input = -1, output = -1;
    std::string buffer;
};

/** A test's folder: the user folder and the page log the window writes ("ready" a line). */
struct Scratch
{
    explicit Scratch (const juce::String& name)
        : folder (juce::File (VT_TEST_WORK_DIR).getChildFile (name))
    {
        folder.deleteRecursively();
        folder.getChildFile ("user").createDirectory();
    }

    std::vector<std::string> env() const
    {
        return { "VANTREL_USER_DIR=" + folder.getChildFile ("user").getFullPathName().toStdString(),
                 "VANTREL_PAGE_LOG=" + log().getFullPathName().toStdString() };
    }

    juce::File log() const { return folder.getChildFile ("page.log"); }

    int readyCount() const
    {
        juce::StringArray lines;
        lines.addLines (log().loadFileAsString());
        return (int) std::count (lines.begin(), lines.end(), juce::String ("ready"));
    }

    /** Waits until the page has said "ready" `count` times in all; true within the limit. */
    bool waitReady (int count, Clock::time_point since) const
    {
        while (Clock::now() - since < kReadyLimit)
        {
            if (readyCount() >= count)
                return true;

            std::this_thread::sleep_for (20ms);
        }

        return readyCount() >= count;
    }

    juce::File folder;
};

/** The helper the host started, with every process it started in turn (WebKit's). */
std::vector<pid_t> helperTree (pid_t host)
{
    std::vector<pid_t> pids;

    for (const auto& p : vt::test::descendants (host))
        pids.push_back (p.pid);

    return pids;
}

std::vector<std::string> helpersOf (pid_t host)
{
    std::vector<std::string> names;

    for (const auto& p : vt::test::descendants (host))
        if (p.parent == host)
            names.push_back (p.name);

    return names;
}

/** Waits until every process of the tree has ended, at most until `since` + 1 s. */
bool treeEnds (const std::vector<pid_t>& tree, Clock::time_point since, pid_t reaper = 0)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (since + kEndLimit - Clock::now());
    return vt::test::allEndWithin (tree, std::max (left, 0ms), reaper);
}

struct HostCase
{
    const char* name;
    const char* bundle;
    bool gtk2;
};

const HostCase hostCases[] = {
    { "Vst3InAGtk2Host", VT_PLAIN_VST3, true },
    { "MidiLv2InAHostWithoutGtk", VT_MIDI_LV2, false },
};

class WindowInHost : public testing::TestWithParam<HostCase>
{
protected:
    std::unique_ptr<Child> startHost (const Scratch& scratch)
    {
        std::vector<std::string> args { VT_HOST_TOOL, "window", GetParam().bundle };

        if (GetParam().gtk2)
            args.push_back ("--gtk2");

        auto host = std::make_unique<Child> (args, scratch.env());
        EXPECT_EQ (host->readLine(), "loaded");
        return host;
    }

    /** Opens the window: the page says "ready" in time and the host holds no GTK 3 nor WebKit. */
    void openAndCheck (Child& host, const Scratch& scratch, int readyBefore)
    {
        const auto opened = Clock::now();
        ASSERT_EQ (host.ask ("open"), "opened");
        ASSERT_TRUE (scratch.waitReady (readyBefore + 1, opened)) << "the page never said ready";
        EXPECT_EQ (host.ask ("maps"), "clean");
        EXPECT_EQ (helpersOf (host.pid), std::vector<std::string> { "vantrel-webview" });
    }
};
} // namespace

TEST_P (WindowInHost, ShowsThePageAndItsHelperEndsWithTheWindowAndThePlugin)
{
    Scratch scratch (juce::String ("window-") + GetParam().name);
    auto host = startHost (scratch);

    openAndCheck (*host, scratch, 0);
    auto tree = helperTree (host->pid);
    auto since = Clock::now();
    ASSERT_EQ (host->ask ("close"), "closed");
    EXPECT_TRUE (treeEnds (tree, since, host->pid)) << "the helper outlived its window";

    openAndCheck (*host, scratch, 1);
    tree = helperTree (host->pid);
    since = Clock::now();
    ASSERT_EQ (host->ask ("unload"), "unloaded");
    EXPECT_TRUE (treeEnds (tree, since, host->pid)) << "the helper outlived the plug-in";
    EXPECT_EQ (host->ask ("maps"), "clean");
}

TEST_P (WindowInHost, ItsHelperEndsWithAKilledHost)
{
    Scratch scratch (juce::String ("killed-") + GetParam().name);
    auto host = startHost (scratch);
    openAndCheck (*host, scratch, 0);

    const auto tree = helperTree (host->pid);
    ASSERT_FALSE (tree.empty());
    const auto since = Clock::now();
    host->kill();
    EXPECT_TRUE (treeEnds (tree, since)) << "the helper outlived its killed host";
}

INSTANTIATE_TEST_SUITE_P (Hosts, WindowInHost, testing::ValuesIn (hostCases),
                          [] (const testing::TestParamInfo<HostCase>& param) { return std::string (param.param.name); });

//==============================================================================
// jalv hosts the LV2 UI inside its own window, GTK 3's or Qt 5's; it needs a JACK server (a
// dummy one).
class JalvHost : public testing::Test
{
protected:
    void SetUp() override
    {
        server = "vt-webview-" + std::to_string (::getpid());
        jack = std::make_unique<Child> (std::vector<std::string> { "/usr/bin/jackd", "-n", server, "-d", "dummy",
                                                                    "-r", "48000", "-p", "512" },
                                        std::vector<std::string> {});
        Child wait ({ "/usr/bin/jack_wait", "-s", server, "-w", "-t", "20" }, {});
        ASSERT_EQ (wait.readLine (25s), "server is available");
    }

    void TearDown() override
    {
        if (jack != nullptr)
            jack->terminate (5s);
    }

    std::unique_ptr<Child> startJalv (const char* program, const Scratch& scratch)
    {
        auto env = scratch.env();
        env.push_back ("JACK_DEFAULT_SERVER=" + server);
        env.push_back ("LV2_PATH=" + juce::File (VT_PLAIN_LV2).getParentDirectory().getFullPathName().toStdString());
        return std::make_unique<Child> (std::vector<std::string> { program, "https://kestrova.com/plugins/vantrel" }, env);
    }

    /** The toolkit libraries in a process's memory that the plug-in must not bring there. */
    static juce::String mapped (pid_t pid, bool gtk3Allowed)
    {
        juce::StringArray found;

        for (auto line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString()))
            if (line.containsIgnoreCase ("webkit") || line.contains ("javascriptcoregtk")
                || (! gtk3Allowed && (line.contains ("libgtk-3") || line.contains ("libgdk-3"))))
                found.addIfNotAlreadyThere (line.fromLastOccurrenceOf ("/", false, false));

        return found.joinIntoString (" ");
    }

    std::string server;
    std::unique_ptr<Child> jack;
};

TEST_F (JalvHost, ShowsThePageAndItsHelperEndsWhenJalvQuitsOrIsKilled)
{
    // jalv.gtk3 is a GTK 3 program itself; jalv.qt5 has no GTK at all.
    struct Case { const char* name; const char* program; bool gtk3Allowed; bool kill; };
    const Case cases[] = {
        { "gtk3-quits", "/usr/bin/jalv.gtk3", true, false },
        { "gtk3-killed", "/usr/bin/jalv.gtk3", true, true },
        { "qt5-killed", "/usr/bin/jalv.qt5", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scratch scratch (juce::String ("jalv-") + c.name);
        const auto started = Clock::now();
        auto jalv = startJalv (c.program, scratch);

        // jalv opens its window at once; the page then has its 10 s.
        ASSERT_TRUE (scratch.waitReady (1, started)) << "the page never said ready in " << c.program;
        EXPECT_EQ (mapped (jalv->pid, c.gtk3Allowed), "");
        EXPECT_EQ (helpersOf (jalv->pid), std::vector<std::string> { "vantrel-webview" });

        const auto tree = helperTree (jalv->pid);
        const auto since = Clock::now();

        if (c.kill)
            jalv->kill();
        else
            ASSERT_TRUE (jalv->terminate (5s));

        EXPECT_TRUE (treeEnds (tree, since)) << "the helper outlived jalv";
    }
}

//==============================================================================
TEST (Bundles, CarryTheHelperAndLinkNoToolkit)
{
    const char* binaries[] = { VT_PLAIN_VST3_BINARY, VT_PLAIN_LV2_BINARY, VT_PLAIN_STANDALONE,
                               VT_MIDI_VST3_BINARY, VT_MIDI_LV2_BINARY, VT_MIDI_STANDALONE };

    for (const auto* path : binaries)
    {
        SCOPED_TRACE (path);
        const juce::File binary (path);
        EXPECT_TRUE (binary.getSiblingFile ("vantrel-webview").existsAsFile());

        juce::ChildProcess readelf;
        ASSERT_TRUE (readelf.start (juce::StringArray { "readelf", "-d", binary.getFullPathName() }));
        const auto dynamic = readelf.readAllProcessOutput();
        ASSERT_TRUE (dynamic.contains ("(NEEDED)"));

        for (auto line : juce::StringArray::fromLines (dynamic))
        {
            if (! line.contains ("(NEEDED)"))
                continue;

            EXPECT_FALSE (line.containsIgnoreCase ("gtk") || line.containsIgnoreCase ("gdk")
                          || line.containsIgnoreCase ("webkit") || line.containsIgnoreCase ("javascriptcore"))
                << line;
        }
    }
}
