// vantrel-host: loads a built VST3 or LV2 bundle through JUCE's hosting classes, the way a host
// does, and either describes what a host sees or renders a WAV file through it.
//
//   vantrel-host info   <bundle> [--state-in F]
//   vantrel-host render <bundle> --in in.wav --out out.wav [options]
//   vantrel-host make-demo <out.wav> [--seconds S] [--rate R]
//   vantrel-host levels <in.wav> [--skip S]   per channel: RMS and peak in dBFS after S seconds,
//                                             and whether every sample is a finite number
//   vantrel-host editor <bundle> [--seconds S]   opens the plug-in's window for S seconds (needs a display)
//   vantrel-host switch <bundle> --rides ...      switches rides on and off on a sine (see switchRides)
//   vantrel-host window <bundle> [--gtk2]
//   vantrel-host instances <bundle> [--count N] [--rate R] [--block B] [--blocks K] [--state-in F] [--uri URI]
//
// Window: loads the plug-in (with GTK 2 loaded into the process first, as a GTK 2 host has it,
// when --gtk2 is given) and then follows one command a line on standard input, answering each
// with one line: "open" (opens the plug-in window), "close" (closes it), "hide" and "show"
// (unmaps the window and maps it again behind the framework's back, as Ardour hides a plug-in
// window it closes), "maps" (the GTK 3 and WebKit libraries mapped into this process, "clean"
// when there are none), "play" and "stop" (feeds the plug-in a track in real time from a
// thread of its own, as a host's audio thread does, its transport playing, or stopped on
// silence), "unload" (deletes the plug-in, its window with it, and unloads its module), "quit".
//
// Instances: creates N instances (default 10) one after the other, each restored from --state-in,
// prepared (default 48 kHz, 512) and run for K blocks of silence (default 100), and prints the
// resident memory after each, what each further instance added, and the median time a further
// instance took to be created and prepared.
//
// Render options:
//   --block N            block size (default 512)
//   --random-blocks SEED block sizes drawn at random from 1 to --block
//   --rate R             sample rate (default: the input file's)
//   --layout L           mono | stereo | mono-stereo (default: from the input's channels)
//   --sidechain F.wav    feed this file to the side-chain bus (enabled with its channel count)
//   --no-sidechain       disable the side-chain bus (VST3 only)
//   --offer L;L;...      offer these layouts in turn, as a host does for a track, and take the
//                        first the plug-in accepts; each is IN[+SIDE]>OUT of mono, stereo, off
//                        (disabled) and left (a left channel alone), e.g. "off+mono>mono"
//   --tail SECONDS       render this much silence after the input
//   --state-in F         restore this state before preparing
//   --state-out F        write the state after rendering
//   --set NAME=VALUE     set a parameter (by name or ID) to a normalised value before rendering
//   --set-text NAME=TEXT set a parameter from a typed text, as a host's text entry does
//   --set-at S:NAME=VALUE set a parameter to a normalised value S seconds into the render (a
//                        block starts there), as host automation does; may be repeated
//   --bpm B --sig N/D --play --start-ppq P   the transport the plug-in sees (default: stopped)
//   --uri URI            the plug-in of an LV2 bundle that holds several (default: the first)
//   --realtime           play in real time instead of rendering offline: the plug-in is told it
//                        runs in real time, each block is sent when it is due, and the CPU time
//                        of every processBlock on this thread is measured ("blockCpu": mean,
//                        99.9th percentile and worst, in microseconds and in % of the block's
//                        duration, and where the worst began; "worstBlocks": the ten worst,
//                        each as % of its duration and where it began, to tell a periodic piece
//                        of work, which lands at steady times, from the machine's own
//                        interruptions, which land anywhere), beside the CPU time the process's
//                        other threads took ("otherThreadsCpuSeconds": the plug-in's own worker
//                        threads)
//   --host-calls ardour  (VST3) make the calls Ardour 7 makes on the plug-in's own interfaces
//                        for a track of the input's channel count, instead of hosting it
//                        through JUCE; only --block and --rate apply then
//   --timed              the same figures for an offline render (blocks as fast as they go)
//
// render prints, among others, the latency the plug-in reports and the wall time its processBlock
// took ("processSeconds"), which the benchmarks compare with peer plug-ins. Without --realtime
// the plug-in is told it renders offline (a VST3's process mode, an LV2's free-wheeling port), as
// a host's export does.
// Everything printed on stdout is JSON; errors go to stderr with a non-zero exit code.

#include "ArdourCalls.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "../../tests/support/Vst3State.h"
#include "../pagehost/TrackFeed.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// The message loop's own step (juce_events): waits for the next event and handles it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "vantrel-host: " << message << std::endl;
    std::exit (2);
}

struct Args
{
    juce::StringArray items;

    std::optional<juce::String> value (const juce::String& flag) const
    {
        const int i = items.indexOf (flag);
        if (i < 0)
            return std::nullopt;
        if (i + 1 >= items.size())
            fail ("missing value after " + flag);
        return items[i + 1];
    }

    juce::StringArray values (const juce::String& flag) const
    {
        juce::StringArray result;
        for (int i = 0; i + 1 < items.size(); ++i)
            if (items[i] == flag)
                result.add (items[i + 1]);
        return result;
    }

    bool has (const juce::String& flag) const { return items.contains (flag); }
};

//==============================================================================
// The plug-in's identifiers in an LV2 bundle, read from its manifest.
juce::StringArray lv2PluginUris (const juce::File& bundle)
{
    juce::StringArray uris;
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();

    // A plug-in stands as "<uri>" followed by "a lv2:Plugin", on one line or the next.
    juce::String subject;
    for (auto line : juce::StringArray::fromLines (manifest))
    {
        line = line.trim();
        if (line.startsWith ("<"))
        {
            subject = line.fromFirstOccurrenceOf ("<", false, false).upToFirstOccurrenceOf (">", false, false);
            line = line.fromFirstOccurrenceOf (">", false, false).trim();
        }
        // Any absolute URI ("https:", "urn:"), not a file named relative to the bundle.
        if (line.startsWith ("a lv2:Plugin") && subject.containsChar (':'))
            uris.addIfNotAlreadyThere (subject);
    }

    return uris;
}

