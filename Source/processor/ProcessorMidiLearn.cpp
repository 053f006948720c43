// The processor's side of MIDI learn: the map file of the user folder, read at start and again
// whenever another instance has saved it.

#include "processor/PluginProcessor.h"

#include "services/UserFolder.h"

namespace
{
constexpr const char* kMidiMapFile = "midi-map.json";

// The map file is looked at no more than about once a second.
constexpr uint32_t kMidiMapCheckMs = 1001;
} // namespace

void VantrelProcessor::loadMidiMap()
{
    midiLearn.onNotice = [this] (const juce::String& sentence) { notices.add (sentence); };
    midiLearn.mapFile = userDir().getChildFile (kMidiMapFile);
    midiLearn.load();
}

void VantrelProcessor::checkMidiMap (uint32_t now)
{
    if (now - midiMapCheckMs < kMidiMapCheckMs)
        return;

    midiMapCheckMs = now;
    midiLearn.reloadIfChanged (userDir().getChildFile (kMidiMapFile), midiMapTime);
}
