#include "editor/PageBridge.h"
#include "editor/PageServer.h"
#include "support/PageTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace vt;
using vt::test::rawExchange;
using vt::test::statusOf;

namespace
{
struct ServerFixture : testing::Test
{
    void SetUp() override
    {
        server = std::make_unique<PageServer> (PageServer::Callbacks {
            [] (const std::string& path) { return PageBridge::pageResource (path, true); },
            [] { return std::string ("window.__VT_BOOT__={};"); },
            [this] (std::vector<PageEvent>&& batch) {
                std::lock_guard<std::mutex> lock (eventsLock);
                for (auto& e : batch)
                    events.push_back (std::move (e));
            } });
        ASSERT_TRUE (server->start());
        base = "/" + server->getToken();
        host = "127.0.0.1:" + std::to_string (server->getPort());
    }

    httplib::Client client() const
    {
        httplib::Client c ("127.0.0.1", server->getPort());
        c.set_read_timeout (5, 0);
        return c;
    }

    std::string get (const std::string& path, const std::string& hostHeader, const std::string& origin = {}) const
    {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
        if (! origin.empty())
            request += "Origin: " + origin + "\r\n";
        return rawExchange (server->getPort(), request + "Connection: close\r\n\r\n");
    }

    int post (const std::string& body) const
    {
        auto c = client();
        auto result = c.Post ((base + "/events").c_str(), body, "application/json");
        return result ? result->status : 0;
    }

    std::vector<PageEvent> received()
    {
        std::lock_guard<std::mutex> lock (eventsLock);
        return events;
    }

    std::unique_ptr<PageServer> server;
    std::string base, host;
    std::mutex eventsLock;
    std::vector<PageEvent> events;
};

std::string batch (const std::string& page, int seq, int first, int count)
{
    std::string body = "{\"page\":\"" + page + "\",\"seq\":" + std::to_string (seq) + ",\"events\":[";
    for (int i = 0; i < count; ++i)
        body += (i ? "," : "") + std::string ("[\"e\",{\"n\":") + std::to_string (first + i) + "}]";
    return body + "]}";
}
} // namespace

