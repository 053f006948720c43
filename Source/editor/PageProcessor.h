#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>

class VantrelProcessor;

namespace vt
{
/** Everything the page bridge asks of the processor, in one place. The plug-in's own
    processor answers through makeProcessorLink(); tests give a recording stand-in. All calls
    come on the message thread. */
class PageProcessor
{
public:
    virtual ~PageProcessor() = default;

    // Parameters and the parameter state (page texts, window size).
    virtual juce::AudioProcessor& audioProcessor() = 0;
    virtual juce::AudioProcessorValueTreeState& parameterState() = 0;
    /** Root properties of the parameter state (page texts, window size). They go through the
        processor so that a host restoring state on its own thread never races these writes. */
    virtual juce::var stateProperty (const juce::Identifier& key) const = 0;
    virtual void setStateProperty (const juce::Identifier& key, const juce::var& value) = 0;
    virtual bool isMidiBuild() const = 0;

    /** The user folder (not created). */
    virtual juce::File userFolder() const = 0;

    // Ride set, solo set and stage order. Keys come as the page sent them; unknown ones are
    // dropped on the processor's side.
    virtual void setRides (const juce::StringArray& keys) = 0;
    virtual void setSolo (const juce::StringArray& keys) = 0;
    virtual void clearSolo() = 0;
    virtual void setOrder (const juce::StringArray& keys) = 0;

    /** The ride set as text: keys in bit order joined by ",". */
    virtual juce::String ridesText() const = 0;

    /** The normalised stage order: every order key once. */
    virtual juce::StringArray order() const = 0;

    virtual void setTourDone() = 0;

    // MIDI learn.
    virtual juce::StringArray learnableIds() const = 0;
    virtual void learn (const juce::String& id) = 0;
    virtual void learnAll (const juce::StringArray& ids) = 0;
    virtual void cancelLearning() = 0;
    virtual void forget (const juce::String& id) = 0;
    virtual void forgetAll() = 0;
    virtual void setLocked (bool locked) = 0;

    // Song section marks from the page's "sections" text.
    virtual void setSections (const juce::String& text) = 0;

    // Flags the engine reads.
    virtual void setPhoneCheck (bool on) = 0;
    virtual void requestBassFind() = 0;
    virtual void requestRelearn() = 0;

    // Give-way requests to other instances of this build.
    virtual juce::String ownName() const = 0;
    virtual void requestGiveWay (int slot, float db) = 0;

    /** Sentences about the user's files waiting for the page (each given once). */
    virtual juce::StringArray takeNotices() = 0;

    /** The status object, built afresh (each call also advances the processor's status
        bookkeeping, so it is asked on every tick). */
    virtual juce::var status() = 0;

    // The engine's rings. Counts are of entries ever written; an entry n is valid while it is
    // one of the newest ring-size entries below the count.
    virtual std::int32_t traceWritten() const = 0;
    virtual void readTracePoint (std::int32_t n, float* fields126) const = 0;
    virtual std::int32_t scopeWritten() const = 0;
    virtual void readScopePair (std::int32_t n, float& left, float& right) const = 0;
};

/** The bridge's view of the plug-in's own processor. */
std::unique_ptr<PageProcessor> makeProcessorLink (VantrelProcessor&);
} // namespace vt
