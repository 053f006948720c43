// The processor's 16 ms tick on the message thread: work that must not run on the render thread
// and that no page event starts.
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
/** The processors of this build alive in the process. A tick holds the lock for as long as it
    runs, so a deletion on another thread waits for it; a tick the framework had already begun for
    a processor deleted meanwhile finds it missing here and does nothing. */
struct LiveProcessors
{
    std::mutex lock;
    std::vector<const VantrelProcessor*> alive;

    static LiveProcessors& get()
    {
        static LiveProcessors live;
        return live;
    }
};

// A change that does not come from the host, told to it as one whole gesture.
void setAsGesture (juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}
} // namespace

void VantrelProcessor::startTicking()
{
    auto& live = LiveProcessors::get();
    {
        const std::lock_guard<std::mutex> lock (live.lock);
        live.alive.push_back (this);
    }
    startTimer (16);
}

void VantrelProcessor::stopTicking()
{
    stopTimer();
    auto& live = LiveProcessors::get();
    const std::lock_guard<std::mutex> lock (live.lock);
    live.alive.erase (std::remove (live.alive.begin(), live.alive.end(), this), live.alive.end());
}

void VantrelProcessor::timerCallback()
{
    auto& live = LiveProcessors::get();
    const std::lock_guard<std::mutex> lock (live.lock);
    if (std::find (live.alive.begin(), live.alive.end(), this) == live.alive.end())
        return;

    // One reading of the clock for every step of the tick; no step ends the tick early.
    const auto now = millisecondCounter();

    midiLearn.service (parameters, now);
    applyGiveWay (now);
    applyBassFinding();
    checkMidiMap (now);
    engine.freeReleasedStorage();
}

void VantrelProcessor::applyGiveWay (uint32_t now)
{
    auto* slot = getEnsemble().slotAt (ensembleIndex);

    if (slot == nullptr)
        return;

    // Serial first: a requester writes it last, so the amount and name read after it belong to it.
    const auto serial = slot->requestSerial.load();

    if (serial == lastGiveWaySerial)
        return;

    lastGiveWaySerial = serial;

    // Whoever wrote the slot, a give-way only ever lowers the ride, and by a bounded amount.
    const auto amount = vt::Ensemble::clampGiveDb (slot->requestDb.load());

    if (auto* ride = parameters.getParameter ("ride"))
    {
        const auto db = ride->convertFrom0to1 (ride->getValue());
        setAsGesture (*ride, ride->convertTo0to1 (db + amount));
    }

    {
        const juce::SpinLock::ScopedLockType sl (slot->lock);
        gaveWayFor = slot->requesterName;
    }

    gaveWayDb = amount;
    gaveWayMs = now != 0 ? now : 1u; // 0 stands for "never"
}

void VantrelProcessor::applyBassFinding()
{
    if (! foundReady.exchange (false))
        return;

    if (auto* delay = parameters.getParameter ("basslock"))
        setAsGesture (*delay, delay->convertTo0to1 (foundDelay.load()));

    if (auto* flip = parameters.getParameter ("basslockFlip"))
        setAsGesture (*flip, foundFlip.load() ? 1.0f : 0.0f);
}
