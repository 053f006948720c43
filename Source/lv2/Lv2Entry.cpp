// The LV2 entry points of the bundles: a thin layer around JUCE 7.0.5's LV2 wrapper, whose own
// entry points are compiled under other names (see cmake/VantrelLv2.cmake). It mends what the
// wrapper gets wrong without changing the framework:
//  - ports a host leaves unconnected (the side chain is optional) read silence and write to
//    scratch, where the wrapper would copy from a null pointer;
//  - a host's patch:Get is answered with the parameters' values, and the values are announced
//    on the first block and after a state restore, so hosts show real values rather than 0;
//  - the descriptions the wrapper writes at build time are mended so that they pass the LV2
//    schema and describe choice parameters in one scale.

// The framework's entry points carry these names only inside its own source.
#undef lv2_descriptor
#undef lv2ui_descriptor

#include "processor/ProductEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <cstring>
#include <memory>
#include <vector>

extern "C" const LV2_Descriptor* vantrel_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* vantrel_juce_lv2ui_descriptor (uint32_t index);
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
constexpr const char* kTurtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

const LV2_Descriptor& framework() { return *vantrel_juce_lv2_descriptor (0); }

template <typename Data>
Data featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<Data> ((*f)->data);
    return nullptr;
}

int64_t maxBlockLength (const LV2_Feature* const* features, const LV2_URID_Map& map)
{
    const auto* options = featureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);
    if (options == nullptr)
        return 0;

    const auto key = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map.map (map.handle, LV2_ATOM__Int);
    const auto longType = map.map (map.handle, LV2_ATOM__Long);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
        if (o->key == key && o->value != nullptr)
        {
            if (o->type == intType)
                return *static_cast<const int32_t*> (o->value);
            if (o->type == longType)
                return *static_cast<const int64_t*> (o->value);
        }
    return 0;
}

//==============================================================================
struct Instance
{
    LV2_Handle inner = nullptr;
    juce::AudioProcessor* processor = nullptr;

    int numAudioInputs = 0, numAudioOutputs = 0;
    int64_t blockCapacity = 0;
    std::vector<float> silence, scratch;

    // The framework's port numbers: audio ports first, then its two atom ports.
    int sequenceIn() const { return numAudioInputs + numAudioOutputs; }
    int sequenceOut() const { return sequenceIn() + 1; }

    std::vector<const float*> hostAudio;
    int mainInputs = 0;
    const float* mainRightReads = nullptr; // what the framework's main right input is connected to

    const float* input (int port) const
    {
        const auto* data = hostAudio[(size_t) port];
        return data != nullptr ? data : silence.data();
    }

    /** Whether the host left the main right input unconnected: in a mono track Ardour feeds the
        main inputs it has no channel for and the side-chain inputs it does not use from one
        buffer of silence, and so does JACK for unconnected ports (jalv). The right input then
        shares its buffer with a side-chain input, while the left one does not. */
    bool mainRightUnconnected() const
    {
        if (mainInputs != 2)
            return false;

        const auto* left = input (0);
        const auto* right = input (1);
        bool sharedBySide = false;

        for (int port = mainInputs; port < numAudioInputs; ++port)
        {
            if (input (port) == left)
                return false;
            sharedBySide = sharedBySide || input (port) == right;
        }

        return sharedBySide && left != right;
    }

    /** A mono track plays on both channels, as hosts split it for peers without a MIDI input
        (Ardour feeds a plug-in with one only its first channel): the left input feeds the right
        one too. */
    void followMainRight()
    {
        if (mainInputs != 2)
            return;

        const auto* wanted = mainRightUnconnected() ? input (0) : input (1);
        if (wanted != mainRightReads)
        {
            framework().connect_port (inner, 1, const_cast<float*> (wanted));
            mainRightReads = wanted;
        }
    }
    LV2_Atom_Sequence emptySequence {};
    LV2_Atom_Sequence* hostSequenceOut = nullptr;
    const LV2_Atom_Sequence* hostSequenceIn = nullptr;
    std::vector<uint64_t> atomScratch;

