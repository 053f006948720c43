// The bridge's calls into the processor. Every processor service the page's events reach is
// called from here and nowhere else in the bridge.
#include "PageProcessor.h"

#include "PluginProcessor.h"

namespace vt
{
namespace
{
class ProcessorLink final : public PageProcessor
{
public:
    explicit ProcessorLink (VantrelProcessor& p) : processor (p) {}

    juce::AudioProcessor& audioProcessor() override { return processor; }
    juce::AudioProcessorValueTreeState& parameterState() override { return processor.getParameterState(); }
    bool isMidiBuild() const override { return processor.getVariant().midi; }

    juce::File userFolder() const override
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("VANTREL_USER_DIR", {});

        if (dir.isNotEmpty())
            return juce::File::getCurrentWorkingDirectory().getChildFile (dir);

        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support").getChildFile ("Kestrova").getChildFile ("Vantrel");
    }

    // Processor services that are not in this build yet: each stays a no-op here until it is.
    void setRides (const juce::StringArray&) override {}
    void setSolo (const juce::StringArray&) override {}
    void clearSolo() override {}
    void setOrder (const juce::StringArray&) override {}
    juce::String ridesText() const override { return {}; }
    juce::StringArray order() const override { return {}; }
    void setTourDone() override {}
    juce::StringArray learnableIds() const override { return {}; }
    void learn (const juce::String&) override {}
    void learnAll (const juce::StringArray&) override {}
    void cancelLearning() override {}
    void forget (const juce::String&) override {}
    void forgetAll() override {}
    void setLocked (bool) override {}
    void setSections (const juce::String&) override {}
    void setPhoneCheck (bool) override {}
    void requestBassFind() override {}
    void requestRelearn() override {}
    juce::String ownName() const override { return {}; }
    void requestGiveWay (int, float) override {}
    juce::var status() override { return juce::var (new juce::DynamicObject()); }
    std::int32_t traceWritten() const override { return 0; }
    void readTracePoint (std::int32_t, float* fields) const override { std::fill (fields, fields + 126, 0.0f); }
    std::int32_t scopeWritten() const override { return 0; }
    void readScopePair (std::int32_t, float& l, float& r) const override { l = r = 0.0f; }

private:
    VantrelProcessor& processor;
};
} // namespace

std::unique_ptr<PageProcessor> makeProcessorLink (VantrelProcessor& p)
{
    return std::make_unique<ProcessorLink> (p);
}
} // namespace vt
