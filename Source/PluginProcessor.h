#pragma once

#include "BuildVariant.h"
#include "Ensemble.h"
#include "Params.h"
#include "StatusReadings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>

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

    //==============================================================================
    // Shared instance table, processor timer and status object
    /** This build's table of the instances loaded in this process. */
    vt::Ensemble& getEnsemble() const noexcept { return vt::Ensemble::get (variant.midi); }

    /** This instance's slot in the table, or -1 when all were taken at construction. */
    int getEnsembleIndex() const noexcept { return ensembleIndex; }

    /** Leaves a give-way request from this instance in a peer's slot (the page's "giveWay"). */
    void askToGiveWay (int peerSlot, double db)
    {
        auto& table = getEnsemble();
        table.request (peerSlot, table.nameOf (ensembleIndex), db);
    }

    /** The page's status object, built anew; also takes the lowest guard gain since the last
        request and extends the hand-ride history. Message thread. */
    juce::var getStatus();

    /** The millisecond counter that the timer, the status object and block processing's
        heartbeat share. */
    uint32_t millisecondCounter() const noexcept { return clock(); }

    /** Replaces the millisecond counter, so tests can drive time. Call before anything runs. */
    void setMillisecondClock (std::function<uint32_t()> c) { clock = std::move (c); }

    /** What block processing publishes for the status object. */
    vt::StatusReadings readings;

    /** Lowest output-guard gain since the last status request (linear); the engine lowers it. */
    std::atomic<float> guardMin { 1.0f };

    /** The bass finder's latest result: block processing stores delay and flip, then sets
        `foundReady` last; the timer takes it by exchange. */
    std::atomic<float> foundDelay { 0.0f };
    std::atomic<bool> foundFlip { false };
    std::atomic<bool> foundReady { false };

    /** The page's phone check ("phoneCheck" sets it, "ready" clears it). */
    std::atomic<bool> phoneCheck { false };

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

    //==============================================================================
    // Shared instance table, processor timer and status object
    struct HandPoint
    {
        uint32_t time;
        float handDb;
    };

    void applyGiveWay (uint32_t now);
    void applyBassFinding();

    int32_t ensembleIndex = -1;
    int32_t lastGiveWaySerial = 0;
    float gaveWayDb = 0.0f;
    juce::String gaveWayFor;
    uint32_t gaveWayMs = 0;
    uint32_t midiMapCheckMs = 0;
    juce::Array<HandPoint> handHistory;
    std::function<uint32_t()> clock { [] { return juce::Time::getMillisecondCounter(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (VantrelProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelProcessor)
};
