#include "PageServer.h"

#include "PageJson.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <random>

namespace vt
{
namespace
{
constexpr const char* kLoopback = "127.0.0.1";

// A stream that has written nothing for this long writes a comment, so that a page that went
// away is noticed by a failing write.
constexpr auto kStreamKeepAlive = std::chrono::seconds (15);

// Delivered events kept for a page whose stream reconnects.
constexpr std::size_t kKeptDeliveredBytes = 1u << 20;

constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

bool sameText (const std::string& a, const char* b, std::size_t length)
{
    // Constant time in the token's length, so its digits cannot be found one at a time.
    if (a.size() != length)
        return false;

    unsigned char diff = 0;

    for (std::size_t i = 0; i < length; ++i)
        diff |= (unsigned char) (a[i] ^ b[i]);

    return diff == 0;
}

void setCommonHeaders (httplib::Response& res)
{
    res.set_header ("Cache-Control", "no-store");
    res.set_header ("X-Content-Type-Options", "nosniff");
    res.set_header ("Referrer-Policy", "no-referrer");
}

std::optional<std::uint64_t> parseEventId (const std::string& text)
{
    if (text.empty() || text.size() > 19)
        return std::nullopt;

    std::uint64_t value = 0;

    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        value = value * 10 + (std::uint64_t) (c - '0');
    }

    return value;
}
} // namespace

//==============================================================================
PageServer::PageServer (Callbacks c)
    : callbacks (std::move (c)), token (makeToken())
{
}

PageServer::~PageServer()
{
    stop();
}

std::string PageServer::makeToken()
{
    // std::random_device reads the system's entropy source (getrandom or /dev/urandom).
    std::random_device source;
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve (64);

    for (int word = 0; word < 8; ++word)
    {
        auto bits = (std::uint32_t) source();

        for (int digit = 0; digit < 8; ++digit, bits >>= 4)
            result += hex[bits & 15];
    }

    return result;
}

std::string PageServer::withBridgeTag (const std::string& html)
{
    static const std::string tag = "<script src=\"bridge.js\"></script>";

    // After the opening head tag when there is one (case-insensitive), else first of all.
    std::string lower (html.size(), ' ');

    for (std::size_t i = 0; i < html.size(); ++i)
        lower[i] = (char) std::tolower ((unsigned char) html[i]);

    for (auto at = lower.find ("<head"); at != std::string::npos; at = lower.find ("<head", at + 5))
    {
        const auto next = at + 5 < lower.size() ? lower[at + 5] : '\0';

        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r')
            continue;

        const auto close = html.find ('>', at);

        if (close == std::string::npos)
            break;

        return html.substr (0, close + 1) + tag + html.substr (close + 1);
    }

    return tag + html;
}

juce::String PageServer::getPageUrl() const
{
    return "http://" + juce::String (kLoopback) + ":" + juce::String (port) + "/" + juce::String (token) + "/";
}

//==============================================================================
bool PageServer::start()
{
    if (server != nullptr)
        return running.load();

    server = std::make_unique<httplib::Server>();
    auto& s = *server;

    // A page needs few connections at a time: its event stream, one batch of events in
    // flight and the few files it loads.
    s.new_task_queue = [] { return new httplib::ThreadPool (6); };

    s.set_payload_max_length (kMaxBodyBytes);
    s.set_read_timeout (1, 0);
    s.set_write_timeout (2, 0);
    s.set_keep_alive_max_count (1);
    s.set_keep_alive_timeout (1);

    s.set_pre_routing_handler ([this] (const httplib::Request& req, httplib::Response& res) {
        setCommonHeaders (res);
        return admit (req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
    });

    s.Get (".*", [this] (const httplib::Request& req, httplib::Response& res) { serveGet (req, res); });
    s.Post (".*", [this] (const httplib::Request& req, httplib::Response& res) { servePost (req, res); });

    port = s.bind_to_any_port (kLoopback);

    if (port <= 0)
    {
        server.reset();
        port = 0;
        return false;
    }

    thread = std::thread ([this] { server->listen_after_bind(); });

    // stop() only takes effect once the server listens; wait for that here so that a stop
    // right after start cannot be missed.
    for (int i = 0; i < 2000 && ! server->is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    running = server->is_running();
    return running.load();
}

void PageServer::stop()
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
    }

    queueChanged.notify_all();

    if (server != nullptr)
        server->stop();

    if (thread.joinable())
        thread.join();

    running = false;
}