TEST_F (ServerFixture, RefusesRequestsWithoutTheTokenOrFromElsewhere)
{
    const auto own = "http://" + host;
    const auto wrongToken = "/" + PageServer::makeToken() + "/";
    auto shortToken = base.substr (0, base.size() - 1) + "/";

    struct Case { std::string path, host, origin; int status; };
    const Case cases[] = {
        { base + "/", host, "", 200 },
        { base + "/", host, own, 200 },
        { base + "/index.html", host, "", 200 },
        { base + "/kestrova-update.js", host, "", 200 },
        { base + "/bridge.js", host, "", 200 },
        { base + "/nothing.js", host, "", 404 },
        { base + "/INDEX.html", host, "", 404 },
        { "/", host, "", 403 },
        { "/index.html", host, "", 403 },
        { wrongToken, host, "", 403 },
        { shortToken, host, "", 403 },
        { base, host, "", 403 },
        { base + "/", "localhost:" + std::to_string (server->getPort()), "", 403 },
        { base + "/", "evil.example:" + std::to_string (server->getPort()), "", 403 },
        { base + "/", "127.0.0.1", "", 403 },
        { base + "/", host, "http://evil.example", 403 },
        { base + "/", host, "null", 403 },
        { base + "/", host, "http://127.0.0.1:1", 403 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (statusOf (get (c.path, c.host, c.origin)), c.status) << c.path << " host " << c.host << " origin " << c.origin;

    // A POST from a foreign origin delivers nothing, even with the token.
    const auto refused = rawExchange (server->getPort(),
        "POST " + base + "/events HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://evil.example\r\n"
        "Content-Type: application/json\r\nContent-Length: 45\r\nConnection: close\r\n\r\n"
        "{\"page\":\"x\",\"seq\":0,\"events\":[[\"ready\",{}]]}");
    EXPECT_EQ (statusOf (refused), 403);
    EXPECT_TRUE (received().empty());
}

TEST_F (ServerFixture, ServesThePageWithTheBridgeFirstAndNoPlaceholders)
{
    auto c = client();
    auto page = c.Get ((base + "/index.html?x=1").c_str());
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (page->get_header_value ("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE (page->get_header_value ("Content-Security-Policy").empty());
    EXPECT_EQ (page->get_header_value ("Cache-Control"), "no-store");

    const auto& html = page->body;
    const auto bridgeAt = html.find ("<script src=\"bridge.js\"></script>");
    ASSERT_NE (bridgeAt, std::string::npos);
    EXPECT_LT (bridgeAt, html.find ("<script", bridgeAt + 1));
    for (const char* placeholder : { "__VT_MIDI__", "__VT_VERSION__", "__VT_BUILD__" })
        EXPECT_EQ (html.find (placeholder), std::string::npos) << placeholder;
    EXPECT_NE (html.find ("'1' === '1'"), std::string::npos);

    auto script = c.Get ((base + "/kestrova-update.js").c_str());
    ASSERT_TRUE (script);
    EXPECT_EQ (script->get_header_value ("Content-Type"), "text/javascript");
    EXPECT_NE (script->body.find ("KestrovaUpdate"), std::string::npos);
}

TEST_F (ServerFixture, RefusesOversizedAndMalformedBodies)
{
    std::string huge = "{\"page\":\"p\",\"seq\":0,\"events\":[[\"big\",\"";
    huge.append (PageServer::kMaxBodyBytes, 'x');
    huge += "\"]]}";
    EXPECT_EQ (post (huge), 413);

    std::string deep (100000, '[');
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":" + deep), 400);
    EXPECT_EQ (post ("not json"), 400);
    EXPECT_EQ (post ("[[\"ready\",{}]]"), 400);
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":{}}"), 400);

    // Elements that are not [name, value] with a short text name are skipped, the rest kept.
    const std::string longName (PageServer::kMaxEventNameLength + 1, 'n');
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":[5,[],[3,{}],[\"\",1],[\"" + longName + "\",1],[\"ok\"],[\"ok2\",[1,2]]]}"), 204);

    const auto got = received();
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].name, "ok");
    EXPECT_TRUE (got[0].payload.isVoid());
    EXPECT_EQ (got[1].name, "ok2");
    EXPECT_EQ (got[1].payload.size(), 2);
}

TEST_F (ServerFixture, DeliversABurstOfEventsInOrderOnceEach)
{
    std::mt19937 random (7);
    int sent = 0, seq = 0;

    while (sent < 1000)
    {
        const int count = juce::jmin (1000 - sent, 1 + (int) (random() % 40));
        ASSERT_EQ (post (batch ("page-a", seq, sent, count)), 204);

        // Now and then the answer "got lost" and the page sends the same batch again.
        if (random() % 5 == 0)
        {
            ASSERT_EQ (post (batch ("page-a", seq, sent, count)), 204);
        }

        sent += count;
        seq += count;
    }

    // A new page starts its own numbering.
    ASSERT_EQ (post (batch ("page-b", 0, 1000, 3)), 204);

    const auto got = received();
    ASSERT_EQ (got.size(), 1003u);

    for (int i = 0; i < 1003; ++i)
        ASSERT_EQ ((int) got[(size_t) i].payload["n"], i) << "at " << i;
}