    LV2_URID pluginUrid = 0, atomObject = 0, atomBlank = 0, atomUrid = 0, atomSequence = 0,
             patchGet = 0, patchSet = 0, patchSubject = 0, patchProperty = 0, patchValue = 0;
    LV2_Atom_Forge forge {};

    std::vector<LV2_URID> parameterUrids;
    std::vector<uint8_t> pending;
    bool anyPending = false;
    std::atomic<bool> announceAll { true };

    void markPending (size_t index)
    {
        pending[index] = 1;
        anyPending = true;
    }

    void takeRequests (const LV2_Atom_Sequence* in)
    {
        // The locked exchange only when it is set, which is seldom.
        if (announceAll.load (std::memory_order_relaxed) && announceAll.exchange (false, std::memory_order_acquire))
            for (size_t i = 0; i < pending.size(); ++i)
                markPending (i);

        if (in == nullptr || in->atom.type != atomSequence)
            return;

        LV2_ATOM_SEQUENCE_FOREACH (in, event)
        {
            if (event->body.type != atomObject && event->body.type != atomBlank)
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != patchGet)
                continue;

            const LV2_Atom* subject = nullptr;
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, patchSubject, &subject, patchProperty, &property, 0);

            if (subject != nullptr
                && (subject->type != atomUrid || reinterpret_cast<const LV2_Atom_URID*> (subject)->body != pluginUrid))
                continue;

            if (property == nullptr)
            {
                for (size_t i = 0; i < pending.size(); ++i)
                    markPending (i);
            }
            else if (property->type == atomUrid)
            {
                const auto wanted = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
                for (size_t i = 0; i < parameterUrids.size(); ++i)
                    if (parameterUrids[i] == wanted)
                        markPending (i);
            }
        }
    }

    float plainValue (size_t index) const
    {
        const auto* param = processor->getParameters()[(int) index];
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (param))
            return ranged->convertFrom0to1 (ranged->getValue());
        return param->getValue();
    }

    // Appends patch:Set events for the pending parameters after what the framework wrote, as
    // far as the host's buffer allows; the rest follow in the next blocks.
    void announcePending (LV2_Atom_Sequence* out, uint32_t capacity)
    {
        if (! anyPending || out == nullptr || out->atom.type != atomSequence)
            return;

        // Events must not go back in time.
        int64_t lastFrame = 0;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
            lastFrame = juce::jmax (lastFrame, event->time.frames);

        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (out), capacity);
        forge.offset = (uint32_t) sizeof (LV2_Atom) + out->atom.size;
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_push (&forge, &sequenceFrame, (LV2_Atom_Forge_Ref) out);

        bool full = false;
        anyPending = false;
        for (size_t i = 0; i < pending.size(); ++i)
        {
            if (pending[i] == 0)
                continue;

            if (! full)
            {
                const auto offset = forge.offset;
                const auto size = out->atom.size;
                if (writeSet (lastFrame, parameterUrids[i], plainValue (i)))
                {
                    pending[i] = 0;
                    continue;
                }
                forge.offset = offset;
                out->atom.size = size;
                full = true;
            }
            anyPending = true;
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);
    }

    bool writeSet (int64_t frame, LV2_URID property, float value)
    {
        if (lv2_atom_forge_frame_time (&forge, frame) == 0)
            return false;

        LV2_Atom_Forge_Frame objectFrame;
        if (lv2_atom_forge_object (&forge, &objectFrame, 0, patchSet) == 0)
            return false;

        const bool written = lv2_atom_forge_key (&forge, patchProperty) != 0
                             && lv2_atom_forge_urid (&forge, property) != 0
                             && lv2_atom_forge_key (&forge, patchValue) != 0
                             && lv2_atom_forge_float (&forge, value) != 0;
        lv2_atom_forge_pop (&forge, &objectFrame);
        return written;
    }
};

