/*
 * Loads a VST3 bundle through its exported entry points and renders a track through its first
 * audio effect, repeating a fixed sequence of host calls. renderAsArdour holds the loaded module
 * for as long as run uses its factory, so plug-in objects are gone before the library is unloaded.
 * run activates the plug-in twice: once with stereo on its buses, then again in the layout of the
 * track, before it processes block by block. Failures come back as false with a line in error.
 */
#include "ArdourCalls.h"

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace vthost
{
namespace
{
using namespace Steinberg;

/** The bundle's module, entered as Ardour enters it, and left again. */
class Module
{
public:
    // A null factory is how the caller learns that loading failed, whichever step it was.
    explicit Module (const juce::File& bundle)
    {
        // For a bundle Foo.vst3 this is Foo.vst3/Contents/x86_64-linux/Foo.so.
        const auto binary =
            bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a render;
        // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later.
        handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        // A module without ModuleEntry still counts as entered. One whose entry returns false does
        // not, so the destructor skips ModuleExit and only closes the library.
        if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
            entry != nullptr && ! entry (handle))
            return;
        entered = true;

        if (auto* get = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory")))
            factory = get();
    }

    // The order matters: the factory's code lives in the library, so it is released before
    // ModuleExit, and dlclose comes last.
    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
        if (handle != nullptr)
            dlclose (handle);
    }

    IPluginFactory* factory = nullptr;

private:
    void* handle = nullptr;
    bool entered = false;
};

// A successful query adds a reference, which the caller must release; a null object or a refused
// interface gives null.
template <typename Interface>
Interface* queried (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk
        ? static_cast<Interface*> (result)
        : nullptr;
}

// The pointers refer into samples, so they hold only until the next allocate, and a copied Bus
// would still point at the original's memory.
struct Bus
{
    int channels = 0;
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;

    void allocate (int block)
    {
        samples.assign ((size_t) channels, std::vector<float> ((size_t) block, 0.0f));
        pointers.clear();
        for (auto& s : samples)
            pointers.push_back (s.data());
    }
};

// A bus whose info cannot be read stays in the list with 0 channels, so indices still match the
// plug-in's.
std::vector<Bus> busesOf (Vst::IComponent& component, Vst::BusDirection direction)
{
    std::vector<Bus> buses ((size_t) component.getBusCount (Vst::kAudio, direction));
    for (size_t b = 0; b < buses.size(); ++b)
    {
        Vst::BusInfo info {};
        if (component.getBusInfo (Vst::kAudio, direction, (int32) b, info) == kResultOk)
            buses[b].channels = info.channelCount;
    }
    return buses;
}

bool run (IPluginFactory& factory, const juce::AudioBuffer<float>& track, double rate, int block,
          juce::AudioBuffer<float>& output, juce::String& error)
{
    Vst::IComponent* component = nullptr;
    // Takes the first audio effect class that can be created; one whose createInstance fails is
    // passed over.
    for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (factory.getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;
        void* made = nullptr;
        if (factory.createInstance (info.cid, Vst::IComponent::iid, &made) == kResultOk)
            component = static_cast<Vst::IComponent*> (made);
    }
    if (component == nullptr)
    {
        error = "no audio effect in the bundle";
        return false;
    }

    // Ends every path once the component exists. The processor is a separate reference, so callers
    // release it first. On success the empty default also clears error.
    const auto done = [&] (bool ok, const juce::String& why = {}) {
        error = why;
        component->terminate();
        component->release();
        return ok;
    };

    if (component->initialize (nullptr) != kResultOk)
        return done (false, "initialize failed");

    auto* processor = queried<Vst::IAudioProcessor> (component);
    if (processor == nullptr)
        return done (false, "no audio processor");

    // The channel counts as read when the plug-in is made; Ardour keeps them.
    auto ins = busesOf (*component, Vst::kInput);
    auto outs = busesOf (*component, Vst::kOutput);
    if (ins.empty() || outs.empty())
    {
        processor->release();
        return done (false, "no main buses");
    }

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };

    // Made: every bus on, stereo everywhere, a first activation.
    if (component->getBusCount (Vst::kEvent, Vst::kInput) > 0)
        component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
    for (size_t b = 0; b < ins.size(); ++b)
        component->activateBus (Vst::kAudio, Vst::kInput, (int32) b, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    std::vector<Vst::SpeakerArrangement> inArr (ins.size(), Vst::SpeakerArr::kStereo),
        outArr (1, Vst::SpeakerArr::kStereo);
    processor->setBusArrangements (inArr.data(), (int32) inArr.size(), outArr.data(), 1);
    processor->setupProcessing (setup);
    component->setActive (true);
    processor->setProcessing (true);
    processor->setProcessing (false);
    component->setActive (false);

    // Put on the track: the main buses on, the unconnected side chain off, the main input as
    // wide as the track.
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    for (size_t b = 1; b < ins.size(); ++b)
        component->activateBus (Vst::kAudio, Vst::kInput, (int32) b, false);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    // Speaker arrangement 0 means no speakers. A mono track into a plug-in with a side chain gives
    // { kMono, 0 }. The counts in ins stay as first read, so a main input read as 2 channels still
    // gets two buffers, the second one silent.
    inArr.assign (ins.size(), 0);
    inArr[0] = track.getNumChannels() == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (inArr.data(), (int32) inArr.size(), outArr.data(), 1);
    processor->setupProcessing (setup);
    if (component->setActive (true) != kResultOk)
    {
        processor->release();
        return done (false, "setActive failed");
    }
    processor->setProcessing (true);

    for (auto& bus : ins)
        bus.allocate (block);
    for (auto& bus : outs)
        bus.allocate (block);

    std::vector<Vst::AudioBusBuffers> inBuffers (ins.size()), outBuffers (outs.size());
    // As long as the track, so any delay of the plug-in stays in the output and its tail is cut
    // off.
    output.setSize (outs[0].channels, track.getNumSamples());
    output.clear();

    // The block size must be above 0, since it moves pos on. 1000 samples in blocks of 256 give
    // 256, 256, 256 and 232.
    for (int pos = 0; pos < track.getNumSamples(); pos += block)
    {
        const int n = juce::jmin (block, track.getNumSamples() - pos);

        // Clears what the last block left, so the side chain and channels the track lacks stay
        // silent.
        for (auto& bus : ins)
            for (auto& channel : bus.samples)
                std::fill (channel.begin(), channel.end(), 0.0f);
        for (int ch = 0; ch < juce::jmin (track.getNumChannels(), ins[0].channels); ++ch)
            std::memcpy (ins[0].pointers[(size_t) ch], track.getReadPointer (ch, pos), sizeof (float) * (size_t) n);

        // Buses switched off get buffers too, keeping the array index equal to the bus index.
        for (size_t b = 0; b < ins.size(); ++b)
        {
            inBuffers[b].numChannels = ins[b].channels;
            inBuffers[b].silenceFlags = 0;
            inBuffers[b].channelBuffers32 = ins[b].pointers.data();
        }
        for (size_t b = 0; b < outs.size(); ++b)
        {
            outBuffers[b].numChannels = outs[b].channels;
            outBuffers[b].silenceFlags = 0;
            outBuffers[b].channelBuffers32 = outs[b].pointers.data();
        }

        // The fields not set here keep their null defaults: the plug-in sees no parameter changes,
        // events or transport.
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = (int32) inBuffers.size();
        data.numOutputs = (int32) outBuffers.size();
        data.inputs = inBuffers.data();
        data.outputs = outBuffers.data();

        if (processor->process (data) != kResultOk)
        {
            processor->release();
            return done (false, "process failed");
        }

        // Only the first output bus is kept.
        for (int ch = 0; ch < outs[0].channels; ++ch)
            output.copyFrom (ch, pos, outs[0].pointers[(size_t) ch], n);
    }

    processor->setProcessing (false);
    component->setActive (false);
    processor->release();
    return done (true);
}
} // namespace

bool renderAsArdour (const juce::File& bundle, const juce::AudioBuffer<float>& track, double rate, int block,
                     juce::AudioBuffer<float>& output, juce::String& error)
{
    Module module (bundle);
    if (module.factory == nullptr)
    {
        error = "cannot load " + bundle.getFullPathName();
        return false;
    }
    return run (*module.factory, track, rate, block, output, error);
}
} // namespace vthost
