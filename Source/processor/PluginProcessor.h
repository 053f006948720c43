#pragma once

#include "core/BuildVariant.h"
#include "services/Ensemble.h"
#include "core/KeyTables.h"
#include "services/MidiLearn.h"
#include "core/ParamCache.h"
#include "core/Params.h"
#include "core/Rides.h"
#include "core/StatusReadings.h"
#include "services/Sections.h"
#include "services/UserFolder.h"
#include "engine/Engine.h"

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
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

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
    // Ride set, solo set, stage order, latency and the user folder.

    /** Takes a ride set from the page or a finished state restore (message thread): clears the
        retired bits, stores it, sets the "rides" property and reports a changed latency. */
    void setRides (vt::RideMask);

    /** Stores a ride set as given, at once, without the property or the latency, once the
        modules its rides need have their storage (any thread but the render thread: it may
        allocate); a state restore stores its masked set this way and finishes with setRides on
        the message thread. */
    void storeRides (vt::RideMask);

    /** The solo set from the page, stored as given (message thread). */
    void setSolo (vt::RideMask) noexcept;

    /** Consistent copies of the sets; any thread but the render thread. */
    vt::RideMask getRides() const noexcept { return rides.load(); }
    vt::RideMask getSolo() const noexcept { return solo.load(); }

    /** Render thread, once per block: consistent copies of the sets, never waiting. While a
        writer is in the middle of a store, the copy of the previous block is returned. */
    vt::RideMask readRides() noexcept;
    vt::RideMask readSolo() noexcept;

    /** Normalises the keys, sets the "order" property and hands the stage order to the render
        thread. */
    void setOrder (const juce::StringArray& keys);

    /** The normalised order of the "order" property: always all order keys. */
    juce::StringArray getOrder() const;

    /** Render thread, at the start of each block: takes a newly set order when one is waiting and
        the hand-over lock is free at once, else keeps the previous one. Never waits. */
    const vt::StageOrder& takePendingOrder() noexcept;

    /** Called by prepareToPlay once the modules are prepared: sets the look-ahead terms for the
        sample rate and reports the latency of the current rides when it changed. */
    void prepareLatency (double sampleRate);

    /** The latency last computed from the rides, in samples. */
    int32_t getRideLatency() const noexcept { return latencySamples.load(); }

    //==============================================================================
    // The engine (Source/engine): what it is asked and what it keeps. Its readings for the
    // status object go to `readings`, `guardMin` and the bass finder's result below.

    /** The page's "bassFind" and "relearn": taken by the next block. */
    void requestBassFind() noexcept { requests.bassFind.store (true); }
    void requestRelearn() noexcept { requests.relearn.store (true); }
    const vt::EngineRequests& getRequests() const noexcept { return requests; }

    const vt::TraceRing& getTraceRing() const noexcept { return engine.traceRing(); }
    const vt::ScopeRing& getScopeRing() const noexcept { return engine.scopeRing(); }
    vt::Engine& getEngine() noexcept { return engine; }
    vt::EngineState& getEngineState() noexcept { return engine.state(); }

    /** The cached parameter pointers that block processing reads. */
    const vt::ParamCache& getParamCache() const noexcept { return params; }

    /** The MIDI map file's modification time when it was last read (ms since 1970, 0: none). */
    int64_t getMidiMapTime() const noexcept { return midiMapTime; }

    bool isTourDone() const noexcept { return tourDone.load(); }
    void setTourDone (bool seen) noexcept { tourDone.store (seen); }

    /** The folder of the user's files shared by every instance (VANTREL_USER_DIR or the
        platform's place). Creates nothing. */
    static juce::File userDir();

    /** Sentences about the user's files (a file refused at start, a MIDI map that could not be
        read or saved) waiting for the page to show them. */
    vt::Notices& getNotices() noexcept { return notices; }

    //==============================================================================
    // MIDI learn, song section marks and the root properties of the saved state.

    /** MIDI learn: the render thread pushes into its ring (pushAll), the page's handlers drive
        learning, the timer services it. */
    vt::MidiLearn& getMidiLearn() noexcept { return midiLearn; }

    /** The song section marks: the page's "sections" text goes to set(), block processing reads
        them through a vt::Sections::Reader. */
    vt::Sections& getSections() noexcept { return sections; }

    /** A root property of the parameter state (the page texts, the editor size, "rides",
        "order"). Message thread code reads and writes the tree only through these two, so that a
        state restore on a host thread never swaps the tree under it. */
    juce::var getStateProperty (const juce::Identifier&) const;
    void setStateProperty (const juce::Identifier&, const juce::var&);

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
    vt::Notices notices;
    juce::AudioProcessorValueTreeState parameters;
    vt::MidiLearn midiLearn; // destroyed before the parameters it moves

    std::atomic<int32_t> latencySamples { 0 };

    //==============================================================================
    // Parameter cache: what block processing reads, never by ID.
    vt::ParamCache params;

    //==============================================================================
    // Ride set, solo set and stage order, with the look-ahead terms of the latency.
    vt::SharedRideMask rides { vt::RideMask::bit (0) };
    vt::SharedRideMask solo;
    vt::RideMask renderRides { vt::RideMask::bit (0) }, renderSolo; // render thread only

    vt::StageOrder activeOrder; // render thread only after construction
    vt::StageOrder pendingOrder;
    juce::SpinLock orderLock;
    std::atomic<bool> orderChanged { false };

    /** Make-room look-ahead, and the pitch engines' latency (0 until prepared). */
    std::atomic<int32_t> makeRoomLatency { 240 };
    std::atomic<int32_t> pitchLatency { 0 };

    //==============================================================================
    vt::Engine engine;
    vt::EngineRequests requests;

    /** Block processing; bypassed, the output is the input delayed by the latency. */
    void renderBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&, bool bypassed);
    void queueMidi (const juce::MidiBuffer&) noexcept;

    int32_t pitchLatencyFor (double sampleRate);
    void recomputeLatency();
    void readStartupFiles();

    int64_t midiMapTime = 0;

    //==============================================================================
    // MIDI learn, section marks and saved state.
    vt::Sections sections;
    uint32_t midiMapCheckMs = 0;

    /** Serialises every access to the parameter state's tree that is not the framework's own;
        never taken on the render thread. */
    juce::CriticalSection stateLock;

    void loadMidiMap();
    void checkMidiMap (uint32_t now);

    //==============================================================================
    // Shared instance table, processor timer and status object
    struct HandPoint
    {
        uint32_t time;
        float handDb;
    };

    void applyGiveWay (uint32_t now);
    void applyBassFinding();

    /** The 16 ms tick runs only while the processor is among the live ones, and deleting it waits
        for a tick in progress: a host may delete an instance on a thread of its own while the
        framework's message thread ticks (an LV2 host does). */
    void startTicking();
    void stopTicking();
    /** The section mark in force at a song position (render thread; no lock, no allocation). */
    vt::SectionNow sectionAt (double ppq) const noexcept;

    int32_t ensembleIndex = -1;
    int32_t lastGiveWaySerial = 0;
    float gaveWayDb = 0.0f;
    juce::String gaveWayFor;
    uint32_t gaveWayMs = 0;
    juce::Array<HandPoint> handHistory;
    std::function<uint32_t()> clock { [] { return juce::Time::getMillisecondCounter(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (VantrelProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelProcessor)
};