/** A bundle's plug-in as a host knows it after scanning: its format and its description. */
struct FoundPlugin
{
    juce::AudioPluginFormatManager manager;
    juce::PluginDescription description;

    std::unique_ptr<juce::AudioPluginInstance> create (double rate, int block)
    {
        juce::String error;
        auto instance = manager.createPluginInstance (description, rate, block, error);
        if (instance == nullptr)
            fail ("cannot create the plug-in: " + error);
        return instance;
    }
};

std::unique_ptr<FoundPlugin> findPlugin (const juce::File& bundle, const juce::String& lv2Uri = {})
{
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginFormat> format;

    if (bundle.hasFileExtension ("vst3"))
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (types, bundle.getFullPathName());
    }
    else if (bundle.hasFileExtension ("lv2"))
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        // JUCE's LV2 host loads the bundles of the folders it is given, then names plug-ins by URI.
        format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        // Manifests that name their plug-ins by prefix are not read here: such a plug-in is named
        // by its URI.
        for (const auto& uri : lv2Uri.isNotEmpty() ? juce::StringArray { lv2Uri } : lv2PluginUris (bundle))
            format->findAllTypesForFile (types, uri);
    }
    else
    {
        fail ("not a .vst3 or .lv2 bundle: " + bundle.getFullPathName());
    }

    if (types.isEmpty())
        fail ("no plug-in found in " + bundle.getFullPathName());

    auto found = std::make_unique<FoundPlugin>();
    found->manager.addFormat (format.release());
    found->description = *types[0];
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double rate, int block,
                                                       const juce::String& lv2Uri = {})
{
    return findPlugin (bundle, lv2Uri)->create (rate, block);
}

//==============================================================================
juce::AudioChannelSet channelSetNamed (const juce::String& name)
{
    using Set = juce::AudioChannelSet;
    if (name == "mono")   return Set::mono();
    if (name == "stereo") return Set::stereo();
    if (name == "off")    return Set::disabled();
    if (name == "left")   return Set::channelSetWithChannels ({ Set::left });
    fail ("unknown channel set " + name);
}

// "IN[+SIDE]>OUT": a layout as a host offers it.
juce::AudioProcessor::BusesLayout offeredLayout (const juce::AudioProcessor& p, const juce::String& text)
{
    auto layout = p.getBusesLayout();
    const auto ins = juce::StringArray::fromTokens (text.upToFirstOccurrenceOf (">", false, false), "+", "");
    layout.inputBuses.getReference (0) = channelSetNamed (ins[0]);
    if (ins.size() > 1 && layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = channelSetNamed (ins[1]);
    layout.outputBuses.getReference (0) = channelSetNamed (text.fromFirstOccurrenceOf (">", false, false));
    return layout;
}

juce::var layoutVar (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    return set.getDescription();
}

juce::var describeBuses (juce::AudioProcessor& p, bool isInput)
{
    juce::Array<juce::var> buses;
    for (int i = 0; i < p.getBusCount (isInput); ++i)
    {
        auto* bus = p.getBus (isInput, i);
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", bus->getName());
        o->setProperty ("defaultLayout", layoutVar (bus->getDefaultLayout()));
        o->setProperty ("enabledByDefault", bus->isEnabledByDefault());
        o->setProperty ("layout", layoutVar (bus->getCurrentLayout()));
        buses.add (juce::var (o));
    }
    return buses;
}

juce::var supportedLayouts (juce::AudioProcessor& p)
{
    using Set = juce::AudioChannelSet;
    const Set candidates[] { Set::disabled(), Set::mono(), Set::stereo(), Set::createLCR(), Set::quadraphonic() };

    juce::Array<juce::var> result;
    const bool hasSide = p.getBusCount (true) > 1;

    for (const auto& in : candidates)
        for (const auto& out : candidates)
        {
            if (out.isDisabled())
                continue;

            for (const auto& side : candidates)
            {
                if (! hasSide && ! side.isDisabled())
                    continue;
                if (side.size() > 2)
                    continue;

                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (in);
                layout.outputBuses.add (out);
                if (hasSide)
                    layout.inputBuses.add (side);

                if (p.checkBusesLayoutSupported (layout))
                {
                    auto* o = new juce::DynamicObject();
                    o->setProperty ("in", layoutVar (in));
                    o->setProperty ("out", layoutVar (out));
                    if (hasSide)
                        o->setProperty ("sideChain", layoutVar (side));
                    result.add (juce::var (o));
                }
            }
        }

    return result;
}

juce::var describeParameters (juce::AudioProcessor& p)
{
    juce::Array<juce::var> result;
    int index = 0;

    for (auto* param : p.getParameters())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("index", index++);
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            o->setProperty ("id", hosted->getParameterID());
        o->setProperty ("name", param->getName (1024));
        o->setProperty ("label", param->getLabel());
        const float def = param->getDefaultValue();
        o->setProperty ("default", def);
        o->setProperty ("defaultText", param->getText (def, 1024));
        o->setProperty ("value", param->getValue());
        o->setProperty ("text", param->getCurrentValueAsText());
        o->setProperty ("numSteps", param->getNumSteps());
        o->setProperty ("discrete", param->isDiscrete());
        o->setProperty ("boolean", param->isBoolean());
        o->setProperty ("automatable", param->isAutomatable());
        o->setProperty ("meta", param->isMetaParameter());

        juce::Array<juce::var> texts;
        for (float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
            texts.add (param->getText (v, 1024));
        o->setProperty ("texts", texts);

        result.add (juce::var (o));
    }

    return result;
}

// Real LV2 hosts connect every port; JUCE's LV2 host must not switch a bus off, or the plug-in
// reads ports that are not there.
void connectEveryLv2Bus (juce::AudioProcessor& plugin, juce::AudioProcessor::BusesLayout& layout)
{
    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = plugin.getBus (true, i)->getDefaultLayout();
}

void restoreState (juce::AudioProcessor& plugin, const Args& args)
{
    if (auto statePath = args.value ("--state-in"))
    {
        juce::MemoryBlock state;
        if (! juce::File (*statePath).loadFileAsData (state))
            fail ("cannot read " + *statePath);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    }
}

int info (const juce::File& bundle, const Args& args)
{
    auto plugin = loadPlugin (bundle, 48000.0, 512);

    if (args.has ("--state-in"))
    {
        restoreState (*plugin, args);

        if (bundle.hasFileExtension ("lv2"))
        {
            auto layout = plugin->getBusesLayout();
            connectEveryLv2Bus (*plugin, layout);
            plugin->setBusesLayout (layout);
        }

        // Some formats report restored parameter values to the host only while processing.
        plugin->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> silence (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        silence.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (silence, midi);
        plugin->releaseResources();
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("name", plugin->getName());
    o->setProperty ("format", plugin->getPluginDescription().pluginFormatName);
    o->setProperty ("acceptsMidi", plugin->acceptsMidi());
    o->setProperty ("producesMidi", plugin->producesMidi());
    o->setProperty ("hasEditor", plugin->hasEditor());
    o->setProperty ("numPrograms", plugin->getNumPrograms());
    o->setProperty ("currentProgram", plugin->getCurrentProgram());
    o->setProperty ("programName", plugin->getProgramName (0));
    o->setProperty ("tailSeconds", plugin->getTailLengthSeconds());
    o->setProperty ("latency", plugin->getLatencySamples());
    o->setProperty ("inputs", describeBuses (*plugin, true));
    o->setProperty ("outputs", describeBuses (*plugin, false));
    o->setProperty ("supportedLayouts", supportedLayouts (*plugin));
    o->setProperty ("parameters", describeParameters (*plugin));

    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    return 0;
}

//==============================================================================
// A host keeps its message loop running while a plug-in plays. A VST3 plug-in on Linux runs its
// own message thread and tells the host of a changed latency from there, so the news arrives
// only through the host's loop.
void deliverPluginMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

//==============================================================================
struct Transport : juce::AudioPlayHead
{
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    bool playing = false;
    double ppq = 0.0;
    int64_t samples = 0;
    double rate = 48000.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        if (playing)
        {
            info.setPpqPosition (ppq);
            const double beatsPerBar = numerator * 4.0 / denominator;
            info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
        }
        return info;
    }

    void advance (int n)
    {
        samples += n;
        if (playing)
            ppq += n * bpm / (60.0 * rate);
    }
};

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& p, const juce::String& key)
{
    for (auto* param : p.getParameters())
    {
        if (param->getName (1024) == key)
            return param;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID() == key)
                return param;
    }
    fail ("no parameter named " + key);
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    auto stream = f.createInputStream();
    if (stream == nullptr)
        fail ("cannot read " + f.getFullPathName());
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        fail ("not a WAV file: " + f.getFullPathName());
    return reader;
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> b ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&b, 0, (int) reader.lengthInSamples, 0, true, true);
    return b;
}

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        fail ("cannot write " + file.getFullPathName());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot write a WAV file");
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

