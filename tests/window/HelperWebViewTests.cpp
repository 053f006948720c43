// The web-view helper as the window starts and ends it, the watchdog's commands through it,
// and the window's fallback when it cannot start. Under Xvfb.
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "editor/HelperWebView.h"
#include "support/ProcessTree.h"
#include "support/ScopedUserDir.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>

using namespace vt;
using namespace std::chrono_literals;

namespace
{
/** A folder of the test's own, with executable scripts in it. */
struct ScriptFolder
{
    ScriptFolder() { folder.createDirectory(); }
    ~ScriptFolder() { folder.deleteRecursively(); }

    juce::File script (const juce::String& name, const juce::String& body) const
    {
        auto file = folder.getChildFile (name);
        file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
        file.setExecutePermission (true);
        return file;
    }

    juce::File folder { juce::File::createTempFile ("vt-helper") };
};

} // namespace

TEST (WebViewProcess, StartsTheHelperWithTheWindowsArgumentsTheAddressOverItsChannelAndWithoutTheHostsToolkitPaths)
{
    ScriptFolder scripts;
    const auto seen = scripts.folder.getChildFile ("seen.txt");
    const auto helper = scripts.script ("helper", "read -r first <&3\n{ echo \"line:$first\"; for a in \"$@\"; do echo \"arg:$a\"; done; env; } > '"
                                                      + seen.getFullPathName() + "'\necho started >&3\nexec cat <&3 >/dev/null\n");

    test::ScopedEnv gtkPath ("GTK_PATH", "/usr/lib/some-gtk2-host");
    test::ScopedEnv libraryPath ("LD_LIBRARY_PATH", "/usr/lib/some-host");
    test::ScopedEnv kept ("VT_KEPT_FOR_THE_HELPER", "yes");

    WebViewProcess process;
    const juce::String url = "http://127.0.0.1:1234/tok'en; $(x)/";
    ASSERT_TRUE (process.start (helper, url, 4242)) << process.getError();
    ASSERT_TRUE (test::runUntil ([&] { process.poll(); return process.getState() == WebViewProcess::State::running; }, 5000));

    juce::StringArray lines;
    lines.addLines (seen.loadFileAsString());
    // The address, with its token, comes over the channel; the command line holds no part of it.
    const juce::StringArray expectedArgs { "line:home " + url, "arg:--socket", "arg:4242", "arg:--control-fd", "arg:3",
                                           "arg:--parent-pid", "arg:" + juce::String (::getpid()) };
    for (int i = 0; i < expectedArgs.size(); ++i)
        EXPECT_EQ (lines[i], expectedArgs[i]);
    EXPECT_TRUE (lines.contains ("VT_KEPT_FOR_THE_HELPER=yes"));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("GTK_PATH="));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("LD_LIBRARY_PATH="));

    // The helper ends with the end of its channel; stop reaps it.
    const auto pid = process.getPid();
    process.stop();
    EXPECT_TRUE (test::hasEnded (pid, ::getpid()));
    EXPECT_EQ (process.getState(), WebViewProcess::State::idle);
}

