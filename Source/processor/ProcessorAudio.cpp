// The processor's audio entry points: it prepares its engine, and per block gathers what the
// engine is handed (rides, solo, order, requests, transport, buses) and passes on what the
// engine publishes (the status readings, the guard, the instance table's slot).

#include "processor/PluginProcessor.h"

#include <algorithm>

namespace
{
/** Lowers the running minimum to g unless it is lower already; the status request takes it
    by exchange with 1. */
void lowerTo (std::atomic<float>& minimum, float g) noexcept
{
    float current = minimum.load (std::memory_order_relaxed);
    while (g < current && ! minimum.compare_exchange_weak (current, g, std::memory_order_relaxed))
    {
    }
}

/** Takes a request flag: the locked exchange only when it is set, which is seldom. */
bool takeRequest (std::atomic<bool>& flag) noexcept
{
    return flag.load (std::memory_order_relaxed) && flag.exchange (false, std::memory_order_acquire);
}
} // namespace

void VantrelProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    engine.prepare (sampleRate, maximumBlockSize, getRides());
    // A ride set the page changed while the engine was being prepared gets its storage too.
    engine.holdStorageFor (getRides());
    readings.onsets.exchange (0.0f);
    readings.gaps.exchange (0.0f);
    prepareLatency (engine.sampleRate());
}

void VantrelProcessor::releaseResources() {}

void VantrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    renderBlock (buffer, midi, false);
}

void VantrelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The whole engine keeps running, so that every delay and every stage is up to date when the
    // host switches the bypass off again.
    renderBlock (buffer, midi, true);
}

void VantrelProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    const auto now = millisecondCounter();
    // The status request only compares it with its own clock.
    readings.blockStartMs.store (now, std::memory_order_relaxed);

    queueMidi (midi);
    midi.clear();

    const int numChannels = buffer.getNumChannels();

    vt::BlockInputs in;
    in.params = &params;
    in.numInputs = std::min (getMainBusNumInputChannels(), numChannels);
    in.numOutputs = std::min (getMainBusNumOutputChannels(), numChannels);

    const auto* side = getBusCount (true) > 1 ? getBus (true, 1) : nullptr;
    in.sideChannels = side != nullptr && side->isEnabled() ? side->getNumberOfChannels() : 0;
    in.sideFirst = in.sideChannels > 0 ? getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
    in.midiBuild = getVariant().midi;

    in.bassFind = takeRequest (requests.bassFind);
    in.relearn = takeRequest (requests.relearn);
    in.phoneCheck = phoneCheck.load (std::memory_order_relaxed);
    in.bypassed = bypassed;
    in.offline = isNonRealtime();

    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* head = getPlayHead())
        position = head->getPosition();
    in.position = position.hasValue() ? &*position : nullptr;

    if (position.hasValue() && position->getIsPlaying())
        if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq) && *ppq >= 0.0)
            in.section = sectionAt (*ppq);

    in.rides = readRides();
    in.solo = readSolo();
    in.order = &takePendingOrder();

    vt::EngineOutputs out { readings };
    engine.process (buffer, in, out);

    lowerTo (guardMin, out.lowestGuard);
    if (out.bassFound.ready)
    {
        foundDelay.store (out.bassFound.value);
        foundFlip.store (out.bassFound.flip);
        foundReady.store (true);
    }
    getEnsemble().publish (ensembleIndex, out.slot.all, out.slot.lo, out.slot.mid, out.slot.hi, out.slot.handDb,
                           out.slot.volume, now);
}

vt::SectionNow VantrelProcessor::sectionAt (double ppq) const noexcept
{
    // The last mark at or before the position; a build mark also says how far into it we are
    // (towards the next mark, or 32 beats when it is the last).
    vt::SectionNow now;
    const vt::Sections::Reader marks (sections);
    int current = -1;
    for (int i = 0; i < marks.size(); ++i)
        if (marks[i].beat <= ppq + 0.000001)
            current = i;
    if (current < 0)
        return now;
    const auto& m = marks[current];
    now.amount = m.amount;
    now.build = m.build;
    now.openUp = m.openUp;
    now.beat = m.beat;
    if (m.build)
    {
        const double next = current + 1 < marks.size() ? marks[current + 1].beat : m.beat + 32.0;
        now.progress = std::clamp ((ppq - m.beat) / std::max (1.0, next - m.beat), 0.0, 1.0);
    }
    return now;
}

void VantrelProcessor::queueMidi (const juce::MidiBuffer& midi) noexcept { midiLearn.pushAll (midi); }
