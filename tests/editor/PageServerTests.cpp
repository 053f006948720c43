#include "editor/PageBridge.h"
#include "editor/PageServer.h"
#include "support/PageTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <random>
#include <poll.h>
#include <sys/wait.h>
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
            [this] (std::vector<PageEvent>&& batch, std::size_t) {
                if (refuseBatches > 0)
                {
                    --refuseBatches;
                    return false;
                }
                std::lock_guard<std::mutex> lock (eventsLock);
                for (auto& e : batch)
                    events.push_back (std::move (e));
                return true;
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
    std::atomic<int> refuseBatches { 0 };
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

    // Too many values to be read at all, or nested too deep to be read safely.
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":" + std::string (100000, '[')), 413);
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":" + std::string (1000, '[')), 400);
    EXPECT_EQ (post ("not json"), 400);
    EXPECT_EQ (post ("[[\"ready\",{}]]"), 400);
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":{}}"), 400);

    // Elements that are not [name, value] with a short text name are skipped, the rest kept.
    const std::string longName (PageServer::kMaxEventNameLength + 1, 'n');
    EXPECT_EQ (post ("{\"page\":\"p\",\"seq\":0,\"events\":[5,[],[3,{}],[\"\",1],[\"" + longName + "\",1],[\"ok\"],[\"ok2\",[1,2]]]}"), 200);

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
        sock = test::connectLoopback (port);
        connected = sock >= 0;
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
    const int sock = test::connectLoopback (server->getPort());
    ASSERT_GE (sock, 0);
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

//==============================================================================
// Hostile clients on the loopback address. Each attack runs in a child process for a bounded
// time, so that the memory and descriptors this process holds are the server's alone, while
// the test keeps loading the page and measures how long each load takes.
namespace
{
using Clock = std::chrono::steady_clock;

std::size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (std::size_t) resident * (std::size_t) ::sysconf (_SC_PAGESIZE);
}

int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir ("/proc/self/fd"))
    {
        while (::readdir (dir) != nullptr)
            ++count;
        ::closedir (dir);
    }
    return count;
}

/** Runs body in a child process; the child ends when body returns, and what body returns is
    read back by finish(). */
struct ChildProcess
{
    explicit ChildProcess (const std::function<int()>& body)
    {
        if (::pipe (result) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::close (result[0]);
            const int value = body();
            [[maybe_unused]] const auto written = ::write (result[1], &value, sizeof (value));
            ::_exit (0);
        }
        ::close (result[1]);
    }