int renderWithArdourCalls (const juce::File& bundle, const juce::AudioBuffer<float>& input, double rate, int block,
                           const juce::File& out)
{
    if (! bundle.hasFileExtension ("vst3"))
        fail ("--host-calls ardour takes a VST3 bundle");

    juce::AudioBuffer<float> output;
    juce::String error;
    if (! vthost::renderAsArdour (bundle, input, rate, block, output, error))
        fail (error);

    writeFloatWav (out, output, rate);

    auto* o = new juce::DynamicObject();
    o->setProperty ("layout", "ardour");
    o->setProperty ("channelsIn", input.getNumChannels());
    o->setProperty ("channelsOut", output.getNumChannels());
    o->setProperty ("frames", output.getNumSamples());
    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    return 0;
}

int render (const juce::File& bundle, const Args& args)
{
    const auto inPath = args.value ("--in");
    const auto outPath = args.value ("--out");
    if (! inPath || ! outPath)
        fail ("render needs --in and --out");

    auto reader = openWav (juce::File (*inPath));
    const auto input = readAll (*reader);
    const double rate = args.value ("--rate") ? args.value ("--rate")->getDoubleValue() : reader->sampleRate;
    const int maxBlock = args.value ("--block") ? args.value ("--block")->getIntValue() : 512;
    if (maxBlock < 1 || rate < 8000.0)
        fail ("bad block size or sample rate");

    if (auto calls = args.value ("--host-calls"))
    {
        if (*calls != "ardour")
            fail ("unknown --host-calls " + *calls);
        return renderWithArdourCalls (bundle, input, rate, maxBlock, juce::File (*outPath));
    }

    std::optional<juce::AudioBuffer<float>> side;
    if (auto sidePath = args.value ("--sidechain"))
    {
        auto sideReader = openWav (juce::File (*sidePath));
        side = readAll (*sideReader);
    }

    auto plugin = loadPlugin (bundle, rate, maxBlock, args.value ("--uri").value_or (juce::String()));

    // Bus layout.
    using Set = juce::AudioChannelSet;
    juce::String layoutName = args.value ("--layout").value_or (input.getNumChannels() == 1 ? "mono" : "stereo");
    auto layout = plugin->getBusesLayout();
    if (layoutName == "mono")            { layout.inputBuses.getReference (0) = Set::mono();   layout.outputBuses.getReference (0) = Set::mono(); }
    else if (layoutName == "stereo")     { layout.inputBuses.getReference (0) = Set::stereo(); layout.outputBuses.getReference (0) = Set::stereo(); }
    else if (layoutName == "mono-stereo"){ layout.inputBuses.getReference (0) = Set::mono();   layout.outputBuses.getReference (0) = Set::stereo(); }
    else fail ("unknown layout " + layoutName);

    const bool lv2 = bundle.hasFileExtension ("lv2");
    if (lv2)
        connectEveryLv2Bus (*plugin, layout);

    if (layout.inputBuses.size() > 1 && ! lv2)
    {
        if (side)
            layout.inputBuses.getReference (1) = side->getNumChannels() == 1 ? Set::mono() : Set::stereo();
        else if (args.has ("--no-sidechain"))
            layout.inputBuses.getReference (1) = Set::disabled();
    }

    if (auto offers = args.value ("--offer"))
    {
        juce::String taken;
        for (const auto& offer : juce::StringArray::fromTokens (*offers, ";", ""))
            if (plugin->setBusesLayout (offeredLayout (*plugin, offer)))
            {
                taken = offer;
                break;
            }
        if (taken.isEmpty())
            fail ("the plug-in refused every layout offered");
        layoutName = taken;
    }
    else if (! plugin->setBusesLayout (layout))
    {
        // A peer whose ports carry no channel names (JUCE then gives them discrete layouts) is
        // taken as it is when its main buses have the channels asked for.
        const auto own = plugin->getBusesLayout();
        const bool sameCounts = ! own.inputBuses.isEmpty() && ! own.outputBuses.isEmpty()
                             && own.getMainInputChannels() == layout.getMainInputChannels()
                             && own.getMainOutputChannels() == layout.getMainOutputChannels();
        if (! lv2 || ! sameCounts)
            fail ("the plug-in refused the layout " + layoutName);
    }

    restoreState (*plugin, args);

    for (const auto& item : args.values ("--set"))
        findParameter (*plugin, item.upToFirstOccurrenceOf ("=", false, false))
            ->setValueNotifyingHost (item.fromFirstOccurrenceOf ("=", false, false).getFloatValue());

    for (const auto& item : args.values ("--set-text"))
    {
        auto* param = findParameter (*plugin, item.upToFirstOccurrenceOf ("=", false, false));
        param->setValueNotifyingHost (param->getValueForText (item.fromFirstOccurrenceOf ("=", false, false)));
    }

    Transport transport;
    transport.rate = rate;
    if (auto bpm = args.value ("--bpm"))
        transport.bpm = bpm->getDoubleValue();
    if (auto sig = args.value ("--sig"))
    {
        transport.numerator = sig->upToFirstOccurrenceOf ("/", false, false).getIntValue();
        transport.denominator = sig->fromFirstOccurrenceOf ("/", false, false).getIntValue();
    }
    transport.playing = args.has ("--play");
    if (auto start = args.value ("--start-ppq"))
        transport.ppq = start->getDoubleValue();
    plugin->setPlayHead (&transport);

    const bool realtime = args.has ("--realtime"), timed = realtime || args.has ("--timed");
    plugin->setNonRealtime (! realtime);
    plugin->setRateAndBufferSizeDetails (rate, maxBlock);
    plugin->prepareToPlay (rate, maxBlock);
    deliverPluginMessages();
    const int latency = plugin->getLatencySamples();

    const int numIn = plugin->getMainBusNumInputChannels();
    const int numOut = plugin->getMainBusNumOutputChannels();
    const int numSide = plugin->getBusCount (true) > 1 ? plugin->getChannelCountOfBus (true, 1) : 0;
    const int totalChannels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());

    const int tail = (int) std::lround ((args.value ("--tail") ? args.value ("--tail")->getDoubleValue() : 0.0) * rate);
    const int length = input.getNumSamples() + tail;

    juce::AudioBuffer<float> output (numOut, length);
    juce::AudioBuffer<float> block (totalChannels, maxBlock);
    juce::MidiBuffer midi;

    double processSeconds = 0.0; // spent in the plug-in's processBlock alone
    std::optional<juce::Random> random;
    if (auto seed = args.value ("--random-blocks"))
        random.emplace (seed->getLargeIntValue());

    struct Change
    {
        int64_t at;
        juce::AudioProcessorParameter* param;
        float value;
    };
    std::vector<Change> changes;
    for (const auto& item : args.values ("--set-at"))
    {
        const auto assignment = item.fromFirstOccurrenceOf (":", false, false);
        if (! item.containsChar (':') || ! assignment.containsChar ('='))
            fail ("--set-at needs SECONDS:NAME=VALUE, not " + item);
        changes.push_back (
            { (int64_t) std::llround (item.upToFirstOccurrenceOf (":", false, false).getDoubleValue() * rate),
              findParameter (*plugin, assignment.upToFirstOccurrenceOf ("=", false, false)),
              assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue() });
    }
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.at < b.at; });
    size_t nextChange = 0;

    // In real time: each block's thread CPU time against its duration, and what the other threads
    // of the process take meanwhile.
    const auto threadCpu = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };
    const auto processCpu = [] {
        rusage u {};
        getrusage (RUSAGE_SELF, &u);
        return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec)
            + 1.0e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    std::vector<std::pair<double, double>> blockCpu; // seconds, the block's duration
    if (timed)
        blockCpu.reserve ((size_t) (length / std::max (1, maxBlock) + 16) * (random ? (size_t) maxBlock : 1));
    const auto playStart = std::chrono::steady_clock::now();
    const double threadStart = threadCpu(), processStart = processCpu();

    for (int pos = 0; pos < length;)
    {
        for (; nextChange < changes.size() && changes[nextChange].at <= pos; ++nextChange)
            changes[nextChange].param->setValueNotifyingHost (changes[nextChange].value);

        int n = juce::jmin (length - pos, random ? 1 + random->nextInt (maxBlock) : maxBlock);
        if (nextChange < changes.size())
            n = (int) juce::jmin ((int64_t) n, changes[nextChange].at - pos);
        block.setSize (totalChannels, n, false, false, true);
        block.clear();

        for (int ch = 0; ch < numIn; ++ch)
        {
            const int src = juce::jmin (ch, input.getNumChannels() - 1);
            const int avail = juce::jlimit (0, n, input.getNumSamples() - pos);
            if (avail > 0)
                block.copyFrom (ch, 0, input, src, pos, avail);
        }

        for (int ch = 0; ch < numSide && side; ++ch)
        {
            const int src = juce::jmin (ch, side->getNumChannels() - 1);
            const int avail = juce::jlimit (0, n, side->getNumSamples() - pos);
            if (avail > 0)
                block.copyFrom (numIn + ch, 0, *side, src, pos, avail);
        }

        midi.clear();
        if (realtime)
            std::this_thread::sleep_until (playStart + std::chrono::duration<double> ((double) pos / rate));
        const double cpuBefore = timed ? threadCpu() : 0.0;
        const auto started = std::chrono::steady_clock::now();
        plugin->processBlock (block, midi);
        processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (timed)
            blockCpu.emplace_back (threadCpu() - cpuBefore, n / rate);

        for (int ch = 0; ch < numOut; ++ch)
            output.copyFrom (ch, pos, block, ch, 0, n);

        transport.advance (n);
        pos += n;
    }

    const double otherThreads = (processCpu() - processStart) - (threadCpu() - threadStart);
    deliverPluginMessages();
    const int latencyAfter = plugin->getLatencySamples();
    plugin->releaseResources();

    writeFloatWav (juce::File (*outPath), output, rate);

    if (auto statePath = args.value ("--state-out"))
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (! juce::File (*statePath).replaceWithData (state.getData(), state.getSize()))
            fail ("cannot write " + *statePath);
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("name", plugin->getName());
    o->setProperty ("latency", latency);
    o->setProperty ("latencyAfter", latencyAfter);
    o->setProperty ("sampleRate", rate);
    o->setProperty ("blockSize", maxBlock);
    o->setProperty ("layout", layoutName);
    o->setProperty ("channelsIn", numIn);
    o->setProperty ("channelsOut", numOut);
    o->setProperty ("sideChainChannels", numSide);
    o->setProperty ("frames", length);
    o->setProperty ("tailSeconds", plugin->getTailLengthSeconds());
    o->setProperty ("processSeconds", processSeconds);
    if (timed && ! blockCpu.empty())
    {
        std::vector<double> seconds, shares;
        std::vector<std::pair<double, double>> ranked; // share of the duration, where it began
        double total = 0.0, audio = 0.0;
        for (const auto& [cpu, duration] : blockCpu)
        {
            ranked.emplace_back (cpu / duration, audio);
            seconds.push_back (cpu);
            shares.push_back (cpu / duration);
            total += cpu;
            audio += duration;
        }
        std::sort (seconds.begin(), seconds.end());
        std::sort (shares.begin(), shares.end());
        const auto worstCount = std::min<size_t> (10, ranked.size());
        std::partial_sort (ranked.begin(), ranked.begin() + (std::ptrdiff_t) worstCount, ranked.end(),
                           [] (const auto& a, const auto& b) { return a.first > b.first; });
        juce::Array<juce::var> worstBlocks;
        for (size_t i = 0; i < worstCount; ++i)
        {
            auto* w = new juce::DynamicObject();
            w->setProperty ("pct", 100.0 * ranked[i].first);
            w->setProperty ("atSeconds", ranked[i].second);
            worstBlocks.add (juce::var (w));
        }
        const auto at999 = [] (const std::vector<double>& v) { return v[(size_t) (0.999 * (double) (v.size() - 1))]; };
        auto* cpu = new juce::DynamicObject();
        cpu->setProperty ("blocks", (int) seconds.size());
        cpu->setProperty ("meanUs", 1.0e6 * total / (double) seconds.size());
        cpu->setProperty ("p999Us", 1.0e6 * at999 (seconds));
        cpu->setProperty ("worstUs", 1.0e6 * seconds.back());
        cpu->setProperty ("meanPct", 100.0 * total / audio);
        cpu->setProperty ("p999Pct", 100.0 * at999 (shares));
        cpu->setProperty ("worstPct", 100.0 * shares.back());
        cpu->setProperty ("worstAtSeconds", ranked.front().second);
        cpu->setProperty ("worstBlocks", worstBlocks);
        o->setProperty ("blockCpu", juce::var (cpu));
        o->setProperty ("otherThreadsCpuSeconds", otherThreads);
        o->setProperty ("audioSeconds", audio);
    }
    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;

    plugin.reset();
    return 0;
}
//==============================================================================
// Many instances of one plug-in, as a session with one per track: each is created, restored
// (--state-in), prepared and run for a number of blocks of silence before the next comes, and
// the process's resident memory is read from /proc after each. What each further instance adds
// is what a session pays per track; the first also pays for loading the bundle.
double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

