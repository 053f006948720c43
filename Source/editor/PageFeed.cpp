#include "PageFeed.h"

#include "PageJson.h"
#include "PageProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vt
{
namespace
{
constexpr float kNeverSent = std::numeric_limits<float>::lowest();
constexpr float kMinMove = 0.00001f;

bool call (const std::function<bool()>& f) { return f ? f() : false; }
} // namespace

PageFeed::PageFeed (PageProcessor& p, PageWindow& w, PageOutput& o)
    : processor (p), window (w), output (o)
{
    for (auto* parameter : processor.audioProcessor().getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.push_back ({ ranged, ranged->getParameterID() });

    lastSent.assign (parameters.size(), kNeverSent);
}

void PageFeed::pageLoading (std::uint32_t now)
{
    loadStarted = now;
}

void PageFeed::pageReady (std::uint32_t now)
{
    ready = true;
    lastHeard = now;
    recoverStage = 0;
    sendEverythingNext();
}

void PageFeed::sendEverythingNext()
{
    std::fill (lastSent.begin(), lastSent.end(), kNeverSent);
    sentStatus.clear();
    statusSent = false;
    lastScopeJson.clear();
    sameSent = 0;
    quietTicks = 0;

    const auto written = processor.traceWritten();
    traceRead = (std::uint32_t) written >= (std::uint32_t) kTraceRingSize ? written - (kTraceRingSize - 1) : 0;
}

void PageFeed::pageHeard (std::uint32_t now)
{
    lastHeard = now;
    recoverStage = 0;
}

void PageFeed::reloadPage (std::uint32_t now)
{
    recoverStage = 0;
    lastHeard = now;
    ready = false;
    loadStarted = now;
    ++reloads;

    if (window.reload)
        window.reload();
}

//==============================================================================
void PageFeed::tick (std::uint32_t now)
{
    if (! ready)
    {
        // A page that was loaded but never said "ready" (its web content died, or the load
        // failed) is loaded again, for as long as it takes.
        if (now - loadStarted > kLoadRetryMs && call (window.isOnScreen))
            reloadPage (now);

        return;
    }

    // Nothing is made for a page nobody can see: the status request keeps its bookkeeping, the
    // watchdog waits (a hidden page answers when it can), and the page gets everything anew, as
    // after "ready", once it shows again.
    if (window.isShowing && ! window.isShowing())
    {
        processor.status();
        lastHeard = now;
        hidden = true;
        return;
    }

    if (hidden)
    {
        hidden = false;
        sendEverythingNext();
    }

    bool reloaded = false;
    watchdog (now, reloaded);

    if (reloaded)
        return;

    const int before = emitted;
    sendParameters();
    sendStatus();
    sendTrace();
    sendScope();
    quietTicks = emitted == before ? quietTicks + 1 : 0;
}

void PageFeed::sendStatus()
{
    // Asked for on every tick, since each request also keeps the processor's bookkeeping. The
    // page merges each status into its own key by key, so only the keys whose value changed since
    // the page last had them are sent: a still window is sent nothing at all, a playing one the
    // few readings that move.
    const auto status = processor.status();
    auto* object = status.getDynamicObject();

    if (object == nullptr)
        return;

    playing = (bool) object->getProperty ("playing");
    std::string json;

    for (const auto& property : object->getProperties())
    {
        const auto key = property.name.toString().toStdString();
        auto value = page::toJson (property.value);
        auto& had = sentStatus[key];

        if (had == value)
            continue;

        json += json.empty() ? '{' : ',';
        page::appendString (json, property.name.toString());
        json += ':';
        json += value;
        had = std::move (value);
    }

    // The first status after "ready" goes out even when it has no key at all.
    if (json.empty() && statusSent)
        return;

    output.emitJson ("status", json.empty() ? "{}" : json + '}');
    ++emitted;
    statusSent = true;
}

void PageFeed::watchdog (std::uint32_t now, bool& reloaded)
{
    if (now - lastHeard <= kQuietMs)
        return;

    const int stage = recoverStage;
    const auto wait = stage < 2 ? kShortWaitMs : kLongWaitMs;

    if (now - lastRecover <= wait)
        return;

    lastRecover = now;
    recoverStage = juce::jmin (stage, 2) + 1;

    if (stage >= 2 && call (window.isOnScreen))
    {
        reloadPage (now);
        reloaded = true;
        return;
    }

    if (recoverStage == 1)
        call (window.hideAndShow);
    else
        call (window.reattach);
}

void PageFeed::sendParameters()
{
    std::string json;

    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& entry = parameters[i];
        const float value = entry.parameter->convertFrom0to1 (entry.parameter->getValue());

        if (! std::isfinite (value) || std::abs (value - lastSent[i]) <= kMinMove)
            continue;

        lastSent[i] = value;
        json += json.empty() ? '{' : ',';
        page::appendString (json, entry.id);
        json += ':';
        page::appendNumber (json, value);
    }

    if (! json.empty())
    {
        json += '}';
        output.emitJson ("params", json);
        ++emitted;
    }
}

void PageFeed::sendTrace()
{
    const auto written = processor.traceWritten();
    auto pending = (std::int32_t) ((std::uint32_t) written - (std::uint32_t) traceRead);

    if (pending > kTraceRingSize)
    {
        traceRead = (std::int32_t) ((std::uint32_t) written - (std::uint32_t) kTraceRingSize);
        pending = kTraceRingSize;
    }

    if (pending <= 0)
        return;

    std::string json;
    json.reserve ((std::size_t) pending * kTracePointSize * 9 + 2);
    json += '[';
    float fields[kTracePointSize];
    int added = 0;

    for (int k = 0; k < pending; ++k)
    {
        processor.readTracePoint (traceRead, fields);
        fields[124] = page::roundTo (fields[124], 1000.0f);
        fields[125] = page::roundTo (fields[125], 10000.0f);

        // A stopped host on a silent track writes the same point frame after frame. Once the
        // page holds nothing but that point, one more changes nothing there: it is not sent.
        const bool same = sameSent > 0 && std::equal (fields, fields + kTracePointSize, lastPoint.begin());

        if (same && sameSent >= kSamePointsSent)
        {
            traceRead = (std::int32_t) ((std::uint32_t) traceRead + 1u);
            continue;
        }

        sameSent = same ? sameSent + 1 : 1;
        std::copy (fields, fields + kTracePointSize, lastPoint.begin());

        if (added++ > 0)
            json += ',';

        json += '[';

        for (int f = 0; f < kTracePointSize; ++f)
        {
            if (f > 0)
                json += ',';

            page::appendNumber (json, fields[f]);
        }

        json += ']';
        traceRead = (std::int32_t) ((std::uint32_t) traceRead + 1u);
    }

    if (added == 0)
        return;

    json += ']';
    output.emitJson ("trace", json);
    ++emitted;
}

void PageFeed::sendScope()
{
    const auto written = processor.scopeWritten();

    if (written == lastScope)
        return;

    const auto count = (std::uint32_t) written;
    const auto pairs = juce::jmin (count, (std::uint32_t) kScopePairsSent);

    std::string json;
    json.reserve (pairs * 16 + 2);
    json += '[';

    for (std::uint32_t n = count - pairs; n != count; ++n)
    {
        float left = 0.0f, right = 0.0f;
        processor.readScopePair ((std::int32_t) n, left, right);

        if (n != count - pairs)
            json += ',';

        page::appendNumber (json, page::roundTo (left, 1000.0f));
        json += ',';
        page::appendNumber (json, page::roundTo (right, 1000.0f));
    }

    json += ']';
    lastScope = written;

    // A silent track gives the same pairs block after block: the page has them already.
    if (json == lastScopeJson)
        return;

    output.emitJson ("scope", json);
    ++emitted;
    lastScopeJson = std::move (json);
}
} // namespace vt
