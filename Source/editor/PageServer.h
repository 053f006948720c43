#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib { struct Request; struct Response; class ContentReader; }

namespace vt
{
/** One answer of the page's resource table. */
struct PageResource
{
    std::string body;
    std::string mimeType;
};

/** One event from the page: its name and its one JSON-like value. */
struct PageEvent
{
    juce::String name;
    juce::var payload;
};

/** The loopback web server that stands in for the web view's resource provider and native
    event channel.

    It listens on 127.0.0.1 on a port the system picks, and answers only requests whose path
    starts with "/" + token + "/", whose Host header names this server's own address and whose
    Origin header, when there is one, is this server's own origin. The token is 256 random bits
    drawn per server, so another program or web site on the machine cannot reach the page or
    drive the plug-in.

    Under the token prefix:
    - GET "bridge.js": the bridge script (its text comes from the owner).
    - GET "events": the native-to-page event stream (Server-Sent Events, one message per event,
      each with an increasing id so a reconnecting page resumes where it was).
    - POST "events": a batch of page-to-native events {"page", "seq", "events": [[name, value]...]}.
      The page sends one batch at a time, so batches arrive in the order they were sent; "seq"
      lets a retried batch be recognised, so no event is delivered twice.
    - GET anything else: the owner's resource table; HTML pages get the bridge script tag first.

    The server holds up against a hostile program on the same machine: it reads every request's
    head itself, within a size, a line count and a deadline, and refuses requests without the
    token before they take a worker thread; it reads their bodies itself too, so a worker only
    ever serves a request that is all there. Connections still sending their head or body are
    capped (the oldest is dropped for a new one), and so are the ones being served.

    All callbacks run on the server's threads. stop() (also run by the destructor) ends open
    event streams, closes the socket and joins every thread of the server. */
class PageServer
{
public:
    struct Callbacks
    {
        /** The resource table: a path such as "/" or "/kestrova-update.js" to a resource. */
        std::function<std::optional<PageResource> (const std::string& path)> resource;

        /** The bridge script, served at "bridge.js". */
        std::function<std::string()> bridgeScript;

        /** Events of one batch, in the page's order, with an estimate of the memory they hold.
            Called for one batch at a time. False when the owner cannot take them now: the page
            is answered 503 and sends the same batch again later. */
        std::function<bool (std::vector<PageEvent>&&, std::size_t weight)> events;
    };

    /** Largest request body accepted; larger ones are answered 413 and dropped. The page's
        texts may hold 400,000 characters, which JSON escaping can make six times larger. */
    static constexpr std::size_t kMaxBodyBytes = 8u << 20;

    /** Most JSON values (numbers, texts, lists, ...) in one batch; a batch with more is
        answered 413 as soon as its body shows it, before it is read into values, since every
        value costs memory once parsed. */
    static constexpr std::size_t kMaxBatchValues = 65536;

    /** Largest event name accepted; longer names are dropped. */
    static constexpr int kMaxEventNameLength = 64;

    /** Events kept for a page that reconnects its stream; older ones are dropped first. */
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;
    static constexpr std::size_t kMaxQueuedEvents = 8192;

    /** Largest request head (request line and headers) and most header lines; beyond either
        the connection is answered 431 and closed. */
    static constexpr std::size_t kMaxHeadBytes = 16u << 10;
    static constexpr int kMaxHeaderLines = 64;

    /** A request's head must have arrived this long after its connection was accepted, and
        the whole request (with its body) within kRequestDeadlineMs. */
    static constexpr int kHeadDeadlineMs = 2000;
    static constexpr int kRequestDeadlineMs = 10000;

    /** Connections still sending their head; a new one beyond this drops the oldest. */
    static constexpr std::size_t kMaxPendingConnections = 64;

    /** Requests whose body is still arriving, and the bytes of those bodies together; a new one
        beyond either is made room for by answering the one that has been sending longest 503.
        A worker takes a request only once it has arrived whole. */
    static constexpr std::size_t kMaxReceivingConnections = 64;
    static constexpr std::size_t kMaxReceivingBytes = 32u << 20;

    /** A worker writes an answer for at most this long (the event stream excepted). */
    static constexpr int kAnswerDeadlineMs = 10000;

    /** Threads that serve admitted requests (the event stream keeps one), and admitted
        connections being served or waiting for a thread; beyond these the answer is 503. */
    static constexpr int kWorkerThreads = 8;
    static constexpr std::size_t kMaxAdmittedConnections = 32;

    /** Connections the system queues for the server before it accepts them. */
    static constexpr int kListenBacklog = 1024;

    explicit PageServer (Callbacks);
    ~PageServer();

    /** Binds to 127.0.0.1 on a free port and starts serving; false when no port could be bound. */
    bool start();

    /** Stops serving and joins the server's threads. Safe to call more than once. */
    void stop();

    bool isRunning() const noexcept { return running.load(); }
    int getPort() const noexcept { return port; }
    const std::string& getToken() const noexcept { return token; }

    /** "http://127.0.0.1:<port>/<token>/": the address the web view loads. */
    juce::String getPageUrl() const;

    /** Queues an event for the page; payloadJson must be one JSON value. Any thread. */
    void send (const juce::String& name, const std::string& payloadJson);

    /** Number of event streams that have connected so far (for tests and diagnostics). */
    int getStreamCount() const noexcept { return streamsOpened.load(); }


    /** A random token of 256 bits as 64 lower-case hex digits. */
    static std::string makeToken();

    /** Puts the bridge script tag before everything else the page loads. */
    static std::string withBridgeTag (const std::string& html);

private:
    struct Queued
    {
        std::uint64_t id;
        std::string frame;
    };

    struct Engine;

    /** Whether a request for this path, with these Host and Origin headers (origin null when
        there is none), may be served. */
    bool admits (const std::string& path, const std::string& hostHeader, const std::string* origin) const;
    bool admit (const httplib::Request&, httplib::Response&) const;
    void serveGet (const httplib::Request&, httplib::Response&);
    void servePost (const httplib::Request&, httplib::Response&, const httplib::ContentReader&);
    void serveStream (const httplib::Request&, httplib::Response&);

    Callbacks callbacks;
    const std::string token;
    std::unique_ptr<Engine> engine;
    // Set once the listening socket is bound; the front thread, already running by then, reads it
    // to check each request's Host header.
    std::atomic<int> port { 0 };
    std::atomic<bool> running { false };

    // The outgoing queue and the event stream that reads it.
    mutable std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Queued> queue;
    std::size_t queuedBytes = 0;
    std::uint64_t nextId = 1;
    std::uint64_t streamGeneration = 0;
    bool stopping = false;
    std::atomic<int> streamsOpened { 0 };

    // Which page batch comes next, so that a retried batch is not delivered twice.
    std::mutex batchLock;
    std::string lastPage;
    std::int64_t nextSeq = 0;

    JUCE_DECLARE_NON_COPYABLE (PageServer)
};
} // namespace vt
