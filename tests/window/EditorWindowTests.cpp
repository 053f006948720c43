// The plug-in window with its real web view, under Xvfb.
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/PageTestSupport.h"
#include "support/ProcessTree.h"
#include "support/ScopedUserDir.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace vt;

namespace
{
// Counts the port as open only if a whole GET gets at least one byte back; a refused connection
// and one that is accepted but never answered both give false.
bool portOpen (int port)
{
    return ! test::rawExchange (port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 500).empty();
}
} // namespace

TEST (EditorWindow, OpensAtTheStoredSizeWithinItsLimits)
{
    test::ScopedUserDir user;

    {
        // A processor with nothing stored opens at 1000 x 700. The inner scope destroys the window
        // before the processor it was built on.
        VantrelProcessor processor (kPlainBuild);
        test::EditorWindow window (processor);
        EXPECT_EQ (window.editor->getWidth(), 1000);
        EXPECT_EQ (window.editor->getHeight(), 700);
        EXPECT_EQ ((int) processor.getParameterState().state["editorW"], 1000);
        EXPECT_EQ ((int) processor.getParameterState().state["editorH"], 700);
    }

    // The sizes are juce::var so that a case can store text as well as numbers. 2000 x 100 is held
    // to 1800 x 520, one side cut and the other raised; 1234 x 876 lies within the limits and
    // stays; text counts as 0 and so ends at the minimum, 640 x 520, not at the 1000 x 700
    // default.
    struct Case { juce::var w, h; int width, height; };
    const Case cases[] = {
        { 2000, 100, 1800, 520 },
        { 1234, 876, 1234, 876 },
        { "wide", "tall", 640, 520 },
    };

    for (const auto& c : cases)
    {
        VantrelProcessor processor (kPlainBuild);
        // Stored before the window is built, because the size is checked right after construction.
        processor.getParameterState().state.setProperty ("editorW", c.w, nullptr);
        processor.getParameterState().state.setProperty ("editorH", c.h, nullptr);
        test::EditorWindow window (processor);
        EXPECT_EQ (window.editor->getWidth(), c.width) << c.w.toString();
        EXPECT_EQ (window.editor->getHeight(), c.height) << c.h.toString();
    }
}

TEST (EditorWindow, ThePageLoadsSaysReadyAndClosingJoinsWithRequestsInFlight)
{
    test::ScopedUserDir user;
    VantrelProcessor processor (kMidiBuild);
    // Held by pointer so that the test can destroy the window midway and still look at the
    // processor. `bridge` belongs to the editor and must not be used after that.
    auto window = std::make_unique<test::EditorWindow> (processor);
    auto& bridge = window->editor->getBridge();

    ASSERT_TRUE (test::runUntil ([&] { return bridge.getFeed().isPageReady(); }, 60000)) << "the page never said ready";

    // Copies, since the port is tried again once the window and its server are gone.
    const auto port = bridge.getServer().getPort();
    const auto token = bridge.getServer().getToken();

    // Every local user can read every command line: none may hold the page's token, neither the
    // helper's nor those of the web processes it started, nor any other on the machine.
    const auto windowProcesses = test::descendants (::getpid());
    // Without a running helper the search for the token below would pass and prove nothing.
    ASSERT_TRUE (std::any_of (windowProcesses.begin(), windowProcesses.end(),
                              [] (const test::ProcessInfo& p) { return p.name == "vantrel-webview"; }));
    EXPECT_GT (windowProcesses.size(), 1u) << "the helper and its web processes";
    for (const auto& p : test::allProcesses())
        EXPECT_EQ (test::commandLine (p.pid).find (token), std::string::npos) << p.pid << " " << p.name;

    // The page asks for a size through its own events; the window follows.
    const auto host = "127.0.0.1:" + std::to_string (port);
    const std::string resize = R"({"page":"test","seq":0,"events":[["resize",{"w":900,"h":600}]]})";
    EXPECT_EQ (test::statusOf (test::rawExchange (port, "POST /" + token + "/events HTTP/1.1\r\nHost: " + host
                                                           + "\r\nContent-Length: " + std::to_string (resize.size())
                                                           + "\r\nConnection: close\r\n\r\n" + resize)), 204);
    // The 204 only answers the request; the new size is waited for separately.
    ASSERT_TRUE (test::runUntil ([&] { return window->editor->getWidth() == 900; }, 5000));
    EXPECT_EQ ((int) processor.getParameterState().state["editorH"], 600);

    // A POST whose body is still arriving when the host closes the window.
    const int sock = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (sock, (sockaddr*) &addr, sizeof (addr)), 0);
    // The header promises 5000 bytes and one is sent, so the server is left expecting 4999 more.
    const std::string partial = "POST /" + token + "/events HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 5000\r\n\r\n{";
    ::send (sock, partial.data(), partial.size(), MSG_NOSIGNAL);
    // Leaves the server 100 ms to take up the request before the window closes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // A MIDI learn that is pending when the window closes ends with it.
    bridge.getEvents().dispatch ("learnAll", juce::var (new juce::DynamicObject()), 0);
    // Makes sure a learn really is pending, or the empty checks after closing would hold anyway.
    ASSERT_TRUE (processor.getMidiLearn().learning.isNotEmpty());

    const auto started = std::chrono::steady_clock::now();
    window.reset();
    EXPECT_TRUE (processor.getMidiLearn().learning.isEmpty());
    EXPECT_TRUE (processor.getMidiLearn().queue.isEmpty());
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));
    // The test's own socket is still open here, so the port has to close without the client
    // hanging up first.
    EXPECT_FALSE (portOpen (port));
    ::close (sock);
}
