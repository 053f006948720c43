#pragma once

// Shared by the product entry and the LV2 entry layer (Lv2Entry.cpp, compiled into the LV2
// bundles only).

namespace juce { class AudioProcessor; }

namespace vt::lv2
{
/** The processor that createPluginFilter made last on this thread. JUCE's LV2 wrapper creates
    its processor inside the host's instantiate call and keeps it private; the LV2 entry layer
    picks it up here, right after that call returns on the same thread. */
extern thread_local juce::AudioProcessor* lastCreatedProcessor;
} // namespace vt::lv2
