#include "editor/PageBridge.h"
#include "editor/PageFeed.h"
#include "support/PageTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace vt;

namespace
{
struct FeedFixture : testing::Test
{
    FeedFixture()
    {
        window.isOnScreen = [this] { return onScreen; };
        window.reload = [this] { log.add ("reload"); };
        window.hideAndShow = [this] { log.add ("hideAndShow"); return true; };
        window.reattach = [this] { log.add ("reattach"); return true; };
    }

    std::vector<juce::var> sentValues (const char* name) const
    {
        std::vector<juce::var> out;
        for (const auto& s : output.named (name))
            out.push_back (s.value());
        return out;
    }

    void setReal (const char* id, float value)
    {
        auto* p = processor.real.getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    test::RecordingProcessor processor;
    test::RecordingOutput output;
    PageWindow window;
    bool onScreen = true;
    juce::StringArray log;
    PageFeed feed { processor, window, output };
};
} // namespace

TEST_F (FeedFixture, SendsNothingBeforeReadyAndEverythingAfter)
{
    feed.tick (100);
    EXPECT_TRUE (output.sent.empty());
    EXPECT_EQ (processor.statusCalls, 0);

    feed.pageReady (100);
    feed.tick (133);

    const auto params = sentValues ("params");
    ASSERT_EQ (params.size(), 1u);
    EXPECT_EQ (params[0].getDynamicObject()->getProperties().size(), processor.real.getParameters().size());
    EXPECT_EQ ((double) params[0]["ride"], 0.0);
    EXPECT_EQ ((double) params[0]["autoRange"], 4.0);
    EXPECT_EQ (output.named ("status").size(), 1u);

    // An idle page gets only the status.
    feed.tick (166);
    EXPECT_EQ (output.named ("params").size(), 1u);
    EXPECT_EQ (output.named ("status").size(), 2u);
    EXPECT_EQ (processor.statusCalls, 2);

    // "ready" again: every parameter once more.
    feed.pageReady (200);
    feed.tick (233);
    EXPECT_EQ (sentValues ("params").back().getDynamicObject()->getProperties().size(), processor.real.getParameters().size());
}

TEST_F (FeedFixture, SendsParametersThatMovedMoreThanTheThreshold)
{
    setReal ("outMix", 0.5f);
    feed.pageReady (0);
    feed.tick (10);

    setReal ("outMix", 0.500005f);
    feed.tick (20);
    EXPECT_EQ (output.named ("params").size(), 1u);

    setReal ("outMix", 0.50002f);
    feed.tick (30);
    ASSERT_EQ (output.named ("params").size(), 2u);
    EXPECT_EQ (output.named ("params").back().json.substr (0, 10), "{\"outMix\":");
}

TEST_F (FeedFixture, SendsTheNewestTracePointsRounded)
{
    processor.traceCount = 1000;
    feed.pageReady (0);
    EXPECT_EQ (feed.getTraceRead(), 489);
    feed.tick (10);

    auto traces = sentValues ("trace");
    ASSERT_EQ (traces.size(), 1u);
    ASSERT_EQ (traces[0].size(), 511);
    EXPECT_EQ ((int) traces[0][0][0], 489);
    EXPECT_EQ ((int) traces[0][510][0], 999);
    EXPECT_EQ (traces[0][0].size(), 126);

    // Nothing new: no trace event.
    feed.tick (20);
    EXPECT_EQ (output.named ("trace").size(), 1u);

    // Fallen behind by more than a ring: only the newest 512.
    processor.traceCount = 100;
    feed.pageReady (30);
    processor.traceCount = 900;
    feed.tick (40);
    traces = sentValues ("trace");
    ASSERT_EQ (traces.back().size(), 512);
    EXPECT_EQ ((int) traces.back()[0][0], 388);
    EXPECT_EQ ((int) traces.back()[511][0], 899);

    // Song position to thousandths, input peak to ten-thousandths.
    processor.tracePoint = [] (std::int32_t, int f) { return f == 124 ? 12.3456f : f == 125 ? 0.123456f : f == 3 ? -0.1f : 0.0f; };
    processor.traceCount = 901;
    feed.tick (50);
    const auto json = output.named ("trace").back().json;
    EXPECT_NE (json.find (",12.346,0.1235]]"), std::string::npos) << json;
    EXPECT_NE (json.find ("[0,0,0,-0.1,0"), std::string::npos) << json;

    // A new page after fewer than 512 points gets them all.
    processor.traceCount = 300;
    feed.pageReady (60);
    EXPECT_EQ (feed.getTraceRead(), 0);
}

TEST_F (FeedFixture, SendsTheNewestScopePairsWhenTheCountChanged)
{
    feed.pageReady (0);
    processor.scopeCount = 100;
    feed.tick (10);
    auto scopes = sentValues ("scope");
    ASSERT_EQ (scopes.size(), 1u);
    ASSERT_EQ (scopes[0].size(), 200);
    EXPECT_EQ ((int) scopes[0][198], 99);
    EXPECT_EQ ((int) scopes[0][199], -99);

    processor.scopeCount = 5000;
    feed.tick (20);
    scopes = sentValues ("scope");
    ASSERT_EQ (scopes.back().size(), 512);
    EXPECT_EQ ((int) scopes.back()[0], 4744);
    EXPECT_EQ ((int) scopes.back()[511], -4999);

    feed.tick (30);
    EXPECT_EQ (output.named ("scope").size(), 2u);
}

TEST_F (FeedFixture, WatchdogRevivesAPageThatStopsAnswering)
{
    feed.pageReady (0);

    // Quiet for 3 s: hidden and shown once.
    for (std::uint32_t t = 33; t <= 3000; t += 33)
        feed.tick (t);
    EXPECT_EQ (log, juce::StringArray ({ "hideAndShow" }));

    // A "pong" resets the stages.
    feed.pageHeard (3000);
    for (std::uint32_t t = 3033; t <= 5400; t += 33)
        feed.tick (t);
    EXPECT_EQ (log.size(), 1);

    // Then quiet for good: hide/show, re-attach 2.5 s later, reload 10 s after that.
    for (std::uint32_t t = 5433; t <= 3000 + 18000; t += 33)
        feed.tick (t);
    EXPECT_EQ (log, juce::StringArray ({ "hideAndShow", "hideAndShow", "reattach", "reload" }));
    EXPECT_FALSE (feed.isPageReady());
    EXPECT_EQ (feed.getReloadCount(), 1);

    // Nothing is sent to a page that has not said "ready" again.
    const auto sentBefore = output.sent.size();
    feed.tick (21100);
    EXPECT_EQ (output.sent.size(), sentBefore);

    // It never answers: loaded again every 10 s, not given up on.
    for (std::uint32_t t = 21133; t <= 21000 + 35000; t += 33)
        feed.tick (t);
    EXPECT_EQ (feed.getReloadCount(), 4);

    feed.pageReady (56000);
    feed.tick (56033);
    EXPECT_TRUE (feed.isPageReady());
    EXPECT_GT (output.sent.size(), sentBefore);
}

TEST_F (FeedFixture, WatchdogReattachesInsteadOfReloadingAHiddenWindow)
{
    onScreen = false;
    feed.pageReady (0);

    for (std::uint32_t t = 33; t <= 30000; t += 33)
        feed.tick (t);

    EXPECT_EQ (log, juce::StringArray ({ "hideAndShow", "reattach", "reattach", "reattach" }));
    EXPECT_TRUE (feed.isPageReady());
}

// A host may hide the window for minutes (Ardour hides a closed plug-in window): nothing is made
// for the page meanwhile, the watchdog leaves it alone, and when it shows again it gets every
// parameter (changes made meanwhile included) and the newest trace, as after "ready".
TEST_F (FeedFixture, AHiddenPageGetsNothingAndEverythingWhenShownAgain)
{
    bool showing = true;
    window.isShowing = [&] { return showing; };
    processor.traceCount = 10;
    feed.pageReady (0);
    feed.tick (33);
    const auto sentShown = output.sent.size();
    ASSERT_EQ (output.named ("params").size(), 1u);

    showing = false;
    setReal ("autoRange", 7.0f);
    processor.traceCount = 700;
    for (std::uint32_t t = 66; t <= 60000; t += 33)
        feed.tick (t);
    EXPECT_EQ (output.sent.size(), sentShown);
    EXPECT_EQ (processor.statusCalls, 1 + (60000 - 66) / 33 + 1); // its bookkeeping goes on
    EXPECT_TRUE (log.isEmpty());
    EXPECT_TRUE (feed.isPageReady());

    showing = true;
    feed.tick (60033);
    const auto params = sentValues ("params");
    ASSERT_EQ (params.size(), 2u);
    EXPECT_EQ (params[1].getDynamicObject()->getProperties().size(), processor.real.getParameters().size());
    EXPECT_EQ ((double) params[1]["autoRange"], 7.0);
    const auto traces = sentValues ("trace");
    ASSERT_EQ (traces.size(), 2u);
    EXPECT_EQ ((int) traces[1][0][0], 189);

    // The watchdog counts from the moment it shows.
    for (std::uint32_t t = 60066; t <= 62400; t += 33)
        feed.tick (t);
    EXPECT_TRUE (log.isEmpty());
    for (std::uint32_t t = 62433; t <= 63100; t += 33)
        feed.tick (t);
    EXPECT_EQ (log, juce::StringArray ({ "hideAndShow" }));
}

TEST (PageBridgeOutput, DropsEventsForAHiddenWebView)
{
    bool showing = true;
    auto processor = std::make_unique<test::RecordingProcessor>();
    auto* recorder = processor.get();
    PageWindow window = PageBridge::headlessWindow (recorder->real);
    window.isShowing = [&] { return showing; };

    PageBridge bridge (std::move (processor), window);
    ASSERT_TRUE (bridge.start());
    const auto port = bridge.getServer().getPort();
    const auto path = "/" + bridge.getServer().getToken() + "/events";

    httplib::Client client ("127.0.0.1", port);
    ASSERT_TRUE (client.Post (path.c_str(), R"({"page":"p","seq":0,"events":[["ready",{}],["resize",{"w":800,"h":600}]]})",
                              "application/json"));
    bridge.deliverPending();
    EXPECT_EQ ((int) recorder->real.getParameterState().state["editorW"], 800);

    bridge.emit ("shown", juce::var (1));
    showing = false;
    bridge.emit ("hidden", juce::var (2));
    bridge.tick();
    EXPECT_EQ (recorder->statusCalls, 1); // asked for although it is dropped

    // A stream that resumes from the start gets what was queued: only what was sent while shown.
    const auto stream = test::rawExchange (port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                                                     + "\r\nLast-Event-ID: 0\r\n\r\n", 700);
    EXPECT_NE (stream.find ("[\"extras\","), std::string::npos);
    EXPECT_NE (stream.find ("[\"resized\",{\"w\":800,\"h\":600}]"), std::string::npos);
    EXPECT_NE (stream.find ("[\"shown\",1]"), std::string::npos);
    EXPECT_EQ (stream.find ("hidden"), std::string::npos);
    EXPECT_EQ (stream.find ("status"), std::string::npos);
}
