/*
 * Lets a test drive the page bridge and then read what arrived from plain public fields.
 * RecordingProcessor passes parameter and state access on to a real VantrelProcessor and answers
 * the rest from fields that the test can set. RecordingOutput stores payloads as JSON text and
 * parses them again on request. The socket helpers build on each other: rawExchange() connects,
 * sends and reads until the peer closes, and statusOf() takes the code from its reply.
 */
#pragma once

// Stand-ins for the page bridge's tests: a processor side that records what the bridge asks of
// it (parameters are a real processor's), an output that records what would go to the page,
// and a small raw HTTP client for requests a well-behaved client would never send.

#include "processor/PluginProcessor.h"
#include "editor/PageFeed.h"
#include "editor/PageJson.h"
#include "editor/PageProcessor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace vt::test
{
// The fields have no lock, so the bridge's calls and the test's checks must not run at the same
// time on different threads.
struct RecordingProcessor final : PageProcessor
{
    explicit RecordingProcessor (const BuildVariant& v = kPlainBuild) : real (v) {}

    juce::AudioProcessor& audioProcessor() override { return real; }
    juce::AudioProcessorValueTreeState& parameterState() override { return real.getParameterState(); }
    juce::var stateProperty (const juce::Identifier& key) const override { return real.getStateProperty (key); }
    void setStateProperty (const juce::Identifier& key, const juce::var& value) override { real.setStateProperty (key, value); }
    bool isMidiBuild() const override { return real.getVariant().midi; }
    // An empty File until the test sets the folder.
    juce::File userFolder() const override { return folder; }

    // The count beside the value tells a call with an empty list from no call at all.
    void setRides (const juce::StringArray& keys) override { rides = keys; ++ridesCalls; }
    void setSolo (const juce::StringArray& keys) override { solo = keys; ++soloCalls; }
    void clearSolo() override { solo.clear(); ++soloCleared; }
    void setOrder (const juce::StringArray& keys) override { orderSet = keys; ++orderCalls; }
    // A fixed answer, like order() below: it does not follow what setRides() recorded.
    juce::String ridesText() const override { return "volume,bend"; }
    juce::StringArray order() const override { return { "volume", "steadylead", "makeroom" }; }
    void setTourDone() override { tourDone = true; }
    juce::StringArray learnableIds() const override { return learnable; }
    void learn (const juce::String& id) override { learning = id; queue.clear(); }
    void learnAll (const juce::StringArray& ids) override
    {
        // Takes the first id as the current one and queues the rest: a, b, c leaves learning at a
        // and the queue at b, c. For an empty list StringArray gives an empty string at index 0,
        // and nothing is removed.
        queue = ids;
        learning = queue[0];
        queue.remove (0);
    }
    void cancelLearning() override { learning = {}; queue.clear(); }
    void forget (const juce::String& id) override { forgotten.add (id); }
    void forgetAll() override { ++forgetAllCalls; }
    void setLocked (bool on) override { locked = on; }
    void setSections (const juce::String& text) override { sections = text; ++sectionsCalls; }
    void setPhoneCheck (bool on) override { phone = on; }
    void requestBassFind() override { bassFind = true; }
    void requestRelearn() override { relearn = true; }
    juce::String ownName() const override { return "Vantrel 1"; }
    void requestGiveWay (int slot, float db) override { giveWay.push_back ({ slot, db }); }
    // Hands the notices over and leaves the list empty, so each is given out once.
    juce::StringArray takeNotices() override { return std::exchange (notices, {}); }
    // The var refers to one shared object, so a change to it also shows in results returned
    // earlier.
    juce::var status() override { ++statusCalls; return statusObject; }

    std::int32_t traceWritten() const override { return traceCount; }
    void readTracePoint (std::int32_t n, float* fields) const override
    {
        // The caller must provide room for 126 floats.
        for (int f = 0; f < 126; ++f)
            fields[f] = tracePoint (n, f);
    }
    std::int32_t scopeWritten() const override { return scopeCount; }
    // Right is left negated, so swapped or doubled channels show up: pair 5 reads as 5 and -5.
    void readScopePair (std::int32_t n, float& l, float& r) const override { l = (float) n; r = -(float) n; }

    /** The recorded trace: point n holds n in field 0, its field index elsewhere. */
    std::function<float (std::int32_t, int)> tracePoint = [] (std::int32_t n, int f) { return f == 0 ? (float) n : (float) f; };

    VantrelProcessor real;
    juce::File folder;
    juce::StringArray rides, solo, orderSet, learnable { "ride", "lowpass", "highpass", "auto" };
    int ridesCalls = 0, soloCalls = 0, soloCleared = 0, orderCalls = 0, forgetAllCalls = 0, sectionsCalls = 0, statusCalls = 0;
    // phone starts as true so that switching it off can be seen.
    bool tourDone = false, locked = false, phone = true, bassFind = false, relearn = false;
    juce::String learning, sections;
    // The queue starts with an entry, so a test can see that learning or cancelling cleared it.
    juce::StringArray queue { "stale" }, forgotten, notices;
    std::vector<std::pair<int, float>> giveWay;
    juce::var statusObject { new juce::DynamicObject() };
    // Nothing here advances these counts; the test sets them to say how much has been written.
    std::int32_t traceCount = 0, scopeCount = 0;
};

struct RecordingOutput final : PageOutput
{
    struct Sent
    {
        juce::String name;
        std::string json;
        juce::var value() const { return page::parseJson (json.data(), json.size()); }
    };

    // Goes through emitJson(), so both kinds of call end up in one list in the order they were
    // made.
    void emit (const juce::String& name, const juce::var& payload) override { emitJson (name, page::toJson (payload)); }
    void emitJson (const juce::String& name, const std::string& json) override { sent.push_back ({ name, json }); }

    // Returns copies in sending order, which stay valid when later calls make sent grow.
    std::vector<Sent> named (const juce::String& name) const
    {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.name == name)
                out.push_back (s);
        return out;
    }

    std::vector<Sent> sent;
};

