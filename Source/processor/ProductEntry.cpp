// The one source compiled per product: it picks the product's variant and creates the processor.
#include "processor/PluginProcessor.h"
#include "processor/ProductEntry.h"

#include <string_view>

#if VANTREL_MIDI_BUILD
static constexpr const vt::BuildVariant& thisBuild = vt::kMidiBuild;
#else
static constexpr const vt::BuildVariant& thisBuild = vt::kPlainBuild;
#endif

static_assert (std::string_view (JucePlugin_Name) == std::string_view (thisBuild.name),
               "the product table in CMakeLists.txt and BuildVariant.h must name the same product");

thread_local juce::AudioProcessor* vt::lastCreatedProcessor = nullptr;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new VantrelProcessor (thisBuild);
    vt::lastCreatedProcessor = processor;
    return processor;
}
