// The VST3 entry point of the bundles: JUCE 7.0.5's factory, compiled under another name (see
// cmake/VantrelVst3.cmake), behind a factory whose components
//  - take the host's buffers in the channel counts the buses were last given. A host may keep
//    handing over the channels a bus had when the plug-in was made after it has set a narrower
//    arrangement: Ardour sets a mono track's main input to mono and then still passes two
//    channels, which JUCE's component takes for a broken layout and answers with silence. The
//    bus is read in the width agreed (the first channels), and the output channels the host
//    passes beyond the agreed width are cleared;
//  - spare JUCE's process call its scan for parameter changes to report to the host while no
//    parameter has changed. That scan tests a flag for every parameter on every call (some 2,300
//    instructions with our parameters, about 2 % of a 64-sample block of the rack at rest),
//    although only a change made off the message thread, outside a state restore and the
//    host's own changes, sets a flag; the processor makes none today, and the watch keeps such
//    a change reported should one come.

#undef GetPluginFactory

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include "processor/ProductEntry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

extern "C" Steinberg::IPluginFactory* PLUGIN_API vantrel_juce_GetPluginFactory();

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const FUID& b) { return FUnknownPrivate::iidEqual (a, b.toTUID()); }

/** Notes that a parameter of the processor changed since the render thread last asked.

    JUCE's component reports to the host, after each process call, the parameters whose change
    flags are set; its edit controller sets a flag when a parameter changes off the message
    thread, from its own listener on the processor. The processor calls its listeners from the
    last added to the first, and this one is added as the component is made, before any edit
    controller is connected, so it is told after the controller: once the render thread sees
    the note, the flag is set too. A note taken just before the flag is set leaves the flag for
    the next call, which then scans. */
class ParameterWatch final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        changed.store (true, std::memory_order_release);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** True when a parameter changed since the last call that returned true. Render thread. */
    bool take() noexcept
    {
        return changed.load (std::memory_order_relaxed) && changed.exchange (false, std::memory_order_acq_rel);
    }

private:
    // Set at first, so the first call scans whatever was flagged before the watch was added.
    std::atomic<bool> changed { true };
};

class Component final : public Vst::IComponent,
                        public Vst::IAudioProcessor
{
public:
    Component (Vst::IComponent* innerIn, juce::AudioProcessor* processorIn)
        : inner (innerIn), processor (processorIn)
    {
        void* audio = nullptr;
        if (inner->queryInterface (Vst::IAudioProcessor::iid, &audio) == kResultOk)
            innerAudio = static_cast<Vst::IAudioProcessor*> (audio);

        if (processor != nullptr)
            processor->addListener (&watch);

        noteWidths();
    }

    ~Component()
    {
        if (processor != nullptr)
            processor->removeListener (&watch);
        if (innerAudio != nullptr)
            innerAudio->release();
        inner->release();
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IComponent::iid) || sameIid (iid, IPluginBase::iid) || sameIid (iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponent*> (this);
            return kResultOk;
        }
        if (innerAudio != nullptr && sameIid (iid, Vst::IAudioProcessor::iid))
        {
            addRef();
            *obj = static_cast<Vst::IAudioProcessor*> (this);
            return kResultOk;
        }
        return inner->queryInterface (iid, obj);
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return inner->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return inner->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return inner->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return inner->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override
    {
        return inner->getRoutingInfo (in, out);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        const auto result = inner->activateBus (type, dir, index, state);
        noteWidths();
        return result;
    }

    tresult PLUGIN_API setActive (TBool state) override
    {
        noteWidths();
        return inner->setActive (state);
    }
    tresult PLUGIN_API setState (IBStream* state) override { return inner->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }

    //==============================================================================
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        const auto result = innerAudio->setBusArrangements (inputs, numIns, outputs, numOuts);
        noteWidths();
        return result;
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        return innerAudio->getBusArrangement (dir, index, arrangement);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return innerAudio->canProcessSampleSize (size); }
    uint32 PLUGIN_API getLatencySamples() override { return innerAudio->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override { return innerAudio->setupProcessing (setup); }
    tresult PLUGIN_API setProcessing (TBool state) override { return innerAudio->setProcessing (state); }
    uint32 PLUGIN_API getTailSamples() override { return innerAudio->getTailSamples(); }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        auto call = data;

        // Nothing to report: the same call without the host's list of output changes.
        if (data.outputParameterChanges != nullptr && processor != nullptr && ! watch.take())
            call.outputParameterChanges = nullptr;

        std::array<Vst::AudioBusBuffers, kMaxBuses> ins, outs;
        narrow (data.inputs, data.numInputs, inWidths, ins, call.inputs);
        const bool outputsNarrowed = narrow (data.outputs, data.numOutputs, outWidths, outs, call.outputs);

        const auto result = innerAudio->process (call);

        if (outputsNarrowed)
            clearBeyondWidths (data, outs);

        return result;
    }