    int finish()
    {
        int value = -1;
        if (pid > 0)
        {
            // The child bounds its own time; it is ended only if it overstays by far.
            for (int i = 0; i < 1000 && ::waitpid (pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (::waitpid (pid, nullptr, WNOHANG) == 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
            if (::read (result[0], &value, sizeof (value)) != (ssize_t) sizeof (value))
                value = -1;
            ::close (result[0]);
            pid = -1;
        }
        return value;
    }

    ~ChildProcess() { finish(); }

    int result[2] { -1, -1 };
    pid_t pid = -1;
};

/** What the server's process looked like while an attack ran. */
struct UnderAttack
{
    int loads = 0, failedLoads = 0;
    Clock::duration slowestLoad {};
    std::size_t residentGrowth = 0;
    int descriptorGrowth = 0;
    int attackResult = 0;
};

constexpr auto kAttackTime = std::chrono::milliseconds (3000);

UnderAttack loadThePageDuring (int port, const std::string& pagePath, const std::function<int (int port)>& attack)
{
    UnderAttack seen;
    const auto residentBefore = residentBytes();
    const auto descriptorsBefore = openDescriptors();
    const auto request = "GET " + pagePath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                         + "\r\nConnection: close\r\n\r\n";

    ChildProcess child ([&] { return attack (port); });
    const auto end = Clock::now() + kAttackTime;

    while (Clock::now() < end)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto started = Clock::now();
        const auto reply = test::rawExchange (port, request, 2000);
        const auto took = Clock::now() - started;
        ++seen.loads;
        seen.failedLoads += statusOf (reply) == 200 && reply.find ("</html>") != std::string::npos ? 0 : 1;
        seen.slowestLoad = std::max (seen.slowestLoad, took);
        seen.residentGrowth = std::max (seen.residentGrowth, residentBytes() - std::min (residentBytes(), residentBefore));
        seen.descriptorGrowth = std::max (seen.descriptorGrowth, openDescriptors() - descriptorsBefore);
    }

    seen.attackResult = child.finish();
    return seen;
}

// Sends start, then chunk over and over, on one connection until the server ends it or the time
// is up; returns 1 when the server ended the connection.
int flood (int port, const std::string& start, const std::string& chunk, std::chrono::milliseconds within)
{
    const int sock = test::connectLoopback (port);
    if (sock < 0)
        return 0;
    timeval tv { 0, 200000 };
    ::setsockopt (sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
    ::send (sock, start.data(), start.size(), MSG_NOSIGNAL);
    const auto end = Clock::now() + within;
    int ended = 0;
    while (Clock::now() < end)
    {
        if (::send (sock, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        {
            ended = 1;
            break;
        }
    }
    ::close (sock);
    return ended;
}
} // namespace

TEST_F (ServerFixture, KeepsServingThePageWhileHostileClientsMisbehave)
{
#if defined(__SANITIZE_THREAD__)
    // The attackers run in a forked child so that what is measured is the server's own memory
    // and descriptors; the thread checker cannot follow a child that starts threads. The limits
    // are tested in the plain build.
    GTEST_SKIP();
#endif
    const auto descriptorsAtStart = openDescriptors();
    const auto within = kAttackTime - std::chrono::milliseconds (300);
    const std::string head = "GET /" + server->getToken() + "/ HTTP/1.1\r\nHost: " + host + "\r\n";

    struct Attack
    {
        const char* name;
        std::function<int (int)> run;
        int minResult; // what the attack must have seen of the server's limits
    };

    const Attack attacks[] = {
        // Tens of megabytes of headers on a few connections: each is cut off at the head limit.
        { "huge header lines", [&] (int port) {
              std::vector<std::thread> clients;
              std::atomic<int> ended { 0 };
              for (int i = 0; i < 4; ++i)
                  clients.emplace_back ([&] { ended += flood (port, head, "X-Fill: " + std::string (65000, 'a') + "\r\n", within); });
              for (auto& c : clients)
                  c.join();
              return ended.load();
          }, 4 },
        { "one endless header", [&] (int port) {
              return flood (port, head + "X-Fill: ", std::string (65536, 'b'), within);
          }, 1 },
        { "many small headers", [&] (int port) {
              std::string lines;
              for (int i = 0; i < 4096; ++i)
                  lines += "a: b\r\n";
              return flood (port, head, lines, within);
          }, 1 },
        // Slow clients sending their head a byte at a time: each is ended at the head deadline
        // and comes back at once.
        { "slow heads", [&] (int port) {
              std::vector<int> socks (12, -1);
              std::vector<std::size_t> sent (socks.size(), 0);
              int ended = 0;
              const auto end = Clock::now() + within;
              while (Clock::now() < end)
              {
                  for (std::size_t i = 0; i < socks.size(); ++i)
                  {
                      if (socks[i] < 0)
                      {
                          socks[i] = test::connectLoopback (port);
                          sent[i] = 0;
                      }
                      if (socks[i] >= 0 && ::send (socks[i], head.data() + sent[i] % head.size(), 1, MSG_NOSIGNAL) != 1)
                      {
                          ::close (socks[i]);
                          socks[i] = -1;
                          ++ended;
                      }
                      ++sent[i];
                  }
                  std::this_thread::sleep_for (std::chrono::milliseconds (300));
              }
              for (const int sock : socks)
                  if (sock >= 0)
                      ::close (sock);
              return ended;
          }, 12 },
        // Forty holders of the token sending their bodies a byte at a time: the front reads
        // bodies as it reads heads, so none of them holds a worker while it dawdles.
        { "slow bodies", [&] (int port) {
              const auto start = "POST /" + server->getToken() + "/events HTTP/1.1\r\nHost: " + host
                                 + "\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n{";
              std::vector<int> socks;
              for (int i = 0; i < 40; ++i)
                  if (const int sock = test::connectLoopback (port); sock >= 0 && ::send (sock, start.data(), start.size(), MSG_NOSIGNAL) > 0)
                      socks.push_back (sock);
              int stillSending = 0;
              const auto end = Clock::now() + within;
              while (Clock::now() < end)
              {
                  stillSending = 0;
                  for (const int sock : socks)
                      stillSending += ::send (sock, " ", 1, MSG_NOSIGNAL) == 1 ? 1 : 0;
                  std::this_thread::sleep_for (std::chrono::milliseconds (300));
              }
              for (const int sock : socks)
                  ::close (sock);
              return stillSending;
          }, 40 },
        // A thousand connections that never send anything, held open.
        { "a thousand idle connections", [&] (int port) {
              std::vector<int> socks;
              for (int i = 0; i < 1000; ++i)
                  if (const int sock = test::connectLoopback (port); sock >= 0)
                      socks.push_back (sock);
              std::this_thread::sleep_for (within);
              for (const int sock : socks)
                  ::close (sock);
              return (int) socks.size();
          }, 1000 },
    };

    const auto maxDescriptors = (int) (PageServer::kMaxPendingConnections + PageServer::kMaxReceivingConnections
                                       + PageServer::kMaxAdmittedConnections) + 8;

    for (const auto& attack : attacks)
    {
        const auto seen = loadThePageDuring (server->getPort(), base + "/", attack.run);
        const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds> (seen.slowestLoad).count();

        EXPECT_GE (seen.loads, 20) << attack.name;
        EXPECT_EQ (seen.failedLoads, 0) << attack.name;
        EXPECT_LT (slowestMs, 100) << attack.name;
        EXPECT_LT (seen.residentGrowth, (std::size_t) (32u << 20)) << attack.name;
        EXPECT_LE (seen.descriptorGrowth, maxDescriptors) << attack.name;
        EXPECT_GE (seen.attackResult, attack.minResult) << attack.name;
        std::cout << "[ attack   ] " << attack.name << ": " << seen.loads << " loads, slowest " << slowestMs
                  << " ms, memory +" << (seen.residentGrowth >> 10) << " KiB, descriptors +" << seen.descriptorGrowth << "\n";
    }

    // Once the attackers are gone, so are their connections.
    for (int i = 0; i < 300 && openDescriptors() > descriptorsAtStart; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_LE (openDescriptors(), descriptorsAtStart);
    EXPECT_EQ (statusOf (get (base + "/bridge.js", host)), 200);
}

TEST_F (ServerFixture, AHeadRequestLeavesTheLiveStreamAndItsQueue)
{
    StreamReader stream (server->getPort(), base + "/events", host);
    ASSERT_TRUE (stream.waitFor ("retry:"));

    // Queued while nobody reads: a fresh stream would drop it, a HEAD must not.
    server->send ("kept", "1");
    ASSERT_TRUE (stream.waitFor ("data: [\"kept\""));

    const auto reply = rawExchange (server->getPort(),
        "HEAD " + base + "/events HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ (statusOf (reply), 200);
    EXPECT_NE (reply.find ("text/event-stream"), std::string::npos);
    EXPECT_EQ (reply.find ("retry:"), std::string::npos);

    server->send ("after", "2");
    EXPECT_TRUE (stream.waitFor ("data: [\"after\""));
    EXPECT_FALSE (stream.closed);
    EXPECT_EQ (server->getStreamCount(), 1);

    // A reconnect after the HEAD still resumes from the queue.
    StreamReader again (server->getPort(), base + "/events", host, "0");
    EXPECT_TRUE (again.waitFor ("data: [\"kept\""));
}

TEST_F (ServerFixture, ManyConnectsAtOnceDoNotWait)
{
    // Connects beyond a short listen queue are dropped by the system and retried a second
    // later. Five rounds of 60 clients connecting at once, each asking for the bridge script as
    // soon as it is connected.
    constexpr int kClients = 60;
    constexpr int kRounds = 5;
    const auto request = "GET " + base + "/bridge.js HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    Clock::duration slowestConnect {};
    int answered = 0;

    for (int round = 0; round < kRounds; ++round)
    {
        std::vector<pollfd> socks;
        std::vector<Clock::time_point> started;
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons ((uint16_t) server->getPort());
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        for (int i = 0; i < kClients; ++i)
        {
            const int sock = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            started.push_back (Clock::now());
            ::connect (sock, (sockaddr*) &addr, sizeof (addr));
            socks.push_back ({ sock, POLLOUT, 0 });
        }

        for (int left = kClients; left > 0;)
        {
            if (::poll (socks.data(), socks.size(), 3000) <= 0)
                break;

            for (std::size_t i = 0; i < socks.size(); ++i)
            {
                auto& s = socks[i];

                if (s.events == POLLOUT && s.revents != 0)
                {
                    slowestConnect = std::max (slowestConnect, Clock::now() - started[i]);
                    ::send (s.fd, request.data(), request.size(), MSG_NOSIGNAL);
                    s.events = POLLIN;
                }
                else if (s.events == POLLIN && s.revents != 0)
                {
                    char reply[12] = {};
                    const auto got = ::recv (s.fd, reply, sizeof (reply), MSG_WAITALL);
                    const auto status = got == 12 ? std::string (reply, 12) : std::string();
                    answered += status == "HTTP/1.1 200" || status == "HTTP/1.1 503" ? 1 : 0;
                    s.events = 0;
                    --left;
                }
            }
        }

        for (auto& s : socks)
            ::close (s.fd);
    }

    EXPECT_EQ (answered, kRounds * kClients);
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (slowestConnect).count(), 900);
}

TEST_F (ServerFixture, ABatchRefusedForNowIsTakenWhenSentAgain)
{
    ASSERT_EQ (post (batch ("page-a", 0, 0, 3)), 204);

    // The owner cannot take the next batch: the page is told to come back, and nothing of the
    // batch counts as delivered.
    refuseBatches = 1;
    const auto refused = rawExchange (server->getPort(),
        "POST " + base + "/events HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string (batch ("page-a", 3, 3, 2).size()) + "\r\nConnection: close\r\n\r\n" + batch ("page-a", 3, 3, 2));
    EXPECT_EQ (statusOf (refused), 503);
    EXPECT_NE (refused.find ("Retry-After: 1"), std::string::npos);
    EXPECT_EQ (received().size(), 3u);

    ASSERT_EQ (post (batch ("page-a", 3, 3, 2)), 204);
    ASSERT_EQ (post (batch ("page-a", 3, 3, 4)), 204); // grown meanwhile: only the new two count

    const auto got = received();
    ASSERT_EQ (got.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ ((int) got[(size_t) i].payload["n"], i);
}

TEST_F (ServerFixture, OneUnreadableEventDoesNotLoseTheOthers)
{
    struct Case
    {
        const char* events;
        std::vector<std::string> delivered; // name and the payload's "t" text
        int status;
    };

    const Case cases[] = {
        // A NUL inside a string is dropped from the text; everything else stays.
        { R"([["a",{"t":"x\u0000y"}],["b",{"t":"ok"}]])", { "a:xy", "b:ok" }, 204 },
        { R"([["a\u0000",{"t":"\\u0000"}]])", { "a:\\u0000" }, 204 },
        // Literals JSON does not have: that one event is dropped, the others kept, the page told.
        { R"([["a",{"t":"1"}],["b",{"v":NaN}],["c",{"t":"3"}]])", { "a:1", "c:3" }, 200 },
        { R"([["a",{"v":Infinity}],["b",{"t":"2"}],["c",{"v":-Infinity}]])", { "b:2" }, 200 },
        { R"([["a",{"t":"[,{"}],["b" {}],["c",{"t":"]"}]])", { "a:[,{", "c:]" }, 200 },
    };

    for (const auto& c : cases)
    {
        {
            std::lock_guard<std::mutex> lock (eventsLock);
            events.clear();
        }

        auto c2 = client();
        const auto body = "{\"page\":\"" + PageServer::makeToken() + "\",\"seq\":0,\"events\":" + std::string (c.events) + "}";
        auto result = c2.Post ((base + "/events").c_str(), body, "application/json");
        ASSERT_TRUE (result) << c.events;
        EXPECT_EQ (result->status, c.status) << c.events;
        if (c.status == 200)
        {
            EXPECT_EQ (result->body, "{\"dropped\":" + std::to_string (3 - (int) c.delivered.size()) + "}") << c.events;
        }

        std::vector<std::string> got;
        for (const auto& e : received())
            got.push_back (e.name.toStdString() + ":" + e.payload["t"].toString().toStdString());
        EXPECT_EQ (got, c.delivered) << c.events;
    }

    // A raw NUL byte in the body is dropped the same way.
    const std::string raw ("{\"page\":\"q\",\"seq\":0,\"events\":[[\"a\",{\"t\":\"x\0y\"}]]}", 49);
    EXPECT_EQ (post (raw), 204);
    ASSERT_FALSE (received().empty());
    EXPECT_EQ (received().back().payload["t"].toString(), "xy");
}

// A batch with an empty place in its list: the place is no event, so the numbering of the next
// batch lines up and its first event is delivered, not taken for one already seen.
TEST_F (ServerFixture, AnEmptyPlaceInABatchIsNoEvent)
{
    EXPECT_EQ (post (R"({"page":"p","seq":0,"events":[["a",{}],,["b",{}]]})"), 204);
    EXPECT_EQ (post (R"({"page":"p","seq":2,"events":[["c",{}]]})"), 204);

    std::vector<std::string> names;
    for (const auto& e : received())
        names.push_back (e.name.toStdString());
    EXPECT_EQ (names, (std::vector<std::string> { "a", "b", "c" }));
}

// Batches that once took the page host down: refused or read in part, never recursed into.
TEST_F (ServerFixture, HostileBatchesAreRefusedAndTheServerGoesOn)
{
    const auto deep = [] (const char* opener, int levels) { return juce::String::repeatedString (opener, levels).toStdString(); };

    struct Case
    {
        const char* name;
        std::string body;
        int status;
    };

    const Case cases[] = {
        // Too deep to read: that event is dropped alone.
        { "deep event", R"({"page":"h","seq":0,"events":[["a",{"t":"1"}],["b",)" + deep ("{\"a\":", 1000) + "1" + deep ("}", 1000) + "]]}", 200 },
        { "very deep event", R"({"page":"h","seq":1,"events":[["b",)" + deep ("{\"a\":", 100000) + "1" + deep ("}", 100000) + "]]}", 413 },
        { "deep behind a quoted quote", R"({"page":"h","seq":1,"events":[['"',)" + deep ("[", 200000) + "]}", 400 },
        { "values behind a quoted quote", R"({"page":"h","seq":1,"events":[['"',)" + deep ("1,", 200000) + "1]]}", 400 },
        { "values", R"({"page":"h","seq":1,"events":[["a",[)" + deep ("1,", 100000) + "1]]]}", 413 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (post (c.body), c.status) << c.name;

    ASSERT_EQ (received().size(), 1u) << "the readable event of the first batch";
    EXPECT_EQ (received()[0].name, "a");
    EXPECT_EQ (statusOf (get (base + "/bridge.js", host)), 200);
}

TEST (PageBridgeBackPressure, HoldsABoundedInboxWhileTheMessageThreadIsHeldUp)
{
#if defined(__SANITIZE_THREAD__)
    // The attackers run in a forked child so that what is measured is the server's own memory
    // and descriptors; the thread checker cannot follow a child that starts threads. The limits
    // are tested in the plain build.
    GTEST_SKIP();
#endif
    auto processor = std::make_unique<test::RecordingProcessor>();
    auto* recorder = processor.get();
    PageBridge bridge (std::move (processor), PageBridge::headlessWindow (recorder->real));
    ASSERT_TRUE (bridge.start());
    int handled = 0;
    bridge.onEventHandled = [&] (const juce::String&, const juce::var&) { ++handled; };

    const auto port = bridge.getServer().getPort();
    const auto path = "/" + bridge.getServer().getToken() + "/events";
    const auto post = [&] (const std::string& body) {
        httplib::Client c ("127.0.0.1", port);
        c.set_read_timeout (10, 0);
        const auto result = c.Post (path.c_str(), body, "application/json");
        return result ? result->status : 0;
    };
    const auto pongs = [] (int seq) {
        std::string body = "{\"page\":\"p\",\"seq\":" + std::to_string (seq) + ",\"events\":[";
        for (int i = 0; i < 1000; ++i)
            body += (i ? "," : "") + std::string ("[\"pong\",{}]");
        return body + "]}";
    };

    std::string flood = "{\"page\":\"f\",\"seq\":0,\"events\":[";
    while (flood.size() < PageServer::kMaxBodyBytes - 64)
        flood += "[\"pong\",0],";
    flood += "[\"pong\",0]]}";
    const auto floodRequest = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
                              + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (flood.size())
                              + "\r\nConnection: close\r\n\r\n" + flood;

    const auto residentBefore = residentBytes();

    // Five floods of tiny events at once, each as large a body as the server reads, from
    // another process: refused before they are read into values, so what the server holds
    // for them is at most their bodies while it reads them.
    ChildProcess floods ([&] {
        std::vector<std::future<int>> clients;
        for (int i = 0; i < 5; ++i)
            clients.push_back (std::async (std::launch::async, [&] { return statusOf (test::rawExchange (port, floodRequest, 10000)); }));
        int refused = 0;
        for (auto& c : clients)
            refused += c.get() == 413 ? 1 : 0;
        return refused;
    });
    EXPECT_EQ (floods.finish(), 5);
    const auto grown = residentBytes() - std::min (residentBytes(), residentBefore);
    EXPECT_LT (grown, (std::size_t) (16u << 20));
    std::cout << "[ flood    ] five 8 MiB bodies of tiny events: memory +" << (grown >> 10) << " KiB\n";

    // Nothing is handed to the message thread here, as when the host holds it up: batches are
    // taken up to the bound, then refused for now.
    int taken = 0, refusedSeq = -1;
    for (int b = 0; b < 40 && refusedSeq < 0; ++b)
    {
        const auto status = post (pongs (b * 1000));
        if (status == 204)
            ++taken;
        else if (status == 503)
            refusedSeq = b * 1000;
        else
            ADD_FAILURE() << "status " << status;
    }

    ASSERT_GE (refusedSeq, 0);
    EXPECT_GE (taken, 2);
    EXPECT_LE (bridge.waitingEvents(), PageBridge::kMaxWaitingEvents);
    EXPECT_EQ (handled, 0);

    // Once the message thread catches up, the refused batch sent again is taken, once.
    bridge.deliverPending();
    EXPECT_EQ (handled, taken * 1000);
    EXPECT_EQ (post (pongs (refusedSeq)), 204);
    EXPECT_EQ (post (pongs (refusedSeq)), 204);
    bridge.deliverPending();
    EXPECT_EQ (handled, (taken + 1) * 1000);
}

// More bodies held open than the server reads at once: each new one makes room by ending the one
// that has been sending longest, and the page's own batch is taken at once all the while.
TEST_F (ServerFixture, BodiesHeldOpenNeverKeepThePagesOwnBatchOut)
{
    const auto start = "POST " + base + "/events HTTP/1.1\r\nHost: " + host
                       + "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{\"page\":";
    std::vector<int> socks;
    for (std::size_t i = 0; i <= PageServer::kMaxReceivingConnections; ++i)
    {
        socks.push_back (test::connectLoopback (server->getPort()));
        ASSERT_GT (::send (socks.back(), start.data(), start.size(), MSG_NOSIGNAL), 0);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const auto started = Clock::now();
    EXPECT_EQ (post (batch ("p", 0, 0, 3)), 204);
    EXPECT_LT (Clock::now() - started, std::chrono::milliseconds (500));
    EXPECT_EQ (received().size(), 3u);

    // The one whose head came first was told to come back later (and a second, when the page's
    // own head came before its body); the others are still being read.
    std::vector<pollfd> all;
    for (const int sock : socks)
        all.push_back ({ sock, POLLIN, 0 });
    ASSERT_GT (::poll (all.data(), (nfds_t) all.size(), 2000), 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto told = ::poll (all.data(), (nfds_t) all.size(), 0);
    EXPECT_GE (told, 1);
    EXPECT_LE (told, 2);
    int comeBackLater = 0;
    for (const auto& p : all)
        comeBackLater += p.revents != 0 && statusOf (test::readAll (p.fd, 2000)) == 503 ? 1 : 0;
    EXPECT_EQ (comeBackLater, told);

    for (const int sock : socks)
        ::close (sock);
}

TEST_F (ServerFixture, ARequestMustArriveWholeInTime)
{
    // A byte every 0.3 s keeps any per-read timeout from firing; only a deadline for the whole
    // head, and for the whole request, ends these.
    struct Case
    {
        const char* name;
        std::string start;
        int deadlineMs;
    };

    const Case cases[] = {
        { "slow head", "GET " + base + "/ HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: ", PageServer::kHeadDeadlineMs },
        { "slow body", "POST " + base + "/events HTTP/1.1\r\nHost: " + host
                           + "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{\"page\":\"p\",",
          PageServer::kRequestDeadlineMs },
    };

    std::vector<std::future<long long>> endedAfter;

    for (const auto& c : cases)
        endedAfter.push_back (std::async (std::launch::async, [&] {
            const int sock = test::connectLoopback (server->getPort());
            const auto started = Clock::now();
            ::send (sock, c.start.data(), c.start.size(), MSG_NOSIGNAL);
            char byte = ' ';
            for (;;)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                pollfd one { sock, POLLIN, 0 };
                const bool ended = (::poll (&one, 1, 0) == 1 && ::recv (sock, &byte, 1, MSG_DONTWAIT) <= 0)
                                   || ::send (sock, " ", 1, MSG_NOSIGNAL) != 1;
                if (ended || Clock::now() - started > std::chrono::milliseconds (c.deadlineMs + 5000))
                    break;
            }
            ::close (sock);
            return (long long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();
        }));

    // The page is served all the while.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (statusOf (get (base + "/bridge.js", host)), 200);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto ms = endedAfter[i].get();
        EXPECT_GE (ms, cases[i].deadlineMs - 300) << cases[i].name;
        EXPECT_LE (ms, cases[i].deadlineMs + 1500) << cases[i].name;
    }

    EXPECT_TRUE (received().empty());
}
