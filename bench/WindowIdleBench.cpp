// What the plug-in window costs while nobody touches it, in per cent of one core, under a
// display (run the benchmarks under xvfb-run):
//   StandaloneIdle: the Standalone with its window open and no audio device, the page live (the
//     feed's 33 ms ticks), split into the Standalone, the web-view helper and WebKit's processes;
//   HelperStillPage: the web-view helper alone showing a page that does not change.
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

/** Runs `idle` for the measuring time and reports the share of a core of every part of the tree. */
void measureTree (benchmark::State& state, pid_t root, const std::function<void (double seconds)>& idle)
{
    for (auto _ : state)
    {
        const auto before = cpuOfTree (root);
        const auto start = std::chrono::steady_clock::now();
        idle (kMeasureSeconds);
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const auto after = cpuOfTree (root);

        double total = 0.0;

        for (const auto& [name, used] : after)
        {
            const auto at = before.find (name);
            const double share = 100.0 * (used - (at != before.end() ? at->second : 0.0)) / elapsed;
            state.counters[name + "_pct"] = share;
            total += share;
        }

        state.counters["total_pct"] = total;
        state.SetIterationTime (elapsed);
    }
}

void StandaloneIdle (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    const auto work = juce::File::createTempFile ("vt-idle");
    work.getChildFile ("user").createDirectory();
    const auto log = work.getChildFile ("page.log");

    std::vector<std::string> env { "VANTREL_USER_DIR=" + work.getChildFile ("user").getFullPathName().toStdString(),
                                   "VANTREL_PAGE_LOG=" + log.getFullPathName().toStdString(),
                                   "HOME=" + work.getFullPathName().toStdString() };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0)
            env.emplace_back (*e);

    std::vector<char*> envp;
    for (auto& e : env)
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

    const auto ready = [&] { return log.loadFileAsString().contains ("ready"); };

    for (int i = 0; i < 300 && ! ready(); ++i)
        juce::Thread::sleep (100);

    if (! ready())
        state.SkipWithError ("the page never said ready");
    else
        measureTree (state, pid, [] (double seconds) { juce::Thread::sleep ((int) (seconds * 1000)); });

    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
    work.deleteRecursively();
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
} // namespace

BENCHMARK (StandaloneIdle)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperStillPage)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
