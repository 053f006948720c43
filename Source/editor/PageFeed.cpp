/*
 * Turns the processor's state into page events on each tick and works out from the page's silence
 * when its web view needs reviving. Before "ready" a tick only watches the load time; while the
 * page is hidden it only keeps the clock and the status going; otherwise it runs the watchdog
 * first and then sends. lastSent and traceRead remember what the page already has, so pageReady
 * and a return to view both reset them through sendEverythingNext. Times are unsigned milliseconds
 * compared by subtraction, so the distance stays right when the clock wraps.
 */
#include "PageFeed.h"

#include "PageJson.h"
#include "PageProcessor.h"

#include <cmath>
#include <limits>

namespace vt
{
namespace
{
constexpr float kNeverSent = std::numeric_limits<float>::lowest();
constexpr float kMinMove = 0.00001f;

// Calling an empty std::function throws, so a missing callback counts as "no". A window without
// isOnScreen is therefore not reloaded, whereas tick() takes a missing isShowing as showing.
bool call (const std::function<bool()>& f) { return f ? f() : false; }
} // namespace

PageFeed::PageFeed (PageProcessor& p, PageWindow& w, PageOutput& o)
    : processor (p), window (w), output (o)
{
    for (auto* parameter : processor.audioProcessor().getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.push_back ({ ranged, ranged->getParameterID() });

    // Entry i here belongs to parameters[i]; the two must keep the same length and order.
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

    const auto written = processor.traceWritten();
    // Starts one point short of a full ring, leaving out the oldest slot, which is the next to be
    // overwritten: with 1000 written, reading resumes at 489 and 511 points are pending.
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

    sendParameters();
    output.emitJson ("status", page::toJson (processor.status()));
    sendTrace();
    sendScope();
}

void PageFeed::watchdog (std::uint32_t now, bool& reloaded)
{
    if (now - lastHeard <= kQuietMs)
        return;

    // The stage before this attempt picks both the wait and the remedy: 0 hides and shows, 1
    // reattaches, 2 or more reloads after the long wait. If the window is not on screen by then,
    // the stage stays at 3 and the view is reattached again instead.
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

        // The distance is taken from the value last sent, not from the last tick, so a slow drift
        // adds up until it is sent: steps of 0.000004 go out at the third.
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
    }
}

void PageFeed::sendTrace()
{
    const auto written = processor.traceWritten();
    // The signed difference of the unsigned counters stays right when they wrap.
    auto pending = (std::int32_t) ((std::uint32_t) written - (std::uint32_t) traceRead);

    if (pending > kTraceRingSize)
    {
        // The reader fell more than a ring behind, so the overwritten points are skipped: with
        // 2000 written and 1000 read, reading goes on at 1488.
        traceRead = (std::int32_t) ((std::uint32_t) written - (std::uint32_t) kTraceRingSize);
        pending = kTraceRingSize;
    }

    if (pending <= 0)
        return;

    std::string json;
    json.reserve ((std::size_t) pending * kTracePointSize * 9 + 2);
    json += '[';
    float fields[kTracePointSize];

    for (int k = 0; k < pending; ++k)
    {
        processor.readTracePoint (traceRead, fields);
        fields[124] = page::roundTo (fields[124], 1000.0f);
        fields[125] = page::roundTo (fields[125], 10000.0f);

        if (k > 0)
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

    json += ']';
    output.emitJson ("trace", json);
}

void PageFeed::sendScope()
{
    const auto written = processor.scopeWritten();

    if (written == lastScope)
        return;

    const auto count = (std::uint32_t) written;
    // Pairs are not sent incrementally: any change of the counter sends the newest 256 again, as
    // one flat list of left, right, left, right. With 1000 written these are 744 to 999; with 100
    // written, 0 to 99.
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
    output.emitJson ("scope", json);
    lastScope = written;
}
} // namespace vt