namespace
{
/** Reads an event stream on its own thread until stopped or closed. */
struct StreamReader
{
    StreamReader (int port, const std::string& path, const std::string& host, const std::string& lastId = {})
    {
        sock = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) port);
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (sock, (sockaddr*) &addr, sizeof (addr)) == 0;
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/event-stream\r\n";
        if (! lastId.empty())
            request += "Last-Event-ID: " + lastId + "\r\n";
        request += "\r\n";
        ::send (sock, request.data(), request.size(), MSG_NOSIGNAL);
        reader = std::thread ([this] {
            char buffer[4096];
            for (;;)
            {
                const auto got = ::recv (sock, buffer, sizeof (buffer), 0);
                if (got <= 0)
                    break;
                std::lock_guard<std::mutex> lock (textLock);
                text.append (buffer, (std::size_t) got);
            }
            closed = true;
        });
    }

    ~StreamReader()
    {
        ::shutdown (sock, SHUT_RDWR);
        reader.join();
        ::close (sock);
    }

    bool waitFor (const std::string& needle, int ms = 3000)
    {
        for (int i = 0; i < ms / 5; ++i)
        {
            {
                std::lock_guard<std::mutex> lock (textLock);
                if (text.find (needle) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return false;
    }

    std::string snapshot()
    {
        std::lock_guard<std::mutex> lock (textLock);
        return text;
    }

    int sock = -1;
    bool connected = false;
    std::atomic<bool> closed { false };
    std::mutex textLock;
    std::string text;
    std::thread reader;
};
} // namespace

TEST_F (ServerFixture, StreamsEventsInOrderAndResumesAfterAReconnect)
{
    server->send ("before", "1"); // for a page that is gone: a fresh stream drops it

    {
        StreamReader stream (server->getPort(), base + "/events", host);
        ASSERT_TRUE (stream.waitFor ("retry:"));
        server->send ("a", "{\"x\":\"line\\nbreak\"}");
        server->send ("b", "[1,\n2]");
        ASSERT_TRUE (stream.waitFor ("data: [\"b\""));

        const auto text = stream.snapshot();
        EXPECT_EQ (text.find ("before"), std::string::npos);
        EXPECT_NE (text.find ("id: 2\ndata: [\"a\",{\"x\":\"line\\nbreak\"}]\n\n"), std::string::npos);
        EXPECT_NE (text.find ("id: 3\ndata: [\"b\",[1, 2]]\n\n"), std::string::npos);
    }

    server->send ("c", "3");

    // The same page reconnecting after event 2 gets 3 and the one it missed.
    StreamReader again (server->getPort(), base + "/events", host, "2");
    ASSERT_TRUE (again.waitFor ("data: [\"c\""));
    EXPECT_NE (again.snapshot().find ("id: 3\n"), std::string::npos);
    EXPECT_EQ (again.snapshot().find ("id: 2\n"), std::string::npos);

    // A newer stream takes over; the older one is ended.
    StreamReader newer (server->getPort(), base + "/events", host);
    ASSERT_TRUE (newer.waitFor ("retry:"));
    for (int i = 0; i < 400 && ! again.closed; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_TRUE (again.closed);
    EXPECT_EQ (server->getStreamCount(), 3);
}

TEST_F (ServerFixture, StopsAndJoinsWithRequestsInFlight)
{
    StreamReader stream (server->getPort(), base + "/events", host);
    ASSERT_TRUE (stream.waitFor ("retry:"));

    // A POST whose body never finishes arriving.
    const int sock = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) server->getPort());
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (sock, (sockaddr*) &addr, sizeof (addr)), 0);
    const std::string partial = "POST " + base + "/events HTTP/1.1\r\nHost: " + host
                                + "\r\nContent-Length: 100000\r\n\r\n{\"page\":\"p\",";
    ::send (sock, partial.data(), partial.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const auto started = std::chrono::steady_clock::now();
    auto stopped = std::async (std::launch::async, [this] { server->stop(); });
    ASSERT_EQ (stopped.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (2500));
    EXPECT_FALSE (server->isRunning());

    for (int i = 0; i < 200 && ! stream.closed; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_TRUE (stream.closed);
    EXPECT_TRUE (received().empty());
    ::close (sock);

    server->stop(); // a second stop does nothing
}

TEST (PageServerText, PutsTheBridgeTagAfterTheHeadTag)
{
    const std::string tag = "<script src=\"bridge.js\"></script>";
    EXPECT_EQ (PageServer::withBridgeTag ("<html><head><title>x</title>"), "<html><head>" + tag + "<title>x</title>");
    EXPECT_EQ (PageServer::withBridgeTag ("<HEAD lang=x>y"), "<HEAD lang=x>" + tag + "y");
    EXPECT_EQ (PageServer::withBridgeTag ("<header>z"), tag + "<header>z");
    EXPECT_EQ (PageServer::makeToken().size(), 64u);
    EXPECT_NE (PageServer::makeToken(), PageServer::makeToken());
}