TEST (WebViewProcess, StopKillsAHelperThatIgnoresTheChannelWithinOneSecond)
{
    ScriptFolder scripts;
    const auto helper = scripts.script ("stubborn", "trap '' TERM HUP INT\necho started >&3\nexec sleep 60\n");

    WebViewProcess process;
    ASSERT_TRUE (process.start (helper, "http://127.0.0.1:1/x/", 1));
    ASSERT_TRUE (test::runUntil ([&] { process.poll(); return process.getState() == WebViewProcess::State::running; }, 5000));

    const auto pid = process.getPid();
    const auto started = std::chrono::steady_clock::now();
    process.stop();
    EXPECT_LT (std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE (test::hasEnded (pid, ::getpid()));

    // One still starting (a window opened and closed at once) is not asked and waited for.
    const auto slow = scripts.script ("slow", "trap '' TERM HUP INT\nexec sleep 60\n");
    ASSERT_TRUE (process.start (slow, "http://127.0.0.1:1/x/", 1));
    const auto slowPid = process.getPid();
    const auto closing = std::chrono::steady_clock::now();
    process.stop();
    EXPECT_LT (std::chrono::steady_clock::now() - closing, std::chrono::milliseconds (WebViewProcess::kQuitWaitMs));
    EXPECT_TRUE (test::hasEnded (slowPid, ::getpid()));
}

TEST (HelperWebView, WithoutAHelperSaysSoInOneLineAndOpensThePageInTheDefaultBrowser)
{
    ScriptFolder scripts;
    const auto opened = scripts.folder.getChildFile ("opened.txt");
    scripts.script ("xdg-open", "printf '%s\\n' \"$#\" \"$1\" > '" + opened.getFullPathName() + "'\n");
    test::ScopedEnv path ("PATH", (scripts.folder.getFullPathName() + ":/usr/bin:/bin").toRawUTF8());

    const juce::String url = "http://127.0.0.1:4321/token/";

    auto notRunnable = scripts.script ("not-runnable", "exit 0\n");
    notRunnable.setExecutePermission (false);

    // The line names what is missing: the helper, or the libraries the system cannot load it without.
    struct Case
    {
        const char* name;
        juce::File helper;
        const char* notice;
    };
    const Case cases[] = {
        { "missing", scripts.folder.getChildFile ("no-such-helper"), HelperWebView::kNoHelperText },
        { "not runnable", notRunnable, HelperWebView::kHelperCannotRunText },
        { "without its libraries",
          scripts.script ("unloadable", "echo 'libwebkit2gtk-4.0.so.37: cannot open shared object file' >&2\nexit 127\n"),
          HelperWebView::kNoWebKitText },
        { "ends before it starts", scripts.script ("broken", "echo 'cannot open the display' >&2\nexit 1\n"),
          HelperWebView::kNoViewText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto view = std::make_unique<HelperWebView> (url, c.helper);
        view->setSize (800, 600);

        ASSERT_TRUE (test::runUntil ([&] { view->tick(); return view->showsFallback(); }, 5000));
        EXPECT_TRUE (view->getNotice().isVisible());
        EXPECT_EQ (view->getNotice().getText(), c.notice);
        EXPECT_TRUE (view->getOpenButton().isVisible());
        EXPECT_FALSE (view->reload());
        EXPECT_FALSE (view->hideAndShow());

        // The browser is handed a page of the user's alone that leads to the address: the
        // address holds the token, and a command line is open to every user.
        opened.deleteFile();
        view->getOpenButton().triggerClick();
        ASSERT_TRUE (test::runUntil ([&] { return opened.loadFileAsString().contains ("\n"); }, 5000));
        const auto handOff = view->getBrowserHandOff().getFile();
        EXPECT_EQ (opened.loadFileAsString(), "1\n" + juce::URL (handOff).toString (false) + "\n");
        EXPECT_FALSE (opened.loadFileAsString().contains ("token"));
        EXPECT_TRUE (handOff.loadFileAsString().contains ("url=" + url + "\""));

        struct stat file {}, folder {};
        ASSERT_EQ (::stat (handOff.getFullPathName().toRawUTF8(), &file), 0);
        ASSERT_EQ (::stat (handOff.getParentDirectory().getFullPathName().toRawUTF8(), &folder), 0);
        EXPECT_EQ (file.st_mode & 0777, 0600u);
        EXPECT_EQ (folder.st_mode & 0777, 0700u);

        // Gone with the window.
        view.reset();
        EXPECT_FALSE (handOff.getParentDirectory().exists());
    }
}

TEST (HelperWebView, TheWatchdogsStepsReachThePageThroughTheHelperAndAKilledHelperIsStartedAgain)
{
    test::ScopedUserDir user;
    VantrelProcessor processor (kPlainBuild);
    auto window = std::make_unique<test::EditorWindow> (processor);
    auto& bridge = window->editor->getBridge();
    auto& view = window->editor->getHelperView();

    int readies = 0;
    bridge.onEventHandled = [&] (const juce::String& name, const juce::var&) { readies += name == "ready" ? 1 : 0; };

    ASSERT_TRUE (test::runUntil ([&] { return readies == 1; }, 60000)) << "the page never said ready";
    EXPECT_FALSE (view.showsFallback());
    ASSERT_EQ (view.getProcess().getState(), WebViewProcess::State::running);

    // Revived in place, the page keeps answering; reloaded, it says ready again.
    EXPECT_TRUE (view.hideAndShow());
    EXPECT_TRUE (view.reattach());
    EXPECT_TRUE (view.reload());
    ASSERT_TRUE (test::runUntil ([&] { return readies == 2; }, 30000)) << "the reload never reached the page";

    // A helper that dies is replaced at once, without the watchdog's reload, and the page comes
    // back; one that keeps dying soon after it starts is replaced only every few seconds.
    test::runUntil ([] { return false; }, (int) HelperWebView::kRestartSpacingMs);
    const auto first = view.getProcess().getPid();
    const auto reloads = bridge.getFeed().getReloadCount();
    const auto errors = test::badWindowErrors();
    ::kill (first, SIGKILL);
    ASSERT_TRUE (test::runUntil ([&] { return view.getProcess().getPid() != first && view.getProcess().isAlive(); }, 2000))
        << "no new helper within 2 s";
    EXPECT_TRUE (test::hasEnded (first, ::getpid()));
    ASSERT_TRUE (test::runUntil ([&] { return readies == 3; }, 30000)) << "the new helper never showed the page";
    EXPECT_EQ (bridge.getFeed().getReloadCount(), reloads);
    EXPECT_EQ (test::badWindowErrors(), errors)
        << "the window spoke to the dead helper's window (a GTK host ends on that)";

    const auto second = view.getProcess().getPid();
    ::kill (second, SIGKILL);
    test::runUntil ([] { return false; }, 1000);
    EXPECT_FALSE (view.getProcess().isAlive());
    ASSERT_TRUE (
        test::runUntil ([&] { return view.getProcess().isAlive(); }, (int) HelperWebView::kRestartSpacingMs + 2000));
    EXPECT_NE (view.getProcess().getPid(), second);

    // Closing the window ends the helper and every process it started.
    std::vector<pid_t> tree { view.getProcess().getPid() };
    for (const auto& p : test::descendants (view.getProcess().getPid()))
        tree.push_back (p.pid);

    const auto closing = std::chrono::steady_clock::now();
    window.reset();
    EXPECT_TRUE (test::allEndWithin (tree, std::chrono::duration_cast<std::chrono::milliseconds> (closing + 1s - std::chrono::steady_clock::now()),
                                     ::getpid()));
}

namespace
{
/** The helper's window inside the embedding's native window, seen from a connection of our own. */
struct EmbeddedClient
{
    EmbeddedClient() : display (XOpenDisplay (nullptr)) {}
    ~EmbeddedClient() { XCloseDisplay (display); }

    Window find (unsigned long host) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;

        if (XQueryTree (display, (Window) host, &root, &parent, &children, &count) != 0 && count > 0)
            found = children[0];

        if (children != nullptr)
            XFree (children);

        return found;
    }

    juce::Point<int> size (Window w) const
    {
        XWindowAttributes a {};
        XGetWindowAttributes (display, w, &a);
        return { a.width, a.height };
    }

    Window focus() const
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus (display, &w, &revert);
        return w;
    }

    Display* display;
};
} // namespace

