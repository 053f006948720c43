#pragma once

#include "BuildVariant.h"
#include "Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** One plug-in instance: buses, parameters, the engine's state and the host's operations. */
class VantrelProcessor : public juce::AudioProcessor,
                         public juce::Timer
{
public:
    explicit VantrelProcessor (const vt::BuildVariant& variant);
    ~VantrelProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    void updateTrackProperties (const TrackProperties&) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void timerCallback() override;

    //==============================================================================
    const vt::BuildVariant& getVariant() const noexcept { return variant; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }

    /** The bus set-up of a build: input "Input", output "Output", input "Side Chain". */
    static BusesProperties busesFor (const vt::BuildVariant&);

private:
    const vt::BuildVariant& variant;

    std::atomic<bool> tourDone { false };
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<int32_t> latencySamples { 0 };

    float bpm = 120.0f;
    int32_t beatsPerBar = 4;

    int32_t frameCounter = 0;
    int32_t framePeriod = 1600;

    int64_t midiMapTime = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VantrelProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelProcessor)
};