//==============================================================================
bool PageServer::admit (const httplib::Request& req, httplib::Response& res) const
{
    const auto ownHost = std::string (kLoopback) + ":" + std::to_string (port);

    // The Host check keeps a web site from reaching the server through a name that it makes
    // resolve to the loopback address.
    if (req.get_header_value ("Host") != ownHost)
    {
        res.status = 403;
        return false;
    }

    if (req.has_header ("Origin") && req.get_header_value ("Origin") != "http://" + ownHost)
    {
        res.status = 403;
        return false;
    }

    const auto& path = req.path;

    if (path.size() < token.size() + 2 || path[0] != '/' || path[token.size() + 1] != '/'
        || ! sameText (token, path.data() + 1, token.size()))
    {
        res.status = 403;
        return false;
    }

    return true;
}

// A body of known length sent as it is. The library would otherwise compress every text body
// for a browser that accepts it, and its brotli at full quality takes some 200 ms for the page:
// a delay on every window opening that buys nothing on the loopback.
static void setUncompressed (httplib::Response& res, std::string body, const char* mimeType)
{
    auto shared = std::make_shared<const std::string> (std::move (body));
    res.set_content_provider (shared->size(), mimeType,
                              [shared] (size_t offset, size_t length, httplib::DataSink& sink) {
                                  return sink.write (shared->data() + offset, length);
                              });
}

void PageServer::serveGet (const httplib::Request& req, httplib::Response& res)
{
    const auto path = req.path.substr (token.size() + 1);

    if (path == "/events")
    {
        serveStream (req, res);
        return;
    }

    if (path == "/bridge.js")
    {
        res.set_content (callbacks.bridgeScript ? callbacks.bridgeScript() : std::string(), "text/javascript");
        return;
    }

    auto found = callbacks.resource ? callbacks.resource (path) : std::nullopt;

    if (! found)
    {
        res.status = 404;
        return;
    }

    if (found->mimeType == "text/html")
    {
        res.set_header ("Content-Security-Policy", kPagePolicy);
        setUncompressed (res, withBridgeTag (found->body), "text/html; charset=utf-8");
        return;
    }

    setUncompressed (res, std::move (found->body), found->mimeType.c_str());
}

void PageServer::servePost (const httplib::Request& req, httplib::Response& res)
{
    if (req.path.compare (token.size() + 1, std::string::npos, "/events") != 0)
    {
        res.status = 404;
        return;
    }

    const auto body = page::parseJson (req.body.data(), req.body.size());
    const auto* list = body["events"].getArray();

    if (! body.isObject() || list == nullptr)
    {
        res.status = 400;
        return;
    }

    const auto pageId = body["page"].toString().substring (0, 64).toStdString();
    const auto seqValue = (double) body["seq"];
    const auto firstSeq = std::isfinite (seqValue) ? (std::int64_t) juce::jlimit (0.0, 9.0e15, seqValue) : 0;

    std::lock_guard<std::mutex> lock (batchLock);

    // A batch that is sent again after a lost answer starts below the next expected number:
    // its first events were delivered already.
    std::int64_t skip = 0;
    const auto count = (std::int64_t) list->size();

    if (pageId == lastPage)
    {
        skip = juce::jmax ((std::int64_t) 0, nextSeq - firstSeq);
        nextSeq = juce::jmax (nextSeq, firstSeq + count);
    }
    else
    {
        lastPage = pageId;
        nextSeq = firstSeq + count;
    }

    std::vector<PageEvent> events;
    events.reserve ((std::size_t) list->size());

    for (int i = (int) juce::jmin ((std::int64_t) list->size(), skip); i < list->size(); ++i)
    {
        const auto& item = list->getReference (i);
        const auto* parts = item.getArray();

        if (parts == nullptr || parts->isEmpty() || ! parts->getReference (0).isString())
            continue;

        auto name = parts->getReference (0).toString();

        if (name.isEmpty() || name.length() > kMaxEventNameLength)
            continue;

        events.push_back ({ std::move (name), parts->size() > 1 ? parts->getReference (1) : juce::var() });
    }

    if (! events.empty() && callbacks.events)
        callbacks.events (std::move (events));

    res.status = 204;
}