TEST (HelperWebView, TheHelpersWindowFollowsTheEditorsSizeAndTakesTheFocusWhenTheWindowIsActive)
{
    test::ScopedUserDir user;
    VantrelProcessor processor (kPlainBuild);
    auto window = std::make_unique<test::EditorWindow> (processor);
    auto& view = window->editor->getHelperView();
    EmbeddedClient x;

    ASSERT_TRUE (test::runUntil ([&] { return view.getProcess().getState() == WebViewProcess::State::running; }, 30000));
    ASSERT_NE (view.getEmbedding(), nullptr);
    const auto host = view.getEmbedding()->getHostWindowID();
    Window client = 0;
    ASSERT_TRUE (test::runUntil ([&] { return (client = x.find (host)) != 0; }, 10000)) << "the helper never embedded its window";

    struct Case { int w, h; };
    for (const auto& c : { Case { 1000, 700 }, Case { 700, 560 }, Case { 1400, 820 } })
    {
        window->editor->setSize (c.w, c.h);
        EXPECT_TRUE (test::runUntil ([&] { return x.size (client) == juce::Point<int> (c.w, c.h); }, 5000))
            << c.w << "x" << c.h << ": the helper's window is " << x.size (client).toString();
    }

    window->toFront (true);
    EXPECT_TRUE (test::runUntil ([&] { return view.getEmbedding()->hasKeyboardFocus (false) && x.focus() == client; }, 5000))
        << "the page does not have the keyboard focus in an active window";
}

