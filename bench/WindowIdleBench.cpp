// What the plug-in window costs while nobody touches it, in per cent of one core, under a
// display (run the benchmarks under xvfb-run):
//   StandaloneIdle: the Standalone with its window open and no audio device, the page live (the
//     feed's 33 ms ticks), split into the Standalone, the web-view helper and WebKit's processes;
//   HelperStillPage: the web-view helper alone showing a page that does not change;
//   HiddenHostWindow: the VST3 in the host tool (with GTK 2, as in Ardour) with its window open
//     and then hidden as Ardour hides a closed plug-in window, and in turn closed: "window_pct"
//     (all processes with the window hidden, less the host with it closed) is what the hidden
//     window costs in all its processes together.
#include "editor/HelperWebView.h"
#include "support/ProcessTree.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
constexpr double kMeasureSeconds = 10.0;

bool haveDisplay (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") != nullptr)
        return true;

    state.SkipWithError ("needs a display: run under xvfb-run");
    return false;
}

/** The processor time of a process and of everything it started, by name. */
std::map<std::string, double> cpuOfTree (pid_t root)
{
    std::map<std::string, double> seconds;
    auto add = [&] (const vt::test::ProcessInfo& p) {
        const auto part = p.name == "vantrel-webview" ? "helper" : p.name.rfind ("WebKit", 0) == 0 ? "webkit" : "host";
        seconds[part] += p.cpuSeconds;
    };

    if (auto self = vt::test::processInfo (root))
        add (*self);

    for (const auto& p : vt::test::descendants (root))
        add (p);

    return seconds;
}

/** Runs `idle` for the measuring time; the share of a core of every part of the tree, and of all. */
std::map<std::string, double> sharesOfTree (pid_t root, const std::function<void (double seconds)>& idle, double& elapsed)
{
    const auto before = cpuOfTree (root);
    const auto start = std::chrono::steady_clock::now();
    idle (kMeasureSeconds);
    elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::map<std::string, double> shares;
    double total = 0.0;

    for (const auto& [name, used] : cpuOfTree (root))
    {
        const auto at = before.find (name);
        const double share = 100.0 * (used - (at != before.end() ? at->second : 0.0)) / elapsed;
        shares[name + "_pct"] = share;
        total += share;
    }

    shares["total_pct"] = total;
    return shares;
}

/** Runs `idle` for the measuring time and reports the share of a core of every part of the tree. */
void measureTree (benchmark::State& state, pid_t root, const std::function<void (double seconds)>& idle)
{
    for (auto _ : state)
    {
        double elapsed = 0.0;
        for (const auto& [name, share] : sharesOfTree (root, idle, elapsed))
            state.counters[name] = share;
        state.SetIterationTime (elapsed);
    }
}

/** A folder of a window's own for the user's files and the page log, and an environment that
    points there. */
struct WindowWork
{
    WindowWork()
    {
        folder.getChildFile ("user").createDirectory();
        env = { "VANTREL_USER_DIR=" + folder.getChildFile ("user").getFullPathName().toStdString(),
                "VANTREL_PAGE_LOG=" + log.getFullPathName().toStdString(), "HOME=" + folder.getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0)
                env.emplace_back (*e);
    }

    ~WindowWork() { folder.deleteRecursively(); }

    bool waitUntilReady() const
    {
        for (int i = 0; i < 300 && ! log.loadFileAsString().contains ("ready"); ++i)
            juce::Thread::sleep (100);
        return log.loadFileAsString().contains ("ready");
    }

    const juce::File folder { juce::File::createTempFile ("vt-window") };
    const juce::File log { folder.getChildFile ("page.log") };
    std::vector<std::string> env;
};