int instances (const juce::File& bundle, const Args& args)
{
    const double rate = args.value ("--rate") ? args.value ("--rate")->getDoubleValue() : 48000.0;
    const int block = args.value ("--block") ? args.value ("--block")->getIntValue() : 512;
    const int count = args.value ("--count") ? args.value ("--count")->getIntValue() : 10;
    const int blocks = args.value ("--blocks") ? args.value ("--blocks")->getIntValue() : 100;
    if (block < 1 || rate < 8000.0 || count < 2 || blocks < 0)
        fail ("bad block size, sample rate, count or number of blocks");

    auto found = findPlugin (bundle, args.value ("--uri").value_or (juce::String()));
    const bool lv2 = bundle.hasFileExtension ("lv2");
    const double before = residentMiB();

    using Clock = std::chrono::steady_clock;
    const auto msSince = [] (Clock::time_point t) {
        return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
    };

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    juce::Array<juce::var> each;
    std::vector<double> startMs;
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        const auto created = Clock::now();
        auto plugin = found->create (rate, block);
        const double createMs = msSince (created);

        if (lv2)
        {
            auto layout = plugin->getBusesLayout();
            connectEveryLv2Bus (*plugin, layout);
            plugin->setBusesLayout (layout);
        }
        restoreState (*plugin, args);

        const auto prepared = Clock::now();
        plugin->setRateAndBufferSizeDetails (rate, block);
        plugin->prepareToPlay (rate, block);
        const double prepareMs = msSince (prepared);

        juce::AudioBuffer<float> buffer (
            juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), block);
        for (int k = 0; k < blocks; ++k)
        {
            buffer.clear();
            midi.clear();
            plugin->processBlock (buffer, midi);
        }
        deliverPluginMessages();

        auto* o = new juce::DynamicObject();
        o->setProperty ("residentMiB", residentMiB());
        o->setProperty ("createMs", createMs);
        o->setProperty ("prepareMs", prepareMs);
        each.add (juce::var (o));
        if (i > 0)
            startMs.push_back (createMs + prepareMs);
        plugins.push_back (std::move (plugin));
    }

    const double first = each.getFirst()["residentMiB"], last = each.getLast()["residentMiB"];
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", plugins.front()->getName());
    o->setProperty ("sampleRate", rate);
    o->setProperty ("blockSize", block);
    o->setProperty ("residentBeforeMiB", before);
    o->setProperty ("firstInstanceMiB", first - before);
    o->setProperty ("furtherInstanceMiB", (last - first) / (count - 1));
    o->setProperty ("medianStartMs", median (startMs)); // creation and preparation of a further instance
    o->setProperty ("instances", each);

    for (auto& plugin : plugins)
        plugin->releaseResources();
    plugins.clear();
    deliverPluginMessages();

    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    return 0;
}