private:
    static constexpr int kMaxBuses = 4;
    using Widths = std::array<std::atomic<int>, kMaxBuses>;

    /** Notes the channel count of every bus as JUCE's component now reads it (0: not known).
        Called whenever the host changes an arrangement or an activation, never while processing. */
    void noteWidths()
    {
        if (processor == nullptr)
            return;

        for (const bool isInput : { true, false })
        {
            auto& widths = isInput ? inWidths : outWidths;

            for (int b = 0; b < kMaxBuses; ++b)
            {
                const auto* bus = processor->getBus (isInput, b);
                widths[(size_t) b].store (bus != nullptr ? bus->getLastEnabledLayout().size() : 0,
                                          std::memory_order_relaxed);
            }
        }
    }

    /** Points `to` at copies of the host's buses, each at most as wide as agreed, when any bus
        is wider; true when one was. */
    static bool narrow (Vst::AudioBusBuffers* host, int32 count, const Widths& widths,
                        std::array<Vst::AudioBusBuffers, kMaxBuses>& copies, Vst::AudioBusBuffers*& to) noexcept
    {
        if (host == nullptr || count <= 0 || count > kMaxBuses)
            return false;

        bool wider = false;

        for (int b = 0; b < count; ++b)
        {
            copies[(size_t) b] = host[b];
            const int width = widths[(size_t) b].load (std::memory_order_relaxed);

            if (width > 0 && host[b].numChannels > width)
            {
                copies[(size_t) b].numChannels = width;
                wider = true;
            }
        }

        if (wider)
            to = copies.data();

        return wider;
    }

    /** After a call on narrowed outputs: the host's output channels beyond the agreed widths
        carry nothing of the plug-in's, and the silence flags the plug-in set are handed back. */
    static void clearBeyondWidths (Vst::ProcessData& data, const std::array<Vst::AudioBusBuffers, kMaxBuses>& outs) noexcept
    {
        if (data.outputs == nullptr || data.numOutputs <= 0 || data.numOutputs > kMaxBuses || data.numSamples <= 0)
            return;

        const bool doubles = data.symbolicSampleSize == Vst::kSample64;
        const auto bytes = (size_t) data.numSamples * (doubles ? sizeof (Vst::Sample64) : sizeof (Vst::Sample32));

        for (int b = 0; b < data.numOutputs; ++b)
        {
            auto& bus = data.outputs[b];
            const auto& agreed = outs[(size_t) b];
            bus.silenceFlags = agreed.silenceFlags;

            for (int ch = agreed.numChannels; ch < bus.numChannels; ++ch)
            {
                void* channel = doubles ? (void*) (bus.channelBuffers64 != nullptr ? bus.channelBuffers64[ch] : nullptr)
                                        : (void*) (bus.channelBuffers32 != nullptr ? bus.channelBuffers32[ch] : nullptr);
                if (channel != nullptr)
                    std::memset (channel, 0, bytes);
                if (ch < 64)
                    bus.silenceFlags |= (uint64) 1 << ch;
            }
        }
    }

    Vst::IComponent* inner;
    Vst::IAudioProcessor* innerAudio = nullptr;
    juce::AudioProcessor* processor;
    ParameterWatch watch;
    Widths inWidths {}, outWidths {};
    std::atomic<uint32> references { 1 };
};

class Factory final : public IPluginFactory3
{
public:
    explicit Factory (IPluginFactory3* innerIn) : inner (innerIn) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, IPluginFactory3::iid) || sameIid (iid, IPluginFactory2::iid)
            || sameIid (iid, IPluginFactory::iid) || sameIid (iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // One factory for the life of the library, as the framework's own.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override { return inner->getClassInfo2 (index, info); }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override { return inner->getClassInfoUnicode (index, info); }
    tresult PLUGIN_API setHostContext (FUnknown* context) override { return inner->setHostContext (context); }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        vt::lastCreatedProcessor = nullptr;
        const auto result = inner->createInstance (cid, iid, obj);
        auto* processor = vt::lastCreatedProcessor;
        vt::lastCreatedProcessor = nullptr;

        if (result == kResultOk && iid != nullptr && *obj != nullptr && FUnknownPrivate::iidEqual (iid, Vst::IComponent::iid))
            *obj = static_cast<Vst::IComponent*> (new Component (static_cast<Vst::IComponent*> (*obj), processor));
        return result;
    }

private:
    IPluginFactory3* inner;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // The framework's factory, held for the life of the library.
    static IPluginFactory* const factory = []() -> IPluginFactory*
    {
        auto* framework = vantrel_juce_GetPluginFactory();
        void* third = nullptr;
        if (framework == nullptr || framework->queryInterface (IPluginFactory3::iid, &third) != kResultOk)
            return framework;

        framework->release();
        return new Factory (static_cast<IPluginFactory3*> (third));
    }();
    return factory;
}