void StandaloneIdle (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    WindowWork work;
    std::vector<char*> envp;
    for (auto& e : work.env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string app = VT_PLAIN_STANDALONE;
    char* argv[] = { app.data(), nullptr };
    pid_t pid = -1;

    if (posix_spawn (&pid, app.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    {
        state.SkipWithError ("cannot start the Standalone");
        return;
    }

    if (! work.waitUntilReady())
        state.SkipWithError ("the page never said ready");
    else
        measureTree (state, pid, [] (double seconds) { juce::Thread::sleep ((int) (seconds * 1000)); });

    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
}

void HelperStillPage (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    const auto page = juce::File::createTempFile (".html");
    page.replaceWithText ("<!doctype html><html><body><h1>A page that does not change</h1></body></html>");

    const auto helper = juce::File (VT_HELPER);
    juce::DocumentWindow window ("still", juce::Colours::black, 0);
    auto* view = new vt::HelperWebView (juce::URL (page).toString (false), helper);
    view->setSize (800, 600);
    window.setContentOwned (view, true);
    window.setVisible (true);

    const auto runFor = [&] (double seconds) {
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (33);
            view->tick();
        }
    };

    runFor (3.0);

    if (view->getProcess().getState() != vt::WebViewProcess::State::running)
        state.SkipWithError ("the helper did not start");
    else
        measureTree (state, view->getProcess().getPid(), runFor);

    window.clearContentComponent();
    page.deleteFile();
}
/** The host tool's window command, driven one command a line. */
struct HostWindow
{
    pid_t pid = -1;
    FILE* commands = nullptr;
    FILE* answers = nullptr;

    explicit HostWindow (const std::vector<std::string>& env)
    {
        int in[2], out[2];
        if (::pipe (in) != 0 || ::pipe (out) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);

        std::vector<std::string> strings (env);
        std::vector<char*> envp;
        for (auto& e : strings)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        std::string tool = VT_HOST_TOOL, command = "window", bundle = VT_PLAIN_VST3, gtk = "--gtk2";
        char* argv[] = { tool.data(), command.data(), bundle.data(), gtk.data(), nullptr };
        if (posix_spawn (&pid, tool.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);

        ::close (in[0]);
        ::close (out[1]);
        commands = ::fdopen (in[1], "w");
        answers = ::fdopen (out[0], "r");
    }

    ~HostWindow()
    {
        if (commands != nullptr)
            std::fclose (commands);
        if (answers != nullptr)
            std::fclose (answers);
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    std::string ask (const char* command)
    {
        std::fprintf (commands, "%s\n", command);
        std::fflush (commands);
        char line[256] = {};
        while (std::fgets (line, sizeof line, answers) != nullptr && std::strcmp (line, "loaded\n") == 0)
        {}
        return line;
    }
};

void HiddenHostWindow (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    WindowWork work;
    HostWindow host (work.env);
    const auto wait = [] (double seconds) { juce::Thread::sleep ((int) (seconds * 1000)); };

    // Hidden and closed in turn, three times: the host's own cost wanders more than the
    // window's, so each is the mean of its turns.
    const auto openAndHide = [&] {
        work.log.deleteFile();
        if (host.ask ("open") != "opened\n" || ! work.waitUntilReady())
            return false;
        host.ask ("hide");
        wait (3.0);
        return true;
    };

    if (host.pid <= 0)
    {
        state.SkipWithError ("cannot start the host tool");
        return;
    }

    for (auto _ : state)
    {
        constexpr int kTurns = 3;
        std::map<std::string, double> hidden;
        double closed = 0.0, elapsed = 0.0;

        for (int turn = 0; turn < kTurns; ++turn)
        {
            if (! openAndHide())
            {
                state.SkipWithError ("the page never said ready");
                break;
            }
            for (const auto& [name, share] : sharesOfTree (host.pid, wait, elapsed))
                hidden[name] += share / kTurns;

            host.ask ("close");
            wait (3.0);
            closed += sharesOfTree (host.pid, wait, elapsed).at ("host_pct") / kTurns;
        }

        for (const auto& [name, share] : hidden)
            state.counters[name] = share;
        state.counters["host_closed_pct"] = closed;
        state.counters["window_pct"] = hidden["total_pct"] - closed;
        state.SetIterationTime (elapsed);
    }
}
} // namespace

BENCHMARK (StandaloneIdle)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperStillPage)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HiddenHostWindow)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