//==============================================================================
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundlePath, const LV2_Feature* const* features)
{
    const auto* map = featureData<const LV2_URID_Map*> (features, LV2_URID__map);
    if (map == nullptr)
        return nullptr;

    vt::lastCreatedProcessor = nullptr;
    auto inner = framework().instantiate (&framework(), rate, bundlePath, features);
    auto* processor = vt::lastCreatedProcessor;
    vt::lastCreatedProcessor = nullptr;

    if (inner == nullptr)
        return nullptr;
    if (processor == nullptr)
    {
        framework().cleanup (inner);
        return nullptr;
    }

    auto instance = std::make_unique<Instance>();
    instance->inner = inner;
    instance->processor = processor;
    instance->numAudioInputs = processor->getTotalNumInputChannels();
    instance->numAudioOutputs = processor->getTotalNumOutputChannels();
    instance->blockCapacity = juce::jmax<int64_t> (maxBlockLength (features, *map), 1);
    instance->silence.assign ((size_t) instance->blockCapacity, 0.0f);
    instance->scratch.assign ((size_t) instance->blockCapacity, 0.0f);
    instance->hostAudio.assign ((size_t) (instance->numAudioInputs + instance->numAudioOutputs), nullptr);
    instance->mainInputs = processor->getChannelCountOfBus (true, 0);

    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    instance->pluginUrid = urid (JucePlugin_LV2URI);
    instance->atomObject = urid (LV2_ATOM__Object);
    instance->atomBlank = urid (LV2_ATOM__Blank);
    instance->atomUrid = urid (LV2_ATOM__URID);
    instance->atomSequence = urid (LV2_ATOM__Sequence);
    instance->patchGet = urid (LV2_PATCH__Get);
    instance->patchSet = urid (LV2_PATCH__Set);
    instance->patchSubject = urid (LV2_PATCH__subject);
    instance->patchProperty = urid (LV2_PATCH__property);
    instance->patchValue = urid (LV2_PATCH__value);
    lv2_atom_forge_init (&instance->forge, const_cast<LV2_URID_Map*> (map));

    // The framework names each parameter by the plug-in's URI, ":" and the escaped ID.
    for (auto* param : processor->getParameters())
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (param);
        const auto id = withId != nullptr ? withId->getParameterID() : juce::String (param->getParameterIndex());
        const auto uri = juce::String (JucePlugin_LV2URI) + ":" + juce::URL::addEscapeChars (id, true);
        instance->parameterUrids.push_back (urid (uri.toRawUTF8()));
    }
    instance->pending.assign (instance->parameterUrids.size(), 0);

    // The same room the framework asks of the host for its own output.
    instance->atomScratch.assign (((size_t) processor->getParameters().size() * 72 + 8192) / sizeof (uint64_t), 0);

    // Until the host connects them, the atom ports read nothing and write to scratch.
    framework().connect_port (inner, (uint32_t) instance->sequenceIn(), &instance->emptySequence);
    framework().connect_port (inner, (uint32_t) instance->sequenceOut(), instance->atomScratch.data());
    for (int port = 0; port < instance->numAudioInputs + instance->numAudioOutputs; ++port)
        framework().connect_port (inner, (uint32_t) port,
                                  port < instance->numAudioInputs ? instance->silence.data() : instance->scratch.data());
    instance->mainRightReads = instance->silence.data();

    return instance.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& self = *static_cast<Instance*> (handle);
    const int p = (int) port;

    if (p < self.numAudioInputs + self.numAudioOutputs)
    {
        self.hostAudio[(size_t) p] = static_cast<const float*> (data);
        if (data == nullptr)
            data = p < self.numAudioInputs ? self.silence.data() : self.scratch.data();
        if (p == 1 && self.mainInputs == 2)
            self.mainRightReads = static_cast<const float*> (data);
    }
    else if (p == self.sequenceIn())
    {
        self.hostSequenceIn = static_cast<const LV2_Atom_Sequence*> (data);
        if (data == nullptr)
            data = &self.emptySequence;
    }
    else if (p == self.sequenceOut())
    {
        self.hostSequenceOut = static_cast<LV2_Atom_Sequence*> (data);
        if (data == nullptr)
            data = self.atomScratch.data();
    }

    framework().connect_port (self.inner, port, data);
}

