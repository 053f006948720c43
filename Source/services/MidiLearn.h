#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace vt
{
/** One MIDI message as MIDI learn sees it. */
struct MidiEvent
{
    enum Kind : uint8_t { controlChange = 0, pitchWheel = 1, noteOn = 2, noteOff = 3 };

    uint8_t kind = controlChange;
    uint8_t channel = 0;    // 1 to 16; 0 for a system message
    uint8_t number = 0;     // controller or note number; 0 for the pitch wheel
    float value = 0.0f;     // controller / 127, wheel / 16383, 1 for note on, 0 for note off

    /** Reduces the raw bytes of one MIDI message (as a MidiBuffer holds them). False for every
        message that MIDI learn does not queue. Real-time safe. */
    static bool fromBytes (const uint8_t* data, int numBytes, MidiEvent& out) noexcept;
};

/** One learned mapping from a control to a parameter. */
struct Binding
{
    enum Kind : int32_t { controlChange = 0, pitchWheel = 1, key = 2 };

    juce::String param;
    int32_t kind = controlChange;
    int32_t channel = 0;
    int32_t number = 0;     // kept but not compared for the pitch wheel

    /** The control as the page shows it: "CC 21 ch 1", "Pitch wheel ch 3", "Key C3". */
    juce::String describe() const;
};

/** MIDI learn: the event ring that the render thread fills, the learned bindings and the map
    file they live in, the learn state the page drives, and the soft takeover and change gestures
    of the parameters that MIDI moves.

    Everything but push() and the lock flag belongs to the message thread. */
class MidiLearn
{
public:
    static constexpr int kRingSize = 512;

    /** One record per parameter that MIDI has learned or moved. */
    struct Touch
    {
        juce::String param;
        uint32_t lastMoveMs = 0;    // time of the last move; 0 while no gesture is open
        bool engaged = false;       // the control has picked the parameter up
        float lastValue = -1.0f;    // the last MIDI value seen; -1 for none
    };

    MidiLearn() = default;

    //==============================================================================
    // Render thread

    /** Queues one event; when the ring is full the oldest queued event is lost. Never blocks,
        allocates or touches the consumer's position. */
    void push (MidiEvent) noexcept;

    /** Queues every message of a block's MIDI that MIDI learn uses, in buffer order. */
    void pushAll (const juce::MidiBuffer&) noexcept;

    //==============================================================================
    // Message thread: the processor's timer

    /** Handles every queued event, oldest first (learning or moving parameters), then ends the
        change gestures whose last move lies 351 ms or more before now. */
    void service (juce::AudioProcessorValueTreeState&, uint32_t now);

    /** Moves the parameter of one binding by one event. */
    void apply (juce::AudioProcessorValueTreeState&, const Binding&, const MidiEvent&, uint32_t now);

    /** The parameter's record, created on first use. */
    Touch& touchFor (const juce::String& param);

    /** Reloads the bindings from the map file when its modification time differs from
        knownTime (which is then updated); also takes the file as the map file. True when it
        reloaded. */
    bool reloadIfChanged (const juce::File& file, int64_t& knownTime);

    //==============================================================================
    // Message thread: the page, through the editor

    /** Starts learning one parameter (an empty ID ends learning); forgets any queue. */
    void learn (const juce::String& paramId);

    /** Learns the requested IDs that are in allowed, in the requested order, one after another;
        all of allowed when none of them is. */
    void learnAll (const juce::StringArray& requested, const juce::StringArray& allowed);

    /** The same over every learnable parameter (vt::learnable()). */
    void learnAll (const juce::StringArray& requested);

    /** Ends learning (the window closed). */
    void cancelLearning();

    /** Removes every binding of a parameter, then saves the map. */
    void forget (const juce::String& paramId);

    /** Removes all bindings, then saves the map. */
    void forgetAll();

    /** Writes the map file whole (through a temporary file). Does nothing without a map file,
        and nothing while the file holds a map that could not be read: the next learn moves that
        one aside (as "midi-map.damaged.json") and starts a new map. A failed write leaves the
        file as it was and is told through onNotice. */
    void save() const;

    /** Replaces the bindings with those of the map file. */
    void load();

    //==============================================================================
    /** While set, MIDI moves no parameter (learning still works). Any thread. */
    std::atomic<bool> locked { false };

    juce::Array<Binding> bindings;
    juce::String learning;          // the parameter being learned; empty when not learning
    juce::StringArray queue;        // parameters still to learn after it, first next
    juce::File mapFile;             // empty: no map
    juce::String seen;              // the last control seen
    uint32_t seenMs = 0;
    juce::Array<Touch> touches;

    /** Told a sentence for the user when the map file cannot be read or written. */
    std::function<void (const juce::String&)> onNotice;

    /** Takes every event that is ready, oldest first (the consumer's side of the ring; service
        does this itself). Of more than 511 waiting events only the newest 511 are taken. */
    int take (std::array<MidiEvent, kRingSize - 1>& out) noexcept;

    /** Events waiting in the ring (a snapshot). */
    int numQueued() const noexcept;

private:
    struct Slot
    {
        // Even: the ticket of the complete event it holds, times two, plus two. Odd: being written.
        std::atomic<uint64_t> seq { 0 };
        std::atomic<uint32_t> head { 0 };   // kind, channel, number
        std::atomic<float> value { 0.0f };
    };

    // The producer only ever advances writePos, the consumer only readPos; a full ring is seen
    // and trimmed by the consumer, and a slot overwritten while it reads is recognised by its
    // sequence number and skipped.
    std::array<Slot, kRingSize> events;
    std::atomic<uint64_t> writePos { 0 };
    std::atomic<uint64_t> readPos { 0 };

    // The map file could not be read: keep it on disk until the user learns something.
    bool mapUnreadable = false;

    void handle (juce::AudioProcessorValueTreeState&, const MidiEvent&, uint32_t now);
    void learnFrom (juce::AudioProcessorValueTreeState&, const MidiEvent&);
    void endStaleGestures (juce::AudioProcessorValueTreeState&, uint32_t now);
    void nextToLearn();
    void tell (const juce::String& sentence) const;
    bool keepUnreadableMapAside();

    JUCE_DECLARE_NON_COPYABLE (MidiLearn)
};
} // namespace vt
