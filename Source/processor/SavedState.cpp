// The saved state: the parameter state tree, with the root properties that the processor, the
// editor and the page keep there, as the framework's binary XML; and its restore.
//
// Hosts may save and restore on any thread while the message thread handles page events. The
// tree object itself is swapped by a restore, so every access to it outside the framework's own
// goes through stateLock (the framework guards its parameter children with its own lock, taken
// inside ours); the restore parses before it takes the lock, hands the order and the ride set to
// the render thread through their own hand-overs, and leaves what belongs to the message thread
// (the "rides" property and the latency report) to a call posted there.

#include "processor/PluginProcessor.h"

#include "services/SafeParse.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kBinaryXmlMarker = 0x21324356; // "VC2!"

/** The XML of a saved state, or nullptr when the bytes are no saved state: too short, another
    marker, no text, text that is no valid UTF-8, or XML that is not well formed as a whole (cut
    short, an attribute twice, an unknown entity, a tag closed that was never opened ...). */
std::unique_ptr<juce::XmlElement> parseBinaryXml (const void* data, int size)
{
    if (data == nullptr || size <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kBinaryXmlMarker)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;

    // A length beyond the data reads to its end. The copy has zeros after the text, so that a
    // character cut off at the end is never read past the block.
    const int n = juce::jmin (size - 8, length);
    juce::HeapBlock<char> text ((size_t) n + 4, true);
    std::memcpy (text.get(), bytes + 8, (size_t) n);

    if (! juce::CharPointer_UTF8::isValidString (text.get(), n))
        return nullptr;

    // The text may end with the zero byte that closes it; the document ends before.
    const auto* end = static_cast<const char*> (std::memchr (text.get(), 0, (size_t) n));
    return vt::parseXmlStrict (text.get(), end != nullptr ? (std::size_t) (end - text.get()) : (std::size_t) n);
}

/** A parameter whose saved value is no finite number takes its default: the framework would
    otherwise hand it on as it is, and not-a-number reaches the sound. */
void dropUnusableValues (juce::ValueTree& tree)
{
    static const juce::Identifier param ("PARAM"), value ("value");

    for (auto child : tree)
        if (child.hasType (param) && child.hasProperty (value) && ! std::isfinite ((float) child[value]))
            child.removeProperty (value, nullptr);
}

bool hasParameterChild (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return true;
    return false;
}

/** The order that an older state, saved before the order was kept, played in: the default order
    with the volume rider just before the filter. */
juce::StringArray orderOfOlderStates()
{
    juce::StringArray keys (vt::kDefaultOrder.data(), vt::kNumOrderKeys);
    keys.removeString ("volume");

    const int filter = keys.indexOf ("filter");
    if (filter >= 0)
        keys.insert (filter, "volume");
    else
        keys.add ("volume");

    return keys;
}

// A host may set a switch to a value between its steps (JUCE's switches keep it); such a value is
// kept beside the real one, so that after a restore the host reads back what it had set.
const juce::Identifier kNormalisedId ("normalised");

void keepValuesBetweenSteps (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        child.removeProperty (kNormalisedId, nullptr);

        if (auto* p = parameters.getParameter (child["id"].toString()); p != nullptr && p->isDiscrete())
            if (const auto v = p->getValue(); v != p->convertTo0to1 (p->convertFrom0to1 (v)))
                child.setProperty (kNormalisedId, v, nullptr);
    }
}

/** Sets every parameter to its restored value, telling the host. The framework's restore leaves
    a parameter alone whose real value it finds unchanged, so a switch the host had set between
    its steps kept that value, and the host went on showing it instead of the restored one. */
void setEveryRestoredValue (const juce::ValueTree& restored, juce::AudioProcessorValueTreeState& parameters)
{
    for (const auto& child : restored)
    {
        auto* p = parameters.getParameter (child["id"].toString());
        if (p == nullptr)
            continue;

        const auto value = child["value"];
        auto target = value.isVoid() ? p->getDefaultValue() : p->convertTo0to1 ((float) value);

        // The value between steps only where it stands for the real value saved beside it.
        if (const auto between = child[kNormalisedId]; ! between.isVoid() && std::isfinite ((float) between))
            if (const auto v = juce::jlimit (0.0f, 1.0f, (float) between);
                p->convertTo0to1 (p->convertFrom0to1 (v)) == target)
                target = v;

        if (p->getValue() != target)
            p->setValueNotifyingHost (target);
    }
}
} // namespace

//==============================================================================
juce::var VantrelProcessor::getStateProperty (const juce::Identifier& name) const
{
    const juce::ScopedLock lock (stateLock);
    return parameters.state.getProperty (name);
}

void VantrelProcessor::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    // Whatever a text holds, the state it is saved in must read back.
    const auto kept = value.isString() ? juce::var (vt::xmlSafeText (value.toString())) : value;

    const juce::ScopedLock lock (stateLock);
    parameters.state.setProperty (name, kept, nullptr);
}

//==============================================================================
void VantrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock lock (stateLock);
        copy = parameters.copyState();
    }

    keepValuesBetweenSteps (copy, parameters);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void VantrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything that can fail happens before anything changes: a state that is cut short,
    // damaged or someone else's leaves the instance as it was.
    const auto xml = parseBinaryXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    const auto parsed = juce::ValueTree::fromXml (*xml);
    if (! parsed.isValid())
        return;

    // Whatever the letter case of the saved root, the tree keeps the state's own type.
    juce::ValueTree restored (parameters.state.getType());
    restored.copyPropertiesAndChildrenFrom (parsed, nullptr);
    dropUnusableValues (restored);

    const auto restoredRides = restored.hasProperty ("rides")
                                   ? vt::ridesFromText (restored["rides"].toString())
                                   : vt::RideMask::bit (0);

    // Songs saved before the song key could follow what was heard keep it off.
    if (! hasParameterChild (restored, "keyAuto"))
    {
        juce::ValueTree keyAuto ("PARAM");
        keyAuto.setProperty ("id", "keyAuto", nullptr);
        keyAuto.setProperty ("value", 0.0f, nullptr);
        restored.appendChild (keyAuto, nullptr);
    }

    // Read before the tree is handed over: from then on the message thread may write it.
    const auto order = restored.hasProperty ("order")
                           ? juce::StringArray::fromTokens (restored["order"].toString(), ",", "")
                           : orderOfOlderStates();
    const auto sectionsText = restored["sections"].toString();
    const bool lock = restored["lock"].toString() == "true";

    {
        const juce::ScopedLock treeLock (stateLock);
        parameters.replaceState (restored);
        setOrder (order);
    }

    setEveryRestoredValue (restored, parameters);

    sections.set (sectionsText);
    midiLearn.locked.exchange (lock);

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->hasStopMessageBeenSent())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<VantrelProcessor> (this), restoredRides]
        {
            if (auto* p = weak.get())
                p->setRides (restoredRides);
        });
    }

    // The next block already plays the restored rides.
    storeRides (vt::withoutRetired (restoredRides));
}