void run (LV2_Handle handle, uint32_t numSamples)
{
    auto& self = *static_cast<Instance*> (handle);

    // Scratch and silence hold one bounded block; a host that breaks its bound gets silence
    // rather than a read past them.
    if ((int64_t) numSamples > self.blockCapacity)
    {
        for (int port = self.numAudioInputs; port < self.numAudioInputs + self.numAudioOutputs; ++port)
            if (auto* out = const_cast<float*> (self.hostAudio[(size_t) port]))
                std::fill (out, out + numSamples, 0.0f);
        return;
    }

    self.takeRequests (self.hostSequenceIn);
    self.followMainRight();

    if (self.hostSequenceOut == nullptr)
    {
        auto* scratch = reinterpret_cast<LV2_Atom_Sequence*> (self.atomScratch.data());
        scratch->atom.size = (uint32_t) (self.atomScratch.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    }

    // The host sets the output sequence's size to its capacity before each block.
    const uint32_t capacity = self.hostSequenceOut != nullptr ? self.hostSequenceOut->atom.size : 0;

    framework().run (self.inner, numSamples);

    if (self.hostSequenceOut != nullptr)
        self.announcePending (self.hostSequenceOut, capacity);
}

void activate (LV2_Handle handle)
{
    auto& self = *static_cast<Instance*> (handle);
    if (framework().activate != nullptr)
        framework().activate (self.inner);
}

void deactivate (LV2_Handle handle)
{
    auto& self = *static_cast<Instance*> (handle);
    if (framework().deactivate != nullptr)
        framework().deactivate (self.inner);
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> self (static_cast<Instance*> (handle));
    framework().cleanup (self->inner);
}

//==============================================================================
const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                            uint32_t flags, const LV2_Feature* const* features)
{
    return frameworkState()->save (static_cast<Instance*> (handle)->inner, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    auto& self = *static_cast<Instance*> (handle);
    const auto status = frameworkState()->restore (self.inner, retrieve, state, flags, features);
    self.announceAll = true;
    return status;
}

//==============================================================================
// Mending the descriptions the framework writes into the bundle at build time. Each edit
// checks that the text it mends is there, so a framework that writes otherwise fails the
// build instead of shipping a half-mended bundle.
struct TurtleEdit
{
    juce::String text;
    juce::StringArray problems;

    void replaceOnce (const juce::String& what, const juce::String& with, const juce::String& after = {})
    {
        const int from = after.isEmpty() ? 0 : text.indexOf (after);
        const int at = from < 0 ? -1 : text.indexOf (from, what);
        if (at < 0)
        {
            problems.add ("missing: " + what.trim());
            return;
        }
        text = text.replaceSection (at, what.length(), with);
    }
};

juce::String numberText (float value)
{
    // Whole numbers as integers, the way the framework writes ranges.
    if (value == std::round (value) && std::abs (value) < 1.0e7f)
        return juce::String ((int) value);
    return juce::String (value);
}

// Parameters are patch properties, not ports: port properties do not apply to them, and the
// framework writes their scale points in 0..1 while their range, default and values (as it
// reads and writes them) are the parameter's own values, such as a choice's index.
void mendParameters (TurtleEdit& dsp, juce::AudioProcessor& processor)
{
    for (auto* param : processor.getParameters())
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (param);
        if (withId == nullptr)
            continue;

        const auto head = "plug:" + juce::URL::addEscapeChars (withId->getParameterID(), true) + "\n\ta lv2:Parameter ;\n";
        const int start = dsp.text.indexOf (head);
        if (start < 0)
        {
            dsp.problems.add ("no parameter " + withId->getParameterID());
            continue;
        }
        const int end = dsp.text.indexOf (start, " .\n\n");
        auto block = dsp.text.substring (start, end);

        const int propertyLine = block.indexOf ("\tlv2:portProperty ");
        if (propertyLine >= 0)
            block = block.replaceSection (propertyLine, block.indexOf (propertyLine, "\n") + 1 - propertyLine, {});

        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (param);
        const int steps = param->getNumSteps();
        int point = 0;
        for (int at = block.indexOf ("\t\trdf:value "); at >= 0; at = block.indexOf (at + 1, "\t\trdf:value "), ++point)
        {
            const int lineEnd = block.indexOf (at, " ;\n");
            const float normalised = steps > 1 ? (float) point / (float) (steps - 1) : 0.0f;
            const float plain = ranged != nullptr ? ranged->convertFrom0to1 (normalised) : normalised;
            block = block.replaceSection (at, lineEnd - at, "\t\trdf:value " + numberText (plain));
        }

        dsp.text = dsp.text.replaceSection (start, end - start, block);
    }
}