//==============================================================================
// Switch: every ride of a list switched on and off on a crest of a 220 Hz sine at 0.3, as a
// user automating it does, at each rate of a list, in one process. Per rate one instance;
// per ride its state (the ride set that ride alone), a fresh preparation (so nothing rings
// over from the ride before), 0.3 s at the ride's off value, its on value from a crest for
// 1.6 s, its off value again from a crest for 0.6 s. Printed per ride: the largest sample
// step in the 0.6 s after each switch, the largest step of the settled sound on (its last
// second) and of the sine itself, the settled level on, and whether every sample was finite.
//
//   vantrel-host switch <bundle> --rides KEY[=PARAM:OFF:ON];... [--rates R,R,...] [--block N]
//                       [--layout mono|stereo] [--bpm B --play]
//
// PARAM is a parameter name or ID (the key by default), OFF and ON normalised values (0 and 1).

/** The plug-in's saved state (as a VST3 host keeps it) with its ride set replaced. */
juce::MemoryBlock stateWithRides (juce::AudioProcessor& plugin, const juce::String& rides)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto written = vt::test::editVst3PluginState (hostState, [&] (juce::XmlElement& state) { state.setAttribute ("rides", rides); });
    if (written.isEmpty())
        fail ("switch needs a VST3 bundle (its host state holds the plug-in's own)");
    return written;
}