void PageServer::serveStream (const httplib::Request& req, httplib::Response& res)
{
    struct StreamState
    {
        std::uint64_t generation = 0;
        std::uint64_t cursor = 0;
        bool started = false;
        std::chrono::steady_clock::time_point lastWrite;
    };

    auto state = std::make_shared<StreamState>();

    {
        std::lock_guard<std::mutex> lock (queueLock);
        state->generation = ++streamGeneration;

        const auto lastSeen = parseEventId (req.get_header_value ("Last-Event-ID"));

        if (lastSeen && *lastSeen < nextId)
        {
            // The same page reconnecting: resume after the last event it saw, or at the
            // oldest one still kept.
            state->cursor = *lastSeen + 1;

            if (! queue.empty() && state->cursor < queue.front().id)
                state->cursor = queue.front().id;
        }
        else
        {
            // A freshly loaded page starts from now: whatever was queued was for the page
            // before it.
            queue.clear();
            queuedBytes = 0;
            state->cursor = nextId;
        }
    }

    // Any older stream sees the new generation and ends.
    queueChanged.notify_all();
    ++streamsOpened;

    res.set_header ("X-Accel-Buffering", "no");
    res.set_chunked_content_provider ("text/event-stream", [this, state] (std::size_t, httplib::DataSink& sink) {
        std::string out;

        if (! state->started)
        {
            state->started = true;
            out = "retry: 500\n\n";
        }

        {
            std::unique_lock<std::mutex> lock (queueLock);

            const auto hasNews = [&] {
                return stopping || state->generation != streamGeneration
                       || (! queue.empty() && queue.back().id >= state->cursor);
            };

            if (out.empty())
                queueChanged.wait_for (lock, std::chrono::seconds (1), hasNews);

            if (stopping || state->generation != streamGeneration)
                return false;

            if (! queue.empty() && queue.back().id >= state->cursor)
            {
                if (state->cursor < queue.front().id)
                    state->cursor = queue.front().id;

                auto index = (std::size_t) (state->cursor - queue.front().id);

                for (; index < queue.size() && out.size() < (1u << 20); ++index)
                    out += queue[index].frame;

                state->cursor = queue.front().id + index;

                // Keep only a little of what this stream has delivered.
                std::size_t deliveredBytes = 0;

                for (std::size_t i = 0; i < queue.size() && queue[i].id < state->cursor; ++i)
                    deliveredBytes += queue[i].frame.size();

                while (! queue.empty() && queue.front().id < state->cursor && deliveredBytes > kKeptDeliveredBytes)
                {
                    deliveredBytes -= queue.front().frame.size();
                    queuedBytes -= queue.front().frame.size();
                    queue.pop_front();
                }
            }
        }

        const auto now = std::chrono::steady_clock::now();

        if (out.empty())
        {
            if (now - state->lastWrite < kStreamKeepAlive)
                return true;

            out = ":\n\n";
        }

        if (! sink.write (out.data(), out.size()))
            return false;

        state->lastWrite = now;
        return true;
    });
}

//==============================================================================
void PageServer::send (const juce::String& name, const std::string& payloadJson)
{
    {
        std::lock_guard<std::mutex> lock (queueLock);

        if (stopping)
            return;

        const auto id = nextId++;
        std::string frame;
        frame.reserve (payloadJson.size() + name.length() + 32);
        frame += "id: ";
        frame += std::to_string (id);
        frame += "\ndata: [";
        page::appendString (frame, name);
        frame += ',';

        // A line break would end the message early; JSON allows none outside its strings.
        for (const char c : payloadJson)
            frame += (c == '\n' || c == '\r') ? ' ' : c;

        frame += "]\n\n";

        queuedBytes += frame.size();
        queue.push_back ({ id, std::move (frame) });

        while (! queue.empty() && (queuedBytes > kMaxQueuedBytes || queue.size() > kMaxQueuedEvents))
        {
            queuedBytes -= queue.front().frame.size();
            queue.pop_front();
        }
    }

    queueChanged.notify_all();
}
} // namespace vt