// The framework writes the side chain as a second input group like the main one, so hosts take
// its ports for main inputs: Ardour then counts four main inputs and feeds a mono track to the
// first alone. Marked as a side chain of the main input, and optional (a host need not connect
// it, whether or not the build listens to it by default), they are what hosts expect.
void mendSideChain (TurtleEdit& dsp, juce::AudioProcessor& processor)
{
    for (int bus = 1; bus < processor.getBusCount (true); ++bus)
    {
        const auto group = "plug:input_group_" + juce::String (bus + 1);
        dsp.replaceOnce ("\ta pg:InputGroup ;\n", "\ta pg:InputGroup ;\n\tpg:sideChainOf plug:input_group_1 ;\n",
                         group + "\n");

        const auto member = "\t\tpg:group " + group + " ;\n";
        int ports = 0;

        for (int at = dsp.text.indexOf (member); at >= 0; at = dsp.text.indexOf (at + 1, member), ++ports)
        {
            const int start = dsp.text.substring (0, at).lastIndexOf ("[\n");
            const int end = dsp.text.indexOf (at, "\t]");
            auto port = dsp.text.substring (start, end);

            const int line = port.indexOf ("\t\tlv2:portProperty ");
            if (line < 0)
            {
                port = port.replace (member,
                                     member + "\t\tlv2:portProperty lv2:connectionOptional , lv2:isSideChain ;\n");
            }
            else
            {
                const int lineEnd = port.indexOf (line, " ;\n");
                auto properties = port.substring (line, lineEnd);
                for (const char* property : { "lv2:connectionOptional", "lv2:isSideChain" })
                    if (! properties.contains (property))
                        properties << " , " << property;
                port = port.replaceSection (line, lineEnd - line, properties);
            }

            dsp.text = dsp.text.replaceSection (start, end - start, port);
        }

        if (ports == 0)
            dsp.problems.add ("no ports in " + group);
    }
}