double largestStep (const juce::AudioBuffer<float>& b, int from, int to)
{
    double d = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = juce::jmax (from, 1); i < juce::jmin (to, b.getNumSamples()); ++i)
            d = juce::jmax (d, (double) std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));
    return d;
}

int switchRides (const juce::File& bundle, const Args& args)
{
    struct Ride
    {
        juce::String key, param;
        float off = 0.0f, on = 1.0f;
    };
    std::vector<Ride> rides;
    for (const auto& spec : juce::StringArray::fromTokens (args.value ("--rides").value_or (""), ";", ""))
    {
        Ride r { spec.upToFirstOccurrenceOf ("=", false, false).trim(), {} };
        const auto how = juce::StringArray::fromTokens (spec.fromFirstOccurrenceOf ("=", false, false), ":", "");
        r.param = how.size() > 0 && how[0].isNotEmpty() ? how[0] : r.key;
        if (how.size() > 2)
        {
            r.off = how[1].getFloatValue();
            r.on = how[2].getFloatValue();
        }
        if (r.key.isNotEmpty())
            rides.push_back (r);
    }
    if (rides.empty())
        fail ("switch needs --rides");

    juce::Array<double> rates;
    for (const auto& r : juce::StringArray::fromTokens (args.value ("--rates").value_or ("48000"), ",", ""))
        rates.add (r.getDoubleValue());
    const int maxBlock = args.value ("--block") ? args.value ("--block")->getIntValue() : 512;
    const bool mono = args.value ("--layout").value_or ("stereo") == "mono";
    if (maxBlock < 1)
        fail ("bad block size");

    constexpr double hz = 220.0, level = 0.3, window = 0.6, steadySeconds = 1.0;
    juce::Array<juce::var> results;
    for (const double rate : rates)
    {
        if (rate < 8000.0)
            fail ("bad sample rate");
        auto plugin = loadPlugin (bundle, rate, maxBlock);
        auto layout = plugin->getBusesLayout();
        const auto set = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        if (! plugin->setBusesLayout (layout))
            fail ("the plug-in refused the layout");

        Transport transport;
        transport.rate = rate;
        transport.bpm = args.value ("--bpm") ? args.value ("--bpm")->getDoubleValue() : 120.0;
        transport.playing = args.has ("--play");
        plugin->setPlayHead (&transport);
        plugin->setNonRealtime (true); // an offline render, as render's
        plugin->setRateAndBufferSizeDetails (rate, maxBlock);
        plugin->prepareToPlay (rate, maxBlock);
        juce::MemoryBlock base;
        plugin->getStateInformation (base);

        // The first crest at or after a time, in samples.
        const auto crestAfter = [&] (double seconds)
        { return (int) std::lround ((std::ceil (seconds * hz - 0.25) + 0.25) / hz * rate); };
        const int onAt = crestAfter (0.3), offAt = crestAfter (onAt / rate + 1.6);
        const int length = offAt + (int) std::lround ((window + 0.05) * rate);
        const int windowLength = (int) std::lround (window * rate);
        const int steadyLength = (int) std::lround (steadySeconds * rate);
        const int numCh = plugin->getMainBusNumOutputChannels();
        const int totalChannels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());

        juce::AudioBuffer<float> input (1, length);
        for (int i = 0; i < length; ++i)
            input.setSample (0, i, (float) (level * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));

        for (const auto& ride : rides)
        {
            plugin->releaseResources();
            plugin->setStateInformation (base.getData(), (int) base.getSize());
            const auto state = stateWithRides (*plugin, ride.key);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            auto* param = findParameter (*plugin, ride.param);
            param->setValueNotifyingHost (ride.off);
            transport.samples = 0;
            transport.ppq = 0.0;
            plugin->prepareToPlay (rate, maxBlock);
            deliverPluginMessages();
            const int latency = plugin->getLatencySamples();

            juce::AudioBuffer<float> output (numCh, length), block (totalChannels, maxBlock);
            juce::MidiBuffer midi;
            for (int pos = 0; pos < length;)
            {
                if (pos == onAt)
                    param->setValueNotifyingHost (ride.on);
                if (pos == offAt)
                    param->setValueNotifyingHost (ride.off);
                int n = juce::jmin (maxBlock, length - pos);
                for (const int at : { onAt, offAt })
                    if (at > pos)
                        n = juce::jmin (n, at - pos);
                block.setSize (totalChannels, n, false, false, true);
                block.clear();
                for (int ch = 0; ch < numCh; ++ch)
                    block.copyFrom (ch, 0, input, 0, pos, n);
                midi.clear();
                plugin->processBlock (block, midi);
                for (int ch = 0; ch < numCh; ++ch)
                    output.copyFrom (ch, pos, block, ch, 0, n);
                transport.advance (n);
                pos += n;
            }

            bool finite = true;
            double power = 0.0;
            for (int ch = 0; ch < numCh; ++ch)
                for (int i = 0; i < length; ++i)
                {
                    const float y = output.getSample (ch, i);
                    finite = finite && std::isfinite (y);
                    if (i >= offAt + latency - steadyLength && i < offAt + latency)
                        power += (double) y * y;
                }

            auto* o = new juce::DynamicObject();
            o->setProperty ("key", ride.key);
            o->setProperty ("rate", rate);
            o->setProperty ("latency", latency);
            o->setProperty ("sine", largestStep (input, 0, length));
            o->setProperty ("steady", largestStep (output, offAt + latency - steadyLength, offAt + latency));
            o->setProperty ("on", largestStep (output, onAt + latency - 1, onAt + latency + windowLength));
            o->setProperty ("off", largestStep (output, offAt + latency - 1, offAt + latency + windowLength));
            o->setProperty ("levelDb", 10.0 * std::log10 (power / (numCh * (double) steadyLength) + 1e-30));
            o->setProperty ("finite", finite);
            results.add (juce::var (o));
        }
        plugin->releaseResources();
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("rides", results);
    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    return 0;
}