// A host hides a plug-in window by unmapping its own window around it (Ardour, when the window
// is closed), which the framework never learns: the helper hides its view then, so WebKit stops
// drawing the page, and shows it again with the window; the page keeps answering.
TEST (HelperWebView, AWindowTheHostHidesHidesThePageUntilItShowsAgain)
{
    test::ScopedUserDir user;
    VantrelProcessor processor (kPlainBuild);
    auto window = std::make_unique<test::EditorWindow> (processor);
    auto& bridge = window->editor->getBridge();
    auto& view = window->editor->getHelperView();
    EmbeddedClient x;

    int pongs = 0, readies = 0;
    bridge.onEventHandled = [&] (const juce::String& name, const juce::var&) {
        pongs += name == "pong" ? 1 : 0;
        readies += name == "ready" ? 1 : 0;
    };
    ASSERT_TRUE (test::runUntil ([&] { return readies == 1; }, 60000)) << "the page never said ready";
    EXPECT_FALSE (view.isPageHidden());
    EXPECT_TRUE (view.getProcess().isViewShown());

    const auto outer = (Window) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
    XUnmapWindow (x.display, outer);
    XSync (x.display, False);
    EXPECT_TRUE (test::runUntil ([&] { return view.isPageHidden() && ! view.getProcess().isViewShown(); }, 5000))
        << "the helper still shows its page in a hidden window";
    EXPECT_TRUE (window->isShowing()); // the framework is not told

    XMapWindow (x.display, outer);
    XSync (x.display, False);
    EXPECT_TRUE (test::runUntil ([&] { return ! view.isPageHidden() && view.getProcess().isViewShown(); }, 5000))
        << "the page did not come back with the window";
    const int heard = pongs;
    EXPECT_TRUE (test::runUntil ([&] { return pongs > heard; }, 5000)) << "the page stopped answering";
    EXPECT_EQ (readies, 1); // the same page, not loaded again

    // Hidden for long, the helper ends with every process it started; shown again, a new one
    // shows the page.
    view.setEndHiddenAfter (1000);
    std::vector<pid_t> tree { view.getProcess().getPid() };
    for (const auto& p : test::descendants (view.getProcess().getPid()))
        tree.push_back (p.pid);
    XUnmapWindow (x.display, outer);
    XSync (x.display, False);
    EXPECT_TRUE (test::runUntil ([&] { return ! view.getProcess().isAlive(); }, 5000))
        << "the helper of a hidden window did not end";
    EXPECT_TRUE (test::allEndWithin (tree, 2s, ::getpid()));

    XMapWindow (x.display, outer);
    XSync (x.display, False);
    EXPECT_TRUE (test::runUntil ([&] { return readies == 2; }, 30000)) << "no page when the window showed again";
    EXPECT_FALSE (view.showsFallback());
    EXPECT_EQ (test::badWindowErrors(), 0);
}