/** A socket connected to a loopback port, or -1. */
inline int connectLoopback (int port)
{
    const int sock = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons ((uint16_t) port);
    // Address and port must both be in network byte order.
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (sock, (sockaddr*) &addr, sizeof (addr)) != 0)
    {
        ::close (sock);
        return -1;
    }

    return sock;
}

/** What comes from a connected socket until the peer closes it (or the timeout passes). */
inline std::string readAll (int sock, int timeoutMs = 3000)
{
    // 1500 ms becomes 1 s and 500000 microseconds, as tv_usec must stay below a million. The limit
    // applies to each recv() and not to the whole reply, and 0 would mean no limit.
    timeval tv { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
    ::setsockopt (sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));

    std::string reply;
    char buffer[4096];

    for (;;)
    {
        const auto got = ::recv (sock, buffer, sizeof (buffer), 0);
        // 0 means the peer has closed, a negative value an error or a timeout. Either way the
        // bytes received so far are returned.
        if (got <= 0)
            break;
        reply.append (buffer, (std::size_t) got);
    }

    return reply;
}

/** Sends raw bytes to a loopback port and returns what came back before the peer closed (or
    the timeout passed). */
inline std::string rawExchange (int port, const std::string& request, int timeoutMs = 3000)
{
    const int sock = connectLoopback (port);

    // No connection looks the same as an empty reply; statusOf() gives 0 for both.
    if (sock < 0)
        return {};

    ::send (sock, request.data(), request.size(), MSG_NOSIGNAL);
    auto reply = readAll (sock, timeoutMs);
    ::close (sock);
    return reply;
}

/** The status code of a raw HTTP reply, 0 when there was none. */
inline int statusOf (const std::string& reply)
{
    // In "HTTP/1.1 404 Not Found" the code takes up characters 9 to 11, so a usable reply has at
    // least 12. The search is tied to position 0, so a status line further on does not count.
    if (reply.rfind ("HTTP/1.1 ", 0) != 0 || reply.size() < 12)
        return 0;
    return std::stoi (reply.substr (9, 3));
}
} // namespace vt::test