//==============================================================================
// Opens the plug-in's window as a host does, keeps it open while the message loop runs, and
// closes it again.
int editor (const juce::File& bundle, const Args& args)
{
    auto plugin = loadPlugin (bundle, 48000.0, 512);
    const double seconds = args.value ("--seconds") ? args.value ("--seconds")->getDoubleValue() : 2.0;

    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
    if (window == nullptr)
        fail ("the plug-in has no window");

    window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));

    auto* o = new juce::DynamicObject();
    o->setProperty ("name", plugin->getName());
    o->setProperty ("width", window->getWidth());
    o->setProperty ("height", window->getHeight());

    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    plugin.reset();

    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    return 0;
}

//==============================================================================
// A short synthetic take for the demo: a plucked line over a soft pad, whose level wanders the
// way a real vocal or lead does, so that riding it is audible.
int makeDemo (const juce::File& out, const Args& args)
{
    const double rate = args.value ("--rate") ? args.value ("--rate")->getDoubleValue() : 48000.0;
    const double seconds = args.value ("--seconds") ? args.value ("--seconds")->getDoubleValue() : 8.0;
    const int length = (int) (rate * seconds);
    if (length <= 0 || rate < 8000.0)
        fail ("bad length or rate");

    juce::AudioBuffer<float> audio (2, length);
    const double notes[] { 57, 60, 64, 67, 69, 67, 64, 62 };
    const double beat = 0.5 * rate;
    juce::Random random (1);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const int step = (int) (i / beat);
        const double inStep = (i - step * beat) / rate;
        const double hz = 440.0 * std::pow (2.0, (notes[step % 8] - 69.0) / 12.0);
        const double pluck = std::exp (-inStep * 5.0) * (std::sin (2.0 * juce::MathConstants<double>::pi * hz * t)
                                                         + 0.3 * std::sin (4.0 * juce::MathConstants<double>::pi * hz * t));
        const double pad = 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                         * (0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.25 * t));
        const double level = juce::Decibels::decibelsToGain (-18.0 + 9.0 * std::sin (2.0 * juce::MathConstants<double>::pi * t / seconds * 1.5));
        const double air = 0.01 * (random.nextDouble() * 2.0 - 1.0);
        const auto sample = (float) (level * (0.6 * pluck + pad) + air);
        audio.setSample (0, i, sample);
        audio.setSample (1, i, sample * 0.9f);
    }

    out.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (out.createOutputStream().release());
    if (stream == nullptr)
        fail ("cannot write " + out.getFullPathName());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        fail ("cannot write a WAV file");
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return 0;
}

//==============================================================================
int levels (const juce::File& file, const Args& args)
{
    auto reader = openWav (file);
    const auto audio = readAll (*reader);
    const auto skip = juce::jlimit (0, audio.getNumSamples(),
                                    (int) std::lround ((args.value ("--skip") ? args.value ("--skip")->getDoubleValue() : 0.0)
                                                       * reader->sampleRate));
    const auto n = audio.getNumSamples() - skip;
    const auto db = [] (double linear) { return linear > 0.0 ? juce::var (20.0 * std::log10 (linear)) : juce::var ("-inf"); };

    juce::Array<juce::var> rms, peak;
    bool finite = true;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        double sum = 0.0, top = 0.0;
        for (int i = skip; i < audio.getNumSamples(); ++i)
        {
            const double v = audio.getSample (ch, i);
            finite = finite && std::isfinite (v);
            sum += v * v;
            top = std::max (top, std::abs (v));
        }
        rms.add (db (n > 0 ? std::sqrt (sum / n) : 0.0));
        peak.add (db (top));
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("frames", n);
    o->setProperty ("rmsDb", rms);
    o->setProperty ("peakDb", peak);
    o->setProperty ("finite", finite);
    std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    return 0;
}

