#pragma once

// Shared by the product entry and the entry layers of the bundles (Lv2Entry.cpp and
// Vst3Entry.cpp, each compiled into its own bundles only).

namespace juce { class AudioProcessor; }

namespace vt
{
/** The processor that createPluginFilter made last on this thread. JUCE's LV2 and VST3 wrappers
    create their processor inside the host's instantiate or createInstance call and keep it
    private; the entry layers pick it up here, right after that call returns on the same thread. */
extern thread_local juce::AudioProcessor* lastCreatedProcessor;
} // namespace vt
