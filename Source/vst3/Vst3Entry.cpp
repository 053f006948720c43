// The VST3 entry point of the bundles: JUCE 7.0.5's factory, compiled under another name (see
// cmake/VantrelVst3.cmake), behind a factory whose components refuse to switch off the main
// input bus. JUCE's component answers yes to every activateBus and then feeds silence to a bus
// the processor cannot do without, so a host that offers a mono track a layout with the main
// input off (Ardour does) would take it and play silence; refused, the host goes on to a layout
// the plug-in supports.

#undef GetPluginFactory

#include <juce_core/juce_core.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <atomic>

extern "C" Steinberg::IPluginFactory* PLUGIN_API vantrel_juce_GetPluginFactory();

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const FUID& b) { return FUnknownPrivate::iidEqual (a, b.toTUID()); }

class Component final : public Vst::IComponent
{
public:
    explicit Component (Vst::IComponent* innerIn) : inner (innerIn) {}
    ~Component() { inner->release(); }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IComponent::iid) || sameIid (iid, IPluginBase::iid) || sameIid (iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponent*> (this);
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
        if (type == Vst::kAudio && dir == Vst::kInput && index == 0 && ! state)
            return kResultFalse;
        return inner->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override { return inner->setActive (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return inner->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }

private:
    Vst::IComponent* inner;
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
        const auto result = inner->createInstance (cid, iid, obj);
        if (result == kResultOk && iid != nullptr && *obj != nullptr && FUnknownPrivate::iidEqual (iid, Vst::IComponent::iid))
            *obj = static_cast<Vst::IComponent*> (new Component (static_cast<Vst::IComponent*> (*obj)));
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