//==============================================================================
// GTK 2 in the process before anything else, with its symbols global, as in a GTK 2 host.
void loadGtk2()
{
    auto* gtk = dlopen ("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (gtk == nullptr)
        fail ("cannot load GTK 2: " + juce::String (dlerror()));

    using Init = void (*) (int*, char***);
    auto* init = reinterpret_cast<Init> (dlsym (gtk, "gtk_init"));
    if (init == nullptr)
        fail ("GTK 2 has no gtk_init");
    init (nullptr, nullptr);
}

// On a bare X server without a window manager some atoms the framework asks about do not exist;
// hosts ignore such errors, while GTK 2's handler would end the process.
int ignoreXError (void*, void*) { return 0; }

void ignoreXErrors()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<void* (*) (int (*) (void*, void*))> (dlsym (x11, "XSetErrorHandler")))
            set (ignoreXError);
}

juce::String toolkitLibrariesMapped()
{
    juce::StringArray found;
    std::ifstream maps ("/proc/self/maps");

    for (std::string line; std::getline (maps, line);)
    {
        const auto slash = line.find ('/');
        if (slash == std::string::npos)
            continue;
        const juce::String path (line.substr (slash));
        const auto name = juce::File (path).getFileName();
        if (name.startsWith ("libgtk-3") || name.startsWith ("libgdk-3") || name.containsIgnoreCase ("webkit")
            || name.startsWith ("libjavascriptcoregtk"))
            found.addIfNotAlreadyThere (name);
    }

    return found.isEmpty() ? juce::String ("clean") : found.joinIntoString (" ");
}

// The host's own window around the plug-in's, unmapped or mapped again through an X connection
// of its own, so that the framework in either process is never told.
void setMapped (juce::Component& window, bool mapped)
{
    auto* peer = window.getPeer();
    auto* display = XOpenDisplay (nullptr);
    if (peer == nullptr || display == nullptr)
        fail ("no window to hide or show");

    const auto id = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (mapped)
        XMapWindow (display, id);
    else
        XUnmapWindow (display, id);
    XSync (display, False);
    XCloseDisplay (display);
}

struct PluginWindow final : juce::DocumentWindow
{
    explicit PluginWindow (juce::AudioProcessorEditor* e)
        : juce::DocumentWindow ("plug-in", juce::Colours::black, juce::DocumentWindow::closeButton), editor (e)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (editor.get(), true);
        setVisible (true);
    }

    ~PluginWindow() override { clearContentComponent(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

int window (const juce::File& bundle)
{
    auto plugin = loadPlugin (bundle, vt::tools::TrackFeed::kRate, vt::tools::TrackFeed::kBlock);
    std::unique_ptr<PluginWindow> shown;
    vt::tools::Transport transport;
    std::unique_ptr<vt::tools::TrackFeed> feed;

    const auto answer = [] (const juce::String& text) { std::cout << text << std::endl; };
    answer ("loaded");

    std::string pending;
    bool input = false;
    juce::LinuxEventLoop::registerFdCallback (STDIN_FILENO, [&input] (int) { input = true; });

    for (;;)
    {
        // Asleep until the display, a timer or a command has something, as a host's loop is (the
        // framework's dispatch loop wakes every millisecond, which costs more than a still window).
        while (! input)
            juce::dispatchNextMessageOnSystemQueue (false);
        input = false;

        char chunk[256];
        const auto got = ::read (STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (STDIN_FILENO);
            return 0;
        }
        pending.append (chunk, (std::size_t) got);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            const juce::String command (pending.substr (0, end));
            pending.erase (0, end + 1);

            if (command == "open" && plugin != nullptr && shown == nullptr)
            {
                ignoreXErrors();
                auto* editor = plugin->createEditorIfNeeded();
                if (editor == nullptr)
                    fail ("the plug-in has no editor");
                shown = std::make_unique<PluginWindow> (editor);
                answer ("opened");
            }
            else if (command == "close")
            {
                shown.reset();
                answer ("closed");
            }
            else if ((command == "hide" || command == "show") && shown != nullptr)
            {
                setMapped (*shown, command == "show");
                answer (command == "show" ? "shown" : "hidden");
            }
            else if (command == "maps")
            {
                answer (toolkitLibrariesMapped());
            }
            else if ((command == "play" || command == "stop") && plugin != nullptr)
            {
                transport.playing = command == "play";
                if (feed == nullptr)
                {
                    plugin->setPlayHead (&transport);
                    plugin->prepareToPlay (vt::tools::TrackFeed::kRate, vt::tools::TrackFeed::kBlock);
                    feed = std::make_unique<vt::tools::TrackFeed> (std::vector<juce::AudioProcessor*> { plugin.get() }, transport);
                    feed->startThread();
                }
                answer (command == "play" ? "playing" : "stopped");
            }
            else if (command == "unload")
            {
                // As a host removes a plug-in whose window is open: the window goes with it.
                shown.reset();
                feed.reset();
                plugin.reset();
                answer ("unloaded");
            }
            else if (command == "quit")
            {
                shown.reset();
                feed.reset();
                plugin.reset();
                juce::LinuxEventLoop::unregisterFdCallback (STDIN_FILENO);
                return 0;
            }
            else
            {
                answer ("unknown");
            }
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && juce::String (argv[1]) == "window")
        for (int i = 2; i < argc; ++i)
            if (juce::String (argv[i]) == "--gtk2")
                loadGtk2();

    juce::ScopedJuceInitialiser_GUI juce;

    Args args;
    for (int i = 1; i < argc; ++i)
        args.items.add (juce::String::fromUTF8 (argv[i]));

    if (args.items.size() < 2)
    {
        std::cerr << "usage: vantrel-host info <bundle> | render <bundle> --in in.wav --out out.wav [options]"
                     " | make-demo <out.wav>" << std::endl;
        return 2;
    }

    const auto command = args.items[0];
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args.items[1]);

    if (command == "info")
        return info (bundle, args);
    if (command == "render")
        return render (bundle, args);
    if (command == "make-demo")
        return makeDemo (bundle, args);
    if (command == "levels")
        return levels (bundle, args);
    if (command == "switch")
        return switchRides (bundle, args);
    if (command == "editor")
        return editor (bundle, args);
    if (command == "instances")
        return instances (bundle, args);
    if (command == "window")
        return window (bundle);

    fail ("unknown command " + command);
}
