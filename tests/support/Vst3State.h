#pragma once

// The plug-in's own state inside the state JUCE's VST3 hosting keeps for it (the plug-in's binary
// XML, in base 64, under "IComponent"), for the host tool, the host tests and the benchmarks that
// start a render from a state with other rides.

#include <juce_audio_processors/juce_audio_processors.h>

namespace vt::test
{
/** The host state with the plug-in's XML changed by edit (XmlElement&), or an empty block when
    it holds no plug-in state. */
template <typename Edit>
juce::MemoryBlock editVst3PluginState (const juce::MemoryBlock& hostState, Edit&& edit)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return {};
    juce::MemoryBlock pluginState;
    pluginState.fromBase64Encoding (component->getAllSubText());
    auto inner = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
    if (inner == nullptr)
        return {};

    edit (*inner);
    juce::MemoryBlock replaced;
    juce::AudioProcessor::copyXmlToBinary (*inner, replaced);
    component->deleteAllTextElements();
    component->addTextElement (replaced.toBase64Encoding());
    juce::MemoryBlock written;
    juce::AudioProcessor::copyXmlToBinary (*outer, written);
    return written;
}
} // namespace vt::test
