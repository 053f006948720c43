// What the plug-in window costs, in per cent of one core, under a display (run the benchmarks
// under xvfb-run). Every figure counts the window's processes (the web-view helper and WebKit's
// network and web content processes) and what the window adds to the host's own process.
//   StandaloneIdle: the Standalone with its window open and no audio device, eight modules open,
//     once the page has settled (its whole process counts as "host");
//   WindowStill/<layout>: the VST3's window in the host tool (GTK 2 loaded, as in Ardour), the
//     plug-in fed by the host's audio thread with its transport stopped on silence (a host
//     between takes), once the page is still; eight modules open, the slim or the full history;
//   WindowPlaying/<layout>: the same while the transport plays a track;
//   HelperStillPage: the web-view helper alone showing a page that does not change;
//   HelperFrames/<case>: the helper alone showing a page of a few lines that changes eight times
//     a second as a playing page does (a text, a canvas, a stream of events, the stream drawn):
//     what the web view costs for that whatever the page;
//   HiddenHostWindow: the VST3 in the host tool with its window open and then hidden as Ardour
//     hides a closed plug-in window, and in turn closed: "window_pct" (all processes with the
//     window hidden, less the host with it closed) is what the hidden window costs in all its
//     processes together.
// In WindowStill and WindowPlaying "host" is what the host tool spends beyond what it spent with
// the plug-in loaded and fed and its window closed ("host_alone"); the audio thread is left out,
// being the processor's own work. VT_BENCH_VST3 and VT_BENCH_STANDALONE name another build's
// bundles (today's, to compare).
#include "editor/HelperWebView.h"
#include "editor/PageFeed.h"
#include "pagehost/TrackFeed.h"
#include "support/ProcessTree.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <optional>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace juce
{
// The message loop's own step (juce_events): waits for the next event and handles it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kMeasureSeconds = 20.0; // the counts have 10 ms steps: 0.05 % of a core

// Eight modules of different kinds: the Volume card with its meter, knobs, switches, chips, a
// send strip and the Width card's scope.
constexpr const char* kOpenModules = "volume,filter,width,pump,fat,taco,tapeecho,wet";

/** X errors are not fatal here, as in a JUCE application or a host: a bare display (Xvfb
    without a window manager) lacks atoms that JUCE's window code asks for. Xlib's own handler
    would end the process. */
void ignoreXErrors()
{
    static const bool done = [] {
        using Handler = int (*) (void*, void*);
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW);
        if (auto* set = x11 != nullptr ? reinterpret_cast<Handler (*) (Handler)> (::dlsym (x11, "XSetErrorHandler")) : nullptr)
            set ([] (void*, void*) { return 0; });
        return true;
    }();
    juce::ignoreUnused (done);
}

bool haveDisplay (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") != nullptr)
    {
        ignoreXErrors();
        return true;
    }

    state.SkipWithError ("needs a display: run under xvfb-run");
    return false;
}

/** The processor time a process has used so far (its threads that ended included), without
    the threads named `leaveOut`. */
