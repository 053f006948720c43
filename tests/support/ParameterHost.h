#pragma once

// Just enough of an audio processor to hold the parameter tree a parameter cache points into:
// for tests that run the engine, or parts of it, without a processor.

#include "core/ParamCache.h"
#include "core/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vt::test
{
struct ParameterHost : juce::AudioProcessor
{
    juce::AudioProcessorValueTreeState tree { *this, nullptr, "Vantrel", vt::createLayout() };
    vt::ParamCache cache;

    ParameterHost()
    {
        cache.bind (tree);
        cache.bindGroups (tree);
    }

    /** Sets a parameter's plain value, as the cache reads it. */
    void set (const juce::String& id, float value) { tree.getRawParameterValue (id)->store (value); }

    const juce::String getName() const override { return "parameters"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace vt::test