bool mendDescriptions (const juce::File& library)
{
    juce::ScopedJuceInitialiser_GUI juceForTheProcessor;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    vt::lastCreatedProcessor = nullptr;
    processor->enableAllBuses();

    const auto pluginUri = juce::String ("<") + JucePlugin_LV2URI + ">\n";
    const auto dspFile = library.getSiblingFile ("dsp.ttl");
    const auto manifestFile = library.getSiblingFile ("manifest.ttl");
    const auto uiFile = library.getSiblingFile ("ui.ttl");

    TurtleEdit dsp { dspFile.loadFileAsString(), {} };
    mendParameters (dsp, *processor);
    mendSideChain (dsp, *processor);
    // The maintainer and release the plug-in carries are a project's. Hosts take the first type
    // that is a kind of plug-in for its category, which without one of the LV2 kinds was
    // doap:Project (Ardour files it under "Project"): a dynamics plug-in, as its VST3 says.
    dsp.replaceOnce ("\ta lv2:Plugin ;\n", "\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n", pluginUri);
    // The maker publishes no e-mail address: an empty one names the bundle's own file.
    if (juce::String (JucePlugin_ManufacturerEmail).isEmpty())
        dsp.replaceOnce ("\t\tfoaf:mbox <> ;\n", {}, pluginUri);

    TurtleEdit manifest { manifestFile.loadFileAsString(), {} };
    // The key of the factory presets' state, described so that the presets validate.
    const auto programKey = juce::String (JucePlugin_LV2URI) + ":Program";
    manifest.replaceOnce ("@prefix xsd:", "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                          "@prefix owl:   <http://www.w3.org/2002/07/owl#> .\n"
                                          "@prefix xsd:");
    manifest.text << "<" << programKey << ">\n"
                  << "\ta rdf:Property , owl:DatatypeProperty ;\n"
                  << "\trdfs:label \"program\" ;\n"
                  << "\trdfs:comment \"The number of the plug-in program that a preset selects.\" ;\n"
                  << "\trdfs:range xsd:int .\n";

    TurtleEdit ui { uiFile.loadFileAsString(), {} };
    // noUserResize is a feature, not extension data; the options interface is extension data,
    // not a feature.
    ui.replaceOnce ("\t\tui:noUserResize ,\n", {}, "lv2:extensionData");
    ui.replaceOnce ("\t\topts:interface ,\n", {}, "lv2:optionalFeature");

    bool ok = true;
    for (auto* edit : { &dsp, &manifest, &ui })
        for (const auto& problem : edit->problems)
        {
            std::cerr << "LV2 descriptions: " << problem << std::endl;
            ok = false;
        }

    return ok && dspFile.replaceWithText (dsp.text) && manifestFile.replaceWithText (manifest.text)
           && uiFile.replaceWithText (ui.text);
}

struct RecallFeature
{
    int (*doRecall) (const char*);
};

int recallAndMend (const char* libraryPath)
{
    const auto* frameworkRecall = static_cast<const RecallFeature*> (framework().extension_data (kTurtleRecallUri));
    if (frameworkRecall == nullptr || frameworkRecall->doRecall (libraryPath) != 0)
        return 1;

    const auto path = juce::String::fromUTF8 (libraryPath);
    const auto library = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                           : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    return mendDescriptions (library) ? 0 : 1;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    static const RecallFeature recall { recallAndMend };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    if (std::strcmp (uri, kTurtleRecallUri) == 0)
        return &recall;
    // Whatever else the framework offers expects its own instance handle.
    return nullptr;
}

//==============================================================================
// The framework's editor reaches its instance through instance-access, which the host fills
// with the handle of this layer.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        copies.push_back (**f);

    for (auto& f : copies)
        if (std::strcmp (f.URI, LV2_INSTANCE_ACCESS_URI) == 0 && f.data != nullptr)
            f.data = static_cast<Instance*> (f.data)->inner;

    std::vector<const LV2_Feature*> pointers;
    for (auto& f : copies)
        pointers.push_back (&f);
    pointers.push_back (nullptr);

    const auto* ui = vantrel_juce_lv2ui_descriptor (0);
    return ui->instantiate (ui, pluginUri, bundlePath, write, controller, widget, pointers.data());
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* ui = vantrel_juce_lv2ui_descriptor (index);
    if (ui == nullptr)
        return nullptr;

    static const LV2UI_Descriptor descriptor { ui->URI, instantiateUi, ui->cleanup, ui->port_event, ui->extension_data };
    return &descriptor;
}
