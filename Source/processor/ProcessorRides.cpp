// The processor's ride set, solo set and stage order, the latency and tail they imply, and the
// start-up files of the user folder.

#include "processor/PluginProcessor.h"

#include "services/UserFolder.h"

//==============================================================================
void VantrelProcessor::setRides (vt::RideMask m)
{
    const auto masked = vt::withoutRetired (m);
    storeRides (masked);
    setStateProperty ("rides", vt::ridesToText (masked));
    recomputeLatency();
}

void VantrelProcessor::storeRides (vt::RideMask m)
{
    // The modules of the new set get their storage first, so the block that first plays a ride
    // finds it there.
    engine.holdStorageFor (m);
    rides.store (m);
}

void VantrelProcessor::setSolo (vt::RideMask m) noexcept { solo.store (m); }

vt::RideMask VantrelProcessor::readRides() noexcept
{
    vt::RideMask m;
    if (rides.tryLoad (m))
        renderRides = m;
    return renderRides;
}

vt::RideMask VantrelProcessor::readSolo() noexcept
{
    vt::RideMask m;
    if (solo.tryLoad (m))
        renderSolo = m;
    return renderSolo;
}

double VantrelProcessor::getTailLengthSeconds() const
{
    // Hosts may ask on their render thread: wait only if a writer stalls in mid-store.
    vt::RideMask m;
    if (! rides.tryLoad (m))
        m = rides.load();
    return vt::rideTailSeconds (m);
}

//==============================================================================
void VantrelProcessor::setOrder (const juce::StringArray& keys)
{
    // Everything that allocates happens here, before the lock; the render thread only ever
    // copies a fixed-size order under it.
    const auto normalised = vt::normaliseOrder (keys);
    setStateProperty ("order", normalised.joinIntoString (","));
    const auto order = vt::StageOrder::fromKeys (normalised);

    {
        const juce::SpinLock::ScopedLockType lock (orderLock);
        pendingOrder = order;
    }

    orderChanged.store (true);
}

juce::StringArray VantrelProcessor::getOrder() const
{
    const auto text = getStateProperty ("order").toString();
    return vt::normaliseOrder (juce::StringArray::fromTokens (text, ",", ""));
}

const vt::StageOrder& VantrelProcessor::takePendingOrder() noexcept
{
    if (orderChanged.load() && orderLock.tryEnter())
    {
        activeOrder = pendingOrder;
        orderChanged.store (false);
        orderLock.exit();
    }

    return activeOrder;
}

//==============================================================================
int32_t VantrelProcessor::pitchLatencyFor (double sampleRate)
{
    return (int32_t) engine.pitchLatencyAt (sampleRate);
}

void VantrelProcessor::prepareLatency (double sampleRate)
{
    makeRoomLatency.store ((int32_t) vt::Engine::makeRoomLatencyAt (sampleRate));
    pitchLatency.store (pitchLatencyFor (sampleRate));
    recomputeLatency();
}

void VantrelProcessor::recomputeLatency()
{
    const auto latency = vt::rideLatency (rides.load(), pitchLatency.load(), makeRoomLatency.load());
    latencySamples.exchange (latency);

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================
juce::File VantrelProcessor::userDir() { return vt::userFolder(); }

void VantrelProcessor::readStartupFiles()
{
    // A fresh account has no folder: no rides, the default order, the tour not seen. Nothing
    // here fails construction; a file that cannot be read reads as empty, and one that is no
    // plain file or is too large is not read at all (the page tells the user).
    const auto file = [] (const char* name) { return userDir().getChildFile (name); };
    const auto read = [this] (const juce::File& f) {
        const auto r = vt::readUserFile (f);
        notices.add (vt::refusalNotice (f, r));
        return r;
    };

    // The user's default rides are taken as they were saved, without the clearing and latency
    // report of setRides: the latency follows when the engine is prepared.
    const auto startRides = vt::ridesFromText (vt::textOf (read (file ("default-rides.txt"))));
    storeRides (startRides);
    renderRides = startRides;
    setStateProperty ("rides", vt::ridesToText (startRides));

    const auto orderRead = read (file ("default-order.txt"));
    if (orderRead.status != vt::FileRead::Status::missing)
        setOrder (juce::StringArray::fromTokens (vt::textOf (orderRead).trim(), ",", ""));
    else
        setOrder (juce::StringArray (vt::kDefaultOrder.data(), vt::kNumOrderKeys));

    tourDone.store (vt::isPresentFile (file ("tour-done-2.txt")));

    midiMapTime = vt::modificationTimeMs (file ("midi-map.json"));
}
