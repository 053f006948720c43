#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"

VantrelProcessor::BusesProperties VantrelProcessor::busesFor (const vt::BuildVariant& v)
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Side Chain", juce::AudioChannelSet::stereo(), v.sideChainActiveByDefault);
}

VantrelProcessor::VantrelProcessor (const vt::BuildVariant& v)
    : juce::AudioProcessor (busesFor (v)),
      variant (v),
      parameters (*this, nullptr, "Vantrel", vt::createLayout())
{
    activeOrder = vt::StageOrder::fromKeys (juce::StringArray (vt::kDefaultOrder.data(), vt::kNumOrderKeys));
    pendingOrder = activeOrder;

    params.bind (parameters);
    readStartupFiles();
    loadMidiMap();
    params.bindGroups (parameters);

    // A state restore on a host thread takes weak references to the processor; the first one
    // made creates the shared reference, so make it here, on the thread that owns the object.
    juce::ignoreUnused (juce::WeakReference<VantrelProcessor> (this));

    // Claimed last before the timer starts, so the first tick already sees the slot. Requests
    // left in the slot by the peers of an earlier owner are not this instance's to apply.
    ensembleIndex = getEnsemble().claim();
    if (auto* slot = getEnsemble().slotAt (ensembleIndex))
        lastGiveWaySerial = slot->requestSerial.load();

    startTicking();
}

VantrelProcessor::~VantrelProcessor()
{
    stopTicking();
    getEnsemble().release (ensembleIndex);
    masterReference.clear();
}

const juce::String VantrelProcessor::getName() const
{
    return variant.name;
}

bool VantrelProcessor::acceptsMidi() const { return true; }
bool VantrelProcessor::producesMidi() const { return false; }
bool VantrelProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VantrelProcessor::createEditor() { return new VantrelEditor (*this); }
bool VantrelProcessor::hasEditor() const { return true; }

int VantrelProcessor::getNumPrograms() { return 1; }
int VantrelProcessor::getCurrentProgram() { return 0; }
void VantrelProcessor::setCurrentProgram (int) {}
// Hosts list the one program as a factory preset (LV2 names it by this), so it needs a name.
const juce::String VantrelProcessor::getProgramName (int) { return "Default"; }
void VantrelProcessor::changeProgramName (int, const juce::String&) {}

void VantrelProcessor::updateTrackProperties (const TrackProperties& properties)
{
    getEnsemble().setTrackName (ensembleIndex, properties.name);
}

bool VantrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != mono && out != stereo)
        return false;

    if (in != out && ! (in == mono && out == stereo))
        return false;

    if (layouts.inputBuses.size() < 2)
        return true;

    const auto side = layouts.getChannelSet (true, 1);
    return side.isDisabled() || side == mono || side == stereo;
}
