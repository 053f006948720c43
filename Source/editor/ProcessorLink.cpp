// The bridge's calls into the processor. Every processor service the page's events reach is
// called from here and nowhere else in the bridge.
#include "PageProcessor.h"

#include "core/KeyTables.h"
#include "processor/PluginProcessor.h"
#include "core/Rides.h"

namespace vt
{
namespace
{
// Holds no state of its own, so each call reads or changes the processor at that moment, on the
// caller's thread. Where the page and the processor use different types, the conversion happens
// here.
class ProcessorLink final : public PageProcessor
{
public:
    explicit ProcessorLink (VantrelProcessor& p) : processor (p) {}

    juce::AudioProcessor& audioProcessor() override { return processor; }
    juce::AudioProcessorValueTreeState& parameterState() override { return processor.getParameterState(); }
    juce::var stateProperty (const juce::Identifier& key) const override { return processor.getStateProperty (key); }
    void setStateProperty (const juce::Identifier& key, const juce::var& value) override { processor.setStateProperty (key, value); }
    bool isMidiBuild() const override { return processor.getVariant().midi; }

    juce::File userFolder() const override { return VantrelProcessor::userDir(); }

    // The page names rides by string keys, so this and setSolo both convert them with
    // ridesFromKeys; ridesText goes the other way through ridesToText.
    void setRides (const juce::StringArray& keys) override { processor.setRides (ridesFromKeys (keys)); }
    void setSolo (const juce::StringArray& keys) override { processor.setSolo (ridesFromKeys (keys)); }
    // Clearing is a solo of nothing: it uses the same processor call as setSolo, with an empty
    // value.
    void clearSolo() override { processor.setSolo ({}); }
    void setOrder (const juce::StringArray& keys) override { processor.setOrder (keys); }
    juce::String ridesText() const override { return ridesToText (processor.getRides()); }
    juce::StringArray order() const override { return processor.getOrder(); }
    // Passes only true, so this call can mark the tour done but not take that back.
    void setTourDone() override { processor.setTourDone (true); }
    juce::StringArray learnableIds() const override { return learnable(); }

    void learn (const juce::String& id) override { processor.getMidiLearn().learn (id); }
    // Hands over the full learnable list beside the requested ids, fetched anew on each call;
    // learn passes its single id without it.
    void learnAll (const juce::StringArray& ids) override { processor.getMidiLearn().learnAll (ids, learnable()); }
    void cancelLearning() override { processor.getMidiLearn().cancelLearning(); }
    void forget (const juce::String& id) override { processor.getMidiLearn().forget (id); }
    void forgetAll() override { processor.getMidiLearn().forgetAll(); }
    void setLocked (bool on) override { processor.getMidiLearn().locked.store (on); }
    void setSections (const juce::String& text) override { processor.getSections().set (text); }

    void setPhoneCheck (bool on) override { processor.phoneCheck.store (on); }
    juce::String ownName() const override { return processor.getEnsemble().nameOf (processor.getEnsembleIndex()); }
    void requestGiveWay (int slot, float db) override { processor.askToGiveWay (slot, db); }
    juce::StringArray takeNotices() override { return processor.getNotices().take(); }
    juce::var status() override { return processor.getStatus(); }
    void requestBassFind() override { processor.requestBassFind(); }
    void requestRelearn() override { processor.requestRelearn(); }

    std::int32_t traceWritten() const override { return processor.getTraceRing().written(); }
    // The caller provides the room: the copy writes one float for each element of the point, in
    // the point's order, and cannot check how long `fields` is.
    void readTracePoint (std::int32_t n, float* fields) const override
    {
        const auto& point = processor.getTraceRing().at (n);
        std::copy (point.begin(), point.end(), fields);
    }
    std::int32_t scopeWritten() const override { return processor.getScopeRing().written(); }
    void readScopePair (std::int32_t n, float& l, float& r) const override
    {
        const auto& pair = processor.getScopeRing().at (n);
        l = pair.left;
        r = pair.right;
    }

private:
    VantrelProcessor& processor;
};
} // namespace

// ProcessorLink is local to this file, so callers get one here and see it only as a PageProcessor.
// They own the link but not the processor, which must outlive it because the link keeps a
// reference.
std::unique_ptr<PageProcessor> makeProcessorLink (VantrelProcessor& p)
{
    return std::make_unique<ProcessorLink> (p);
}
} // namespace vt