double cpuWithout (pid_t pid, const std::string& leaveOut)
{
    const auto ticks = [] (const juce::File& stat) {
        juce::StringArray fields;
        fields.addTokens (stat.loadFileAsString().fromLastOccurrenceOf (")", false, false), " ", {});
        fields.removeEmptyStrings();
        return fields.size() > 12 ? (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) ::sysconf (_SC_CLK_TCK) : 0.0;
    };

    const auto proc = juce::File ("/proc/" + juce::String (pid));
    double seconds = ticks (proc.getChildFile ("stat"));

    if (! leaveOut.empty())
        for (const auto& task : proc.getChildFile ("task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim().toStdString() == leaveOut)
                seconds -= ticks (task.getChildFile ("stat"));

    return seconds;
}

/** The parts measured: a name, the root process, a thread of it that is not the window's, and
    whether what it started counts (the helper and WebKit's processes, under their own names). */
struct Part
{
    std::string name;
    pid_t pid;
    std::string leaveOut;
    bool withChildren = true;
};

std::map<std::string, double> cpuOf (const std::vector<Part>& parts, bool ownProcessFirst)
{
    std::map<std::string, double> seconds;

    // This process measures: its own time is read last before the interval and first after it,
    // so the reading of /proc falls outside.
    const auto readOwn = [&] {
        for (const auto& part : parts)
            if (part.pid == ::getpid())
                seconds[part.name] += cpuWithout (part.pid, part.leaveOut);
    };

    if (ownProcessFirst)
        readOwn();

    for (const auto& part : parts)
    {
        if (part.pid == ::getpid())
            continue;

        seconds[part.name] += cpuWithout (part.pid, part.leaveOut);

        if (! part.withChildren)
            continue;

        for (const auto& p : vt::test::descendants (part.pid))
        {
            const auto name = p.name == "vantrel-webview"              ? "helper"
                            : p.name.rfind ("WebKitNetwork", 0) == 0 ? "network"
                            : p.name.rfind ("WebKit", 0) == 0        ? "webcontent"
                                                                     : part.name;
            seconds[name] += cpuWithout (p.pid, {});
        }
    }

    if (! ownProcessFirst)
        readOwn();

    return seconds;
}

/** The share of a core each part used over `seconds` while `idle` ran. */
std::map<std::string, double> sharesOver (const std::vector<Part>& parts, double seconds,
                                          const std::function<void (double seconds)>& idle, double& elapsed)
{
    const auto before = cpuOf (parts, false);
    const auto start = std::chrono::steady_clock::now();
    idle (seconds);
    elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto after = cpuOf (parts, true);

    std::map<std::string, double> shares;
    for (const auto& [name, used] : after)
    {
        const auto at = before.find (name);
        shares[name] = 100.0 * (used - (at != before.end() ? at->second : 0.0)) / elapsed;
    }
    return shares;
}

/** Runs `idle` for the measuring time and reports the share of a core of every part. `alone` is
    what parts cost before the window opened: the window's share is what it adds. */
void measure (benchmark::State& state, const std::vector<Part>& parts, const std::function<void (double seconds)>& idle,
              const std::map<std::string, double>& alone = {})
{
    for (auto _ : state)
    {
        double elapsed = 0.0;
        const auto shares = sharesOver (parts, kMeasureSeconds, idle, elapsed);
        double total = 0.0;

        for (const auto& [name, share] : shares)
        {
            const auto base = alone.find (name);
            const double own = share - (base != alone.end() ? base->second : 0.0);
            state.counters[name + "_pct"] = own;
            if (base != alone.end())
                state.counters[name + "_alone_pct"] = base->second;
            total += own;
        }

        state.counters["total_pct"] = total;
        state.SetIterationTime (elapsed);
    }
}

/** A folder for one run: the user folder with the open modules and the page's preferences. */
struct RunFolder
{
    explicit RunFolder (bool fullHistory)
    {
        user.createDirectory();
        user.getChildFile ("default-rides.txt").replaceWithText (kOpenModules);
        user.getChildFile ("tour-done-2.txt").replaceWithText ("1");
        user.getChildFile ("page-prefs.json").replaceWithText (fullHistory ? "{\"vt-hist-full\":\"1\"}" : "{\"vt-hist-full\":\"0\"}");
    }

    ~RunFolder() { root.deleteRecursively(); }

    /** The environment of the processes started: this folder as user folder and home. */
    std::vector<std::string> environment() const
    {
        std::vector<std::string> env { "VANTREL_USER_DIR=" + user.getFullPathName().toStdString(),
                                       "HOME=" + root.getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0 && std::strncmp (*e, "VANTREL_USER_DIR=", 17) != 0)
                env.emplace_back (*e);
        return env;
    }

    juce::File root = juce::File::createTempFile ("vt-window");
    juce::File user = root.getChildFile ("user");
};

/** Starts a program with an environment, its standard output going to a file. */
pid_t start (std::string app, std::vector<std::string> args, std::vector<std::string> env, const juce::File& out)
{
    std::vector<char*> argv { app.data() };
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    pid_t pid = -1;
    const int failed = posix_spawn (&pid, app.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return failed != 0 ? -1 : pid;
}

void stop (pid_t pid)
{
    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
}

/** Runs the message loop for a while as a host's loop does, asleep until an event, with the
    view's 33 ms tick (the plug-in window's timer). The framework's runDispatchLoopUntil wakes
    every millisecond, which would cost more than the window itself. */
void runWindowFor (vt::HelperWebView* view, double seconds)
{
    struct Ticker final : juce::Timer
    {
        explicit Ticker (vt::HelperWebView* v) : view (v) {}
        void timerCallback() override
        {
            if (view != nullptr)
                view->tick();
        }
        vt::HelperWebView* view;
    } ticker (view);

    ticker.startTimer (33);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

bool waitFor (const std::function<bool()>& done, int seconds)
{
    for (int i = 0; i < seconds * 10 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return done();
}

/** The window benchmarks run the built bundles; another build's (today's, to compare) is named
    by VT_BENCH_VST3 or VT_BENCH_STANDALONE. */
std::string bundleOr (const char* variable, const char* built)
{
    const char* named = std::getenv (variable);
    return named != nullptr && *named != 0 ? named : built;
}

void StandaloneIdle (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    RunFolder folder (false);
    const auto log = folder.root.getChildFile ("page.log");
    auto env = folder.environment();
    env.push_back ("VANTREL_PAGE_LOG=" + log.getFullPathName().toStdString());

    const pid_t pid = start (bundleOr ("VT_BENCH_STANDALONE", VT_PLAIN_STANDALONE), {}, env, folder.root.getChildFile ("out.txt"));

    if (pid < 0)
    {
        state.SkipWithError ("cannot start the Standalone");
        return;
    }

    if (! waitFor ([&] { return log.loadFileAsString().contains ("ready"); }, 30))
        state.SkipWithError ("the page never said ready");
    else
    {
        juce::Thread::sleep (12000); // the page settles: the cards' layout, the first readings of no audio
        measure (state, { { "host", pid, {} } }, [] (double seconds) { juce::Thread::sleep ((int) (seconds * 1000)); });
    }

    stop (pid);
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

        std::string tool = VT_HOST_TOOL, command = "window", bundle = bundleOr ("VT_BENCH_VST3", VT_PLAIN_VST3), gtk = "--gtk2";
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

/** The VST3's window in the host tool (GTK 2 loaded first, as in Ardour), the plug-in fed a track
    in real time by the host's audio thread, its transport stopped on silence or playing. */
void pluginWindow (benchmark::State& state, bool playing, bool fullHistory, double settleSeconds)
{
    if (! haveDisplay (state))
        return;

    RunFolder folder (fullHistory);
    const auto log = folder.root.getChildFile ("page.log");
    auto env = folder.environment();
    env.push_back ("VANTREL_PAGE_LOG=" + log.getFullPathName().toStdString());
    HostWindow host (env);

    if (host.pid <= 0 || host.ask (playing ? "play" : "stop") != (playing ? "playing\n" : "stopped\n"))
    {
        state.SkipWithError ("cannot start the host tool");
        return;
    }

    const auto wait = [] (double seconds) { juce::Thread::sleep ((int) (seconds * 1000)); };

    // The host on its own first, once the plug-in has settled, loaded and fed, its window
    // closed; the audio thread is left out, being the processor's own work.
    const Part hostPart { "host", host.pid, vt::tools::TrackFeed::kThreadName };
    double elapsed = 0.0;
    wait (3.0);
    const auto alone = sharesOver ({ hostPart }, kMeasureSeconds, wait, elapsed);

    if (host.ask ("open") != "opened\n" || ! waitFor ([&] { return log.loadFileAsString().contains ("ready"); }, 30))
        state.SkipWithError ("the page never said ready in the helper");
    else
    {
        wait (settleSeconds);
        measure (state, { hostPart }, wait, alone);
    }

    host.ask ("quit");
}

/** The helper alone showing `html` (or the page `url`) in an 800 x 600 window for 20 s, once it
    has run 3 s. */
void helperPage (benchmark::State& state, const juce::String& html, const juce::String& url = {})
{
    if (! haveDisplay (state))
        return;

    const auto page = juce::File::createTempFile (".html");
    page.replaceWithText (html);

    const auto helper = juce::File (VT_HELPER);
    juce::DocumentWindow window ("page", juce::Colours::black, 0);
    auto* view = new vt::HelperWebView (url.isNotEmpty() ? url : juce::URL (page).toString (false), helper);
    view->setSize (800, 600);
    window.setContentOwned (view, true);
    window.setVisible (true);

    const auto runFor = [&] (double seconds) { runWindowFor (view, seconds); };

    runFor (3.0);

    if (view->getProcess().getState() != vt::WebViewProcess::State::running)
        state.SkipWithError ("the helper did not start");
    else
        measure (state, { { "helper", view->getProcess().getPid(), {} } }, runFor);

    window.clearContentComponent();
    page.deleteFile();
}

void HelperStillPage (benchmark::State& state)
{
    helperPage (state, "<!doctype html><html><body><h1>A page that does not change</h1></body></html>");
}

/* What the web view itself costs here for what the page does eight times a second while the host
   plays, whatever the page draws: pages of a few lines that change as often, shown by the helper
   alone, with no plug-in and no host. */
constexpr const char* kEightTimesASecond = "<!doctype html><html><body><h1>Eight times a second</h1>";

// A number of a few characters in the text is written anew.
void HelperFrames_text (benchmark::State& state)
{
    helperPage (state, juce::String (kEightTimesASecond) + "<span id=t>0</span><script>let n = 0;"
                       "setInterval(() => { document.getElementById('t').textContent = ++n; }, 125);</script></body></html>");
}

// A canvas the size of the slim history's (610 x 72) draws a line of 150 segments.
constexpr const char* kCanvas = "<canvas id=c width=610 height=72></canvas><script>let n = 0;"
                                "const g = document.getElementById('c').getContext('2d', { alpha: false });"
                                "const draw = () => { n++; g.fillStyle = '#222'; g.fillRect(0, 0, 610, 72); g.strokeStyle = '#f80';"
                                "g.beginPath(); g.moveTo(0, 36); for (let x = 0; x < 610; x += 4) g.lineTo(x, 36 + 30 * Math.sin((x + 4 * n) / 30));"
                                "g.stroke(); };</script>";

void HelperFrames_canvas (benchmark::State& state)
{
    helperPage (state, juce::String (kEightTimesASecond) + kCanvas + "<script>setInterval(draw, 125);</script></body></html>");
}

/* A stream of server-sent events from a loopback server, one each 125 ms of the size of a
   playing tick of the feed (about 6 KB: a status, four trace points, 256 scope pairs), which the
   page reads and draws nothing of, or for which it draws the canvas above: the least a playing
   page does. */
void streamPage (benchmark::State& state, bool drawing)
{
    std::string tick = "{\"status\":{\"playing\":true,\"out\":0.5,\"autoDb\":-1.5},\"trace\":[";
    juce::Random random (1);
    for (int point = 0; point < 4; ++point)
    {
        tick += point > 0 ? ",[" : "[";
        for (int field = 0; field < vt::PageFeed::kTracePointSize; ++field)
            tick += (field > 0 ? "," : "") + juce::String (random.nextFloat(), 3).toStdString();
        tick += "]";
    }
    tick += "],\"scope\":[";
    for (int n = 0; n < 2 * vt::PageFeed::kScopePairsSent; ++n)
        tick += (n > 0 ? "," : "") + juce::String (random.nextFloat() - 0.5f, 3).toStdString();
    tick += "]}";

    const std::string html = std::string (kEightTimesASecond) + kCanvas + "<script>let points = 0;"
                             "new EventSource('events').onmessage = (e) => { points += JSON.parse(e.data).trace.length;"
                             + (drawing ? " draw();" : "") + " };</script></body></html>";

    httplib::Server server;
    std::atomic<bool> stopping { false };
    server.Get ("/", [&] (const httplib::Request&, httplib::Response& res) { res.set_content (html, "text/html"); });
    server.Get ("/events", [&] (const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider ("text/event-stream", [&] (std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for (std::chrono::milliseconds (125));
            const auto event = "data: " + tick + "\n\n";
            return ! stopping && sink.write (event.data(), event.size());
        });
    });
    const int port = server.bind_to_any_port ("127.0.0.1");
    std::thread serving ([&] { server.listen_after_bind(); });

    helperPage (state, {}, "http://127.0.0.1:" + juce::String (port) + "/");

    stopping = true;
    server.stop();
    serving.join();
}

void HelperFrames_stream (benchmark::State& state) { streamPage (state, false); }
void HelperFrames_streamDrawn (benchmark::State& state) { streamPage (state, true); }

/** The share of a core of every process in the tree of `root` while `idle` ran (keys ending
    in "_pct"), and of all of them ("total_pct"). */
std::map<std::string, double> sharesOfTree (pid_t root, const std::function<void (double seconds)>& idle, double& elapsed)
{
    std::map<std::string, double> shares;
    double total = 0.0;

    for (const auto& [name, share] : sharesOver ({ { "host", root, {} } }, kMeasureSeconds, idle, elapsed))
    {
        shares[name + "_pct"] = share;
        total += share;
    }

    shares["total_pct"] = total;
    return shares;
}

void HiddenHostWindow (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;

    RunFolder folder (false);
    const auto log = folder.root.getChildFile ("page.log");
    auto env = folder.environment();
    env.push_back ("VANTREL_PAGE_LOG=" + log.getFullPathName().toStdString());
    HostWindow host (env);
    const auto pageReady = [&] { return waitFor ([&] { return log.loadFileAsString().contains ("ready"); }, 30); };
    const auto wait = [] (double seconds) { juce::Thread::sleep ((int) (seconds * 1000)); };

    // Hidden and closed in turn, three times: the host's own cost wanders more than the
    // window's, so each is the mean of its turns.
    const auto openAndHide = [&] {
        log.deleteFile();
        if (host.ask ("open") != "opened\n" || ! pageReady())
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
// Still: measured once the page is still, after the last of the track has left the history (the
// widest window shows 17 s of it) and the level readings have settled on silence.
BENCHMARK_CAPTURE (pluginWindow, WindowStill/slim, false, false, 25.0)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (pluginWindow, WindowStill/full, false, true, 25.0)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (pluginWindow, WindowPlaying/slim, true, false, 3.0)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (pluginWindow, WindowPlaying/full, true, true, 3.0)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperStillPage)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperFrames_text)->Name ("HelperFrames/text")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperFrames_canvas)->Name ("HelperFrames/canvas")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperFrames_stream)->Name ("HelperFrames/stream")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HelperFrames_streamDrawn)->Name ("HelperFrames/streamDrawn")->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (HiddenHostWindow)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
