#include "PageServer.h"

#include "PageJson.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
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
namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kWriteTimeoutMs = 2000;
constexpr int kLingerMs = 2000;
constexpr std::size_t kMaxLingerBytes = 32u << 20;

int msUntil (Clock::time_point when)
{
    const std::int64_t left = std::chrono::duration_cast<std::chrono::milliseconds> (when - Clock::now()).count();
    return (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) 60000, left);
}

// Waits until the socket is ready for the given events, the wake-up descriptor fires (the
// server stops) or the time is up.
bool waitReady (int fd, short events, int wakeFd, int timeoutMs)
{
    pollfd fds[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };

    for (;;)
    {
        const auto n = ::poll (fds, 2, timeoutMs);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0 || (fds[1].revents & POLLIN) != 0)
            return false;

        return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// A response written straight from the connection front, for requests that never reach a
// worker. The socket is fresh, so these few bytes fit its buffer.
void answer (int fd, const char* status)
{
    std::string reply = "HTTP/1.1 ";
    reply += status;
    reply += "\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";

    if (std::strncmp (status, "503", 3) == 0)
        reply += "Retry-After: 1\r\n";

    reply += "\r\n";
    [[maybe_unused]] const auto sent = ::send (fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown (fd, SHUT_WR);
}

void answerAndClose (int fd, const char* status)
{
    answer (fd, status);
    ::close (fd);
}

/** One accepted connection, replaying the request head the front has read before reading
    on from the socket. Reads end at the request's deadline, and every wait ends when the
    server stops. */
class ConnectionStream final : public httplib::Stream
{
public:
    ConnectionStream (int s, std::string h, Clock::time_point d, Clock::time_point written, int w)
        : fd (s), head (std::move (h)), deadline (d), writeDeadline (written), wakeFd (w) {}

    bool is_readable() const override
    {
        return offset < head.size() || waitReady (fd, POLLIN, wakeFd, msUntil (deadline));
    }

    bool is_writable() const override { return waitReady (fd, POLLOUT, wakeFd, writeWait()); }

    ssize_t read (char* ptr, size_t size) override
    {
        if (offset < head.size())
        {
            const auto n = std::min (size, head.size() - offset);
            std::memcpy (ptr, head.data() + offset, n);
            offset += n;
            return (ssize_t) n;
        }

        for (;;)
        {
            if (! waitReady (fd, POLLIN, wakeFd, msUntil (deadline)))
                return -1;

            const auto got = ::recv (fd, ptr, size, 0);

            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;

            return got;
        }
    }

    ssize_t write (const char* ptr, size_t size) override
    {
        std::size_t done = 0;

        while (done < size)
        {
            if (! waitReady (fd, POLLOUT, wakeFd, writeWait()))
                return -1;

            const auto sent = ::send (fd, ptr + done, size - done, MSG_NOSIGNAL);

            if (sent < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;

                return -1;
            }

            done += (std::size_t) sent;
        }

        return (ssize_t) size;
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override { address (false, ip, port); }
    void get_local_ip_and_port (std::string& ip, int& port) const override { address (true, ip, port); }
    socket_t socket() const override { return fd; }

private:
    // A client that takes its answer slowly holds a worker no longer than the answer's deadline.
    int writeWait() const { return std::min (kWriteTimeoutMs, msUntil (writeDeadline)); }

    void address (bool local, std::string& ip, int& port) const
    {
        sockaddr_in addr {};
        socklen_t length = sizeof (addr);
        const auto ok = local ? ::getsockname (fd, (sockaddr*) &addr, &length) : ::getpeername (fd, (sockaddr*) &addr, &length);
        char text[INET_ADDRSTRLEN] = {};

        if (ok == 0 && ::inet_ntop (AF_INET, &addr.sin_addr, text, sizeof (text)) != nullptr)
        {
            ip = text;
            port = ntohs (addr.sin_port);
        }
    }

    int fd;
    std::string head;
    std::size_t offset = 0;
    Clock::time_point deadline, writeDeadline;
    int wakeFd;
};

/** The library's request handling, fed one connection at a time by our own front. */
class RequestHandler final : public httplib::Server
{
public:
    void serve (httplib::Stream& stream)
    {
        bool closed = true;
        process_request (stream, true, closed, nullptr);
    }

    // Streamed answers run while the library believes it has a listening socket.
    void setListening (int fd) { svr_sock_ = fd; }
};

/** The parts of a request head the front looks at. */
struct Head
{
    std::string method;
    std::string path;
    std::string host;
    std::string origin;
    bool hasHost = false, hasOrigin = false;
    std::uint64_t bodyBytes = 0; // all there is to read after the head; unknown: the most
};

bool sameNameIgnoringCase (const std::string& text, std::size_t at, std::size_t length, const char* name)
{
    const auto nameLength = std::strlen (name);

    if (length != nameLength)
        return false;

    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower ((unsigned char) text[at + i]) != std::tolower ((unsigned char) name[i]))
            return false;

    return true;
}

// Reads the request line's target (without its query) and the first Host and Origin headers.
// False when the request line is no "METHOD target version".
bool readHead (const std::string& head, std::size_t headLength, Head& out)
{
    auto lineEnd = head.find ('\n');
    const auto line = head.substr (0, lineEnd);
    const auto firstSpace = line.find (' ');
    const auto secondSpace = firstSpace == std::string::npos ? std::string::npos : line.find (' ', firstSpace + 1);

    if (firstSpace == 0 || secondSpace == std::string::npos)
        return false;

    const auto target = line.substr (firstSpace + 1, secondSpace - firstSpace - 1);
    out.method = line.substr (0, firstSpace);
    out.path = target.substr (0, target.find ('?'));

    for (auto at = lineEnd + 1; at < headLength; at = lineEnd + 1)
    {
        lineEnd = head.find ('\n', at);

        if (lineEnd == std::string::npos || lineEnd > headLength)
            lineEnd = headLength;

        const auto colon = head.find (':', at);

        if (colon == std::string::npos || colon > lineEnd)
            continue;

        auto valueStart = colon + 1, valueEnd = lineEnd;

        while (valueStart < valueEnd && (head[valueStart] == ' ' || head[valueStart] == '\t'))
            ++valueStart;

        while (valueEnd > valueStart && (head[valueEnd - 1] == ' ' || head[valueEnd - 1] == '\t' || head[valueEnd - 1] == '\r'))
            --valueEnd;

        const auto value = head.substr (valueStart, valueEnd - valueStart);

        if (! out.hasHost && sameNameIgnoringCase (head, at, colon - at, "Host"))
        {
            out.hasHost = true;
            out.host = value;
        }
        else if (! out.hasOrigin && sameNameIgnoringCase (head, at, colon - at, "Origin"))
        {
            out.hasOrigin = true;
            out.origin = value;
        }
        else if (sameNameIgnoringCase (head, at, colon - at, "Content-Length"))
        {
            out.bodyBytes = std::max (out.bodyBytes, (std::uint64_t) std::strtoull (value.c_str(), nullptr, 10));
        }
        else if (sameNameIgnoringCase (head, at, colon - at, "Transfer-Encoding"))
        {
            out.bodyBytes = std::numeric_limits<std::uint64_t>::max();
        }
    }

    return true;
}

// Where the head ends (after its empty line), or npos while it has not all arrived.
std::size_t headEnd (const std::string& data, std::size_t searchFrom)
{
    for (auto at = data.find ('\n', searchFrom); at != std::string::npos; at = data.find ('\n', at + 1))
    {
        if (at + 1 < data.size() && data[at + 1] == '\n')
            return at + 2;

        if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n')
            return at + 3;
    }

    return std::string::npos;
}
} // namespace

/** Our own accept loop in front of the library: one thread reads every request without
    blocking, its head bounded in size, lines and time and then its body within the request's
    deadline, and refuses what may not be served; a fixed set of workers serves the requests that
    have arrived whole, so no client, however slowly it sends, holds a worker while it does. */
struct PageServer::Engine
{
    struct Pending
    {
        int fd;
        Clock::time_point accepted;
        std::string data;
        int lines = 0;

        // Once the head is in and admitted, while the body arrives.
        std::size_t headBytes = 0;
        std::size_t requestBytes = 0; // head and body
        bool countValues = false;     // a batch of page events: refused as soon as it holds too many
        bool streaming = false;       // the event stream, which answers for as long as the page is there
        page::ValueCounter values;
    };

    struct Admitted
    {
        int fd;
        Clock::time_point accepted;
        std::string data;
        bool streaming = false;
    };

    /** A connection answered by the front before its request was read whole: what it still
        sends is read and dropped for a moment, so that it gets the answer rather than a reset. */
    struct Draining
    {
        int fd;
        Clock::time_point until;
        std::size_t dropped = 0;
    };

    explicit Engine (PageServer& o) : owner (o) {}

    ~Engine()
    {
        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    int listen()
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

        if (listenFd < 0 || wakeFd < 0)
        {
            if (listenFd >= 0)
                ::close (listenFd);

            listenFd = -1;
            return 0;
        }

        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (addr);

        if (::bind (listenFd, (sockaddr*) &addr, sizeof (addr)) != 0 || ::listen (listenFd, kListenBacklog) != 0
            || ::getsockname (listenFd, (sockaddr*) &addr, &length) != 0)
        {
            ::close (listenFd);
            listenFd = -1;
            return 0;
        }

        handler.setListening (listenFd);
        front = std::thread ([this] { runFront(); });

        for (int i = 0; i < kWorkerThreads; ++i)
            workers.emplace_back ([this] { runWorker(); });

        return ntohs (addr.sin_port);
    }

    void stop()
    {
        const std::uint64_t one = 1;

        if (wakeFd >= 0)
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));

        handler.setListening (-1);

        {
            std::lock_guard<std::mutex> lock (workLock);
            stopping = true;
        }

        workChanged.notify_all();

        if (front.joinable())
            front.join();

        for (auto& worker : workers)
            if (worker.joinable())
                worker.join();

        workers.clear();

        for (auto& waiting : work)
            ::close (waiting.fd);

        work.clear();
    }

    void runFront()
    {
        std::deque<Pending> pending, receiving;
        std::deque<Draining> draining;
        std::vector<pollfd> fds;

        for (;;)
        {
            fds.clear();
            fds.push_back ({ wakeFd, POLLIN, 0 });
            fds.push_back ({ listenFd, POLLIN, 0 });

            auto soonest = Clock::now() + std::chrono::seconds (1);

            for (const auto& p : pending)
            {
                fds.push_back ({ p.fd, POLLIN, 0 });
                soonest = std::min (soonest, p.accepted + std::chrono::milliseconds (kHeadDeadlineMs));
            }

            for (const auto& r : receiving)
            {
                fds.push_back ({ r.fd, POLLIN, 0 });
                soonest = std::min (soonest, r.accepted + std::chrono::milliseconds (kRequestDeadlineMs));
            }

            for (const auto& d : draining)
            {
                fds.push_back ({ d.fd, POLLIN, 0 });
                soonest = std::min (soonest, d.until);
            }

            if (::poll (fds.data(), (nfds_t) fds.size(), msUntil (soonest) + 1) < 0 && errno != EINTR)
                break;

            if ((fds[0].revents & POLLIN) != 0)
                break;

            const auto now = Clock::now();
            std::size_t index = 2;

            // Heads arriving, in order of acceptance.
            std::vector<Pending> toReceive;

            for (auto it = pending.begin(); it != pending.end(); ++index)
            {
                auto next = Next::keep;

                if (fds[index].revents != 0)
                    next = readMore (*it, draining);

                if (next == Next::keep && it->accepted + std::chrono::milliseconds (kHeadDeadlineMs) <= now)
                {
                    answerAndClose (it->fd, "408 Request Timeout");
                    next = Next::done;
                }

                if (next == Next::receive)
                    toReceive.push_back (std::move (*it));

                it = next == Next::keep ? std::next (it) : pending.erase (it);
            }

            // Bodies arriving.
            for (auto it = receiving.begin(); it != receiving.end(); ++index)
            {
                auto next = Next::keep;
                const auto before = it->data.size();

                if (fds[index].revents != 0)
                    next = receiveMore (*it, draining);

                // The whole request had its time: the connection ends without an answer.
                if (next == Next::keep && it->accepted + std::chrono::milliseconds (kRequestDeadlineMs) <= now)
                {
                    ::close (it->fd);
                    next = Next::done;
                }

                if (next == Next::keep)
                    receivingBytes += it->data.size() - before;
                else
                    receivingBytes -= before - it->headBytes;

                it = next == Next::keep ? std::next (it) : receiving.erase (it);
            }

            for (auto& r : toReceive)
                admitReceiving (std::move (r), receiving);

            for (auto it = draining.begin(); it != draining.end(); ++index)
                it = drainMore (*it, fds[index].revents != 0, now) ? std::next (it) : draining.erase (it);

            if ((fds[1].revents & POLLIN) != 0)
                acceptAll (pending);
        }

        for (const auto* list : { &pending, &receiving })
            for (const auto& p : *list)
                ::close (p.fd);

        for (const auto& d : draining)
            ::close (d.fd);

        ::close (listenFd);
        listenFd = -1;
    }

    void acceptAll (std::deque<Pending>& pending)
    {
        // Only connections that have had a round to send their head may make room; the rest
        // stay queued by the system until the next round has read what arrived.
        auto mayDrop = pending.size();

        for (;;)
        {
            if (pending.size() >= kMaxPendingConnections && mayDrop == 0)
                return;

            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);

            if (fd < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;

                return;
            }

            // Full: the connection that has waited longest for its head makes room.
            if (pending.size() >= kMaxPendingConnections)
            {
                ::close (pending.front().fd);
                pending.pop_front();
                --mayDrop;
            }

            pending.push_back ({ fd, Clock::now(), {} });
        }
    }

    enum class Next
    {
        keep,    // more to read
        receive, // the head is in and admitted; its body is still arriving
        done     // handed on or closed
    };

    // Answers a request the front refuses before it has read all of it.
    void refuse (const Pending& p, const char* status, std::deque<Draining>& draining)
    {
        answer (p.fd, status);
        const auto until = std::min (p.accepted + std::chrono::milliseconds (kRequestDeadlineMs),
                                     Clock::now() + std::chrono::milliseconds (kLingerMs));
        draining.push_back ({ p.fd, until });
    }

    // Reads what has arrived of a head.
    Next readMore (Pending& p, std::deque<Draining>& draining)
    {
        char buffer[4096];
        const auto room = kMaxHeadBytes + 1 - p.data.size();
        const auto got = ::recv (p.fd, buffer, std::min (sizeof (buffer), room), 0);

        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Next::keep;

        if (got <= 0)
        {
            ::close (p.fd);
            return Next::done;
        }

        const auto searchFrom = p.data.size();
        p.data.append (buffer, (std::size_t) got);

        for (auto i = searchFrom; i < p.data.size(); ++i)
            p.lines += p.data[i] == '\n' ? 1 : 0;

        const auto end = headEnd (p.data, searchFrom > 2 ? searchFrom - 2 : 0);

        if ((end == std::string::npos && p.data.size() > kMaxHeadBytes) || (end != std::string::npos && end > kMaxHeadBytes))
        {
            answerAndClose (p.fd, "431 Request Header Fields Too Large");
            return Next::done;
        }

        if (end == std::string::npos)
        {
            if (p.lines > kMaxHeaderLines + 1)
            {
                answerAndClose (p.fd, "431 Request Header Fields Too Large");
                return Next::done;
            }

            return Next::keep;
        }

        Head head;
        int lines = 0;

        for (std::size_t i = 0; i < end; ++i)
            lines += p.data[i] == '\n' ? 1 : 0;

        // The request line and the empty line that ends the head are no header lines.
        if (lines - 2 > kMaxHeaderLines)
        {
            answerAndClose (p.fd, "431 Request Header Fields Too Large");
            return Next::done;
        }

        if (! readHead (p.data, end, head))
        {
            answerAndClose (p.fd, "400 Bad Request");
            return Next::done;
        }

        if (! head.hasHost || ! owner.admits (head.path, head.host, head.hasOrigin ? &head.origin : nullptr))
        {
            answerAndClose (p.fd, "403 Forbidden");
            return Next::done;
        }

        // The page sends every body with its length. One without is never read in pieces.
        if (head.bodyBytes == std::numeric_limits<std::uint64_t>::max())
        {
            refuse (p, "411 Length Required", draining);
            return Next::done;
        }

        if (head.bodyBytes > kMaxBodyBytes)
        {
            refuse (p, "413 Payload Too Large", draining);
            return Next::done;
        }

        const bool events = head.path.size() >= 7 && head.path.compare (head.path.size() - 7, 7, "/events") == 0;
        p.headBytes = end;
        p.requestBytes = end + (std::size_t) head.bodyBytes;
        p.countValues = events && head.method == "POST";
        p.streaming = events && head.method == "GET";

        // A body must not hold more than was announced.
        if (p.data.size() > p.requestBytes)
            p.data.resize (p.requestBytes);

        return counted (p, end, draining) ? Next::receive : Next::done;
    }

    // Counts the values of what arrived of a batch from `from` on; false when it was refused.
    bool counted (Pending& p, std::size_t from, std::deque<Draining>& draining)
    {
        if (! p.countValues)
            return true;

        p.values.add (p.data.data() + from, p.data.size() - from);

        if (p.values.count() <= kMaxBatchValues)
            return true;

        refuse (p, "413 Payload Too Large", draining);
        return false;
    }

    // Takes a connection whose head is in; a request with nothing more to come goes on at once.
    void admitReceiving (Pending p, std::deque<Pending>& receiving)
    {
        if (p.data.size() >= p.requestBytes)
        {
            handOn (std::move (p));
            return;
        }

        // Full: the connection that has been sending its body longest makes room, so a client
        // that holds many bodies open keeps no one else's from arriving.
        while (receiving.size() >= kMaxReceivingConnections
               || (! receiving.empty() && receivingBytes + (p.requestBytes - p.headBytes) > kMaxReceivingBytes))
        {
            auto& oldest = receiving.front();
            receivingBytes -= oldest.data.size() - oldest.headBytes;
            answerAndClose (oldest.fd, "503 Service Unavailable");
            receiving.pop_front();
        }

        receivingBytes += p.data.size() - p.headBytes;
        receiving.push_back (std::move (p));
    }

    // Reads what has arrived of a body.
    Next receiveMore (Pending& p, std::deque<Draining>& draining)
    {
        const auto before = p.data.size();
        const auto want = std::min (p.requestBytes - before, (std::size_t) 65536);
        p.data.resize (before + want);
        const auto got = ::recv (p.fd, p.data.data() + before, want, 0);
        p.data.resize (before + (got > 0 ? (std::size_t) got : 0));

        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Next::keep;

        if (got <= 0)
        {
            ::close (p.fd);
            return Next::done;
        }

        if (! counted (p, before, draining))
            return Next::done;

        if (p.data.size() < p.requestBytes)
            return Next::keep;

        handOn (std::move (p));
        return Next::done;
    }

    // A whole request goes to the workers, or is answered 503 when too many wait for them.
    void handOn (Pending p)
    {
        {
            std::lock_guard<std::mutex> lock (workLock);

            if (work.size() + busy < kMaxAdmittedConnections)
            {
                work.push_back ({ p.fd, p.accepted, std::move (p.data), p.streaming });
                workChanged.notify_one();
                return;
            }
        }

        answerAndClose (p.fd, "503 Service Unavailable");
    }

    // Reads and drops what a refused client still sends; false once it is done with.
    static bool drainMore (Draining& d, bool readable, Clock::time_point now)
    {
        if (readable)
        {
            char buffer[16384];
            const auto got = ::recv (d.fd, buffer, sizeof (buffer), 0);

            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            {
                ::close (d.fd);
                return false;
            }

            d.dropped += got > 0 ? (std::size_t) got : 0;
        }

        if (d.until <= now || d.dropped > kMaxLingerBytes)
        {
            ::close (d.fd);
            return false;
        }

        return true;
    }

    void runWorker()
    {
        for (;;)
        {
            Admitted next;

            {
                std::unique_lock<std::mutex> lock (workLock);
                workChanged.wait (lock, [this] { return stopping || ! work.empty(); });

                if (stopping)
                    return;

                next = std::move (work.front());
                work.pop_front();
                ++busy;
            }

            // The request is all here; its answer has a deadline of its own, but for the event
            // stream, which lasts as long as the page (a new stream ends the one before).
            const auto deadline = next.accepted + std::chrono::milliseconds (kRequestDeadlineMs);
            const auto answered = next.streaming ? Clock::time_point::max()
                                                 : Clock::now() + std::chrono::milliseconds (kAnswerDeadlineMs);
            ConnectionStream stream (next.fd, std::move (next.data), deadline, answered, wakeFd);
            handler.serve (stream);

            // All the request sent was read by the front: nothing waits unread to reset the
            // connection before the client has its answer.
            ::shutdown (next.fd, SHUT_WR);
            ::close (next.fd);

            std::lock_guard<std::mutex> lock (workLock);
            --busy;
        }
    }

    PageServer& owner;
    RequestHandler handler;
    int listenFd = -1, wakeFd = -1;
    std::thread front;
    std::vector<std::thread> workers;

    std::mutex workLock;
    std::condition_variable workChanged;
    std::deque<Admitted> work;
    std::size_t busy = 0;
    bool stopping = false;

    // Bytes of bodies the front holds while they arrive (front thread only).
    std::size_t receivingBytes = 0;
};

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
    return "http://" + juce::String (kLoopback) + ":" + juce::String (port.load()) + "/" + juce::String (token) + "/";
}

