// The processor's 16 ms tick on the message thread: work that must not run on the render thread
// and that no page event starts.
#include "processor/PluginProcessor.h"

namespace
{
// A change that does not come from the host, told to it as one whole gesture.
void setAsGesture (juce::RangedAudioParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}
} // namespace

void VantrelProcessor::timerCallback()
{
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