//==============================================================================
bool PageServer::start()
{
    if (engine != nullptr)
        return running.load();

    engine = std::make_unique<Engine> (*this);
    auto& s = engine->handler;

    s.set_payload_max_length (kMaxBodyBytes);

    s.set_pre_routing_handler ([this] (const httplib::Request& req, httplib::Response& res) {
        setCommonHeaders (res);
        return admit (req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
    });

    s.Get (".*", [this] (const httplib::Request& req, httplib::Response& res) { serveGet (req, res); });
    s.Post (".*", [this] (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
        servePost (req, res, body);
    });

    port = engine->listen();

    if (port <= 0)
    {
        engine->stop();
        engine.reset();
        port = 0;
        return false;
    }

    running = true;
    return true;
}

void PageServer::stop()
{
    {
        std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
    }

    queueChanged.notify_all();

    if (engine != nullptr)
        engine->stop();

    running = false;
}

//==============================================================================
bool PageServer::admits (const std::string& path, const std::string& hostHeader, const std::string* origin) const
{
    const auto ownHost = std::string (kLoopback) + ":" + std::to_string (port.load());

    // The Host check keeps a web site from reaching the server through a name that it makes
    // resolve to the loopback address.
    if (hostHeader != ownHost)
        return false;

    if (origin != nullptr && *origin != "http://" + ownHost)
        return false;

    return path.size() >= token.size() + 2 && path[0] == '/' && path[token.size() + 1] == '/'
           && sameText (token, path.data() + 1, token.size());
}

bool PageServer::admit (const httplib::Request& req, httplib::Response& res) const
{
    const auto origin = req.has_header ("Origin") ? std::optional<std::string> (req.get_header_value ("Origin")) : std::nullopt;

    if (admits (req.path, req.get_header_value ("Host"), origin ? &*origin : nullptr))
        return true;

    res.status = 403;
    return false;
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
        // A HEAD asks only whether the stream is there; it must not take over from the page's
        // own stream, nor clear what is queued for it.
        if (req.method == "HEAD")
            res.set_header ("Content-Type", "text/event-stream");
        else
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

void PageServer::servePost (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    if (req.path.compare (token.size() + 1, std::string::npos, "/events") != 0)
    {
        res.status = 404;
        return;
    }

    // The body is counted as it arrives, and reading stops as soon as it is too large or holds
    // too many values: a flood costs no more than what was read of it.
    const auto announced = std::strtoull (req.get_header_value ("Content-Length").c_str(), nullptr, 10);

    if (announced > kMaxBodyBytes)
    {
        res.status = 413;
        return;
    }

    std::string text;
    text.reserve ((std::size_t) announced);
    page::ValueCounter values;
    bool tooLarge = false;

    const bool whole = reader ([&] (const char* data, std::size_t length) {
        values.add (data, length);
        tooLarge = text.size() + length > kMaxBodyBytes || values.count() > kMaxBatchValues;

        if (! tooLarge)
            text.append (data, length);

        return ! tooLarge;
    });

    if (tooLarge)
    {
        res.status = 413;
        return;
    }

    if (! whole)
    {
        res.status = 400;
        return;
    }

    page::stripJsonNuls (text);
    const auto batch = page::parseBatch (text);

    if (batch.tooManyValues)
    {
        res.status = 413;
        return;
    }

    if (! batch.readable)
    {
        res.status = 400;
        return;
    }

    const auto& body = batch.envelope;
    const auto pageId = body["page"].toString().substring (0, 64).toStdString();
    const auto seqValue = (double) body["seq"];
    const auto firstSeq = std::isfinite (seqValue) ? (std::int64_t) juce::jlimit (0.0, 9.0e15, seqValue) : 0;
    const auto count = (std::int64_t) batch.events.size();

    std::lock_guard<std::mutex> lock (batchLock);

    // A batch that is sent again after a lost answer starts below the next expected number:
    // its first events were delivered already.
    const bool samePage = pageId == lastPage;
    const auto skip = samePage ? juce::jmax ((std::int64_t) 0, nextSeq - firstSeq) : (std::int64_t) 0;

    std::vector<PageEvent> events;
    events.reserve ((std::size_t) juce::jmax ((std::int64_t) 0, count - skip));
    int dropped = 0;

    for (auto i = juce::jmin (count, skip); i < count; ++i)
    {
        const auto* parts = batch.events[(std::size_t) i].getArray();

        if (parts == nullptr || parts->isEmpty() || ! parts->getReference (0).isString())
        {
            ++dropped;
            continue;
        }

        auto name = parts->getReference (0).toString();

        if (name.isEmpty() || name.length() > kMaxEventNameLength)
        {
            ++dropped;
            continue;
        }

        events.push_back ({ std::move (name), parts->size() > 1 ? parts->getReference (1) : juce::var() });
    }

    // What the parsed batch holds: its text, and the values it was read into.
    const auto weight = text.size() + 64 * values.count();

    if (! events.empty() && callbacks.events && ! callbacks.events (std::move (events), weight))
    {
        // Nothing was taken; the page sends the same batch again, so the numbering stays.
        res.status = 503;
        res.set_header ("Retry-After", "1");
        return;
    }

    nextSeq = samePage ? juce::jmax (nextSeq, firstSeq + count) : firstSeq + count;
    lastPage = pageId;

    if (dropped > 0)
    {
        // The page learns which part of its batch could not be read.
        res.status = 200;
        res.set_content ("{\"dropped\":" + std::to_string (dropped) + "}", "application/json");
        return;
    }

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
