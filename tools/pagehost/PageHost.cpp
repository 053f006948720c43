// vantrel-pagehost: one processor with its page bridge and page server, without a window, so
// that a browser can load the page against the real native side.
//
//   vantrel-pagehost [--midi] [--events] [--silent | --stopped] [--peer]
//   vantrel-pagehost --tables
//
// Prints the page's address on the first line, then one JSON object per line for what a host
// would see of the processor: {"host":"begin"|"end","id":...} for change gestures and
// {"host":"value","id":...,"value":real} for parameter changes, once after two seconds
// {"host":"rings","trace":count,"scope":count}; with --events also
// {"page":name} for every page event handled. --silent feeds no audio; --stopped runs audio blocks of silence
// with the transport stopped, as a host does between takes. Runs until SIGINT or
// SIGTERM.
//
// --peer runs a second processor of the same build beside the first, on the same transport and
// a like track, with its Volume ride on and a page server of its own, so the two can give way to
// each other as instances in one host do. Its address is printed as {"host":"peer","url":...}
// and what a host sees of it as {"peer":"begin"|"end"|"value",...}.
// Standard input takes commands, one a line: "cc CHANNEL NUMBER VALUE" (channel 1-16, number and
// value 0-127) hands a MIDI controller message to the processor with its next audio block, as a
// host's MIDI input would; {"host":"midi","number":N,"value":V} follows once that block ran.
//
// --tables prints the native key tables and every parameter's default and choice count as one
// JSON object and exits, so the page's own copies of them can be checked against the processor.
// --update-hooks points the update service at the test site of the environment.
#include "core/KeyTables.h"
#include "core/Params.h"
#include "processor/PluginProcessor.h"
#include "editor/PageBridge.h"
#include "services/UserFolder.h"
#include "editor/PageJson.h"
#include "TrackFeed.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> stopRequested { false };

extern "C" void onStopSignal (int) { stopRequested = true; }

std::mutex printLock;

void printLine (const std::string& line)
{
    std::lock_guard<std::mutex> lock (printLock);
    std::fwrite (line.data(), 1, line.size(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

/** What a host sees of the processor's parameters. */
struct HostLog final : juce::AudioProcessorListener
{
    explicit HostLog (juce::AudioProcessor& p, const char* whose = "host") : processor (p), tag (whose) {}

    std::string idOf (int index) const
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
            return ranged->getParameterID().toStdString();
        return std::to_string (index);
    }

    void line (const char* kind, int index, const float* real = nullptr) const
    {
        std::string out = std::string ("{\"") + tag + "\":\"";
        out += kind;
        out += "\",\"id\":";
        vt::page::appendString (out, idOf (index));

        if (real != nullptr)
        {
            out += ",\"value\":";
            vt::page::appendNumber (out, *real);
        }

        printLine (out + "}");
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        const float real = ranged != nullptr ? ranged->convertFrom0to1 (newValue) : newValue;
        line ("value", index, &real);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { line ("begin", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { line ("end", index); }

    juce::AudioProcessor& processor;
    const char* tag; // "host" for the first processor, "peer" for the second
};

/** MIDI messages from standard input, waiting for the next audio block. */
struct MidiInbox
{
    void add (const juce::MidiMessage& m)
    {
        std::lock_guard<std::mutex> lock (mutex);
        pending.push_back (m);
    }

    std::vector<juce::MidiMessage> take()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (pending, {});
    }

    std::mutex mutex;
    std::vector<juce::MidiMessage> pending;
};

/** Reads the commands of standard input until it closes. */
void readCommands (MidiInbox& inbox)
{
    std::string line;

    while (std::getline (std::cin, line))
    {
        std::istringstream words (line);
        std::string command;
        int channel = 0, number = -1, value = -1;
        words >> command >> channel >> number >> value;

        if (command == "cc" && channel >= 1 && channel <= 16 && number >= 0 && number < 128 && value >= 0 && value < 128)
            inbox.add (juce::MidiMessage::controllerEvent (channel, number, value));
        else
            std::fprintf (stderr, "vantrel-pagehost: unknown command: %s\n", line.c_str());
    }
}

/** Ticks the bridge and ends the message loop when asked to stop. */
struct Ticker final : juce::Timer
{
    explicit Ticker (vt::PageBridge& b) : bridge (b) {}

    void timerCallback() override
    {
        if (stopRequested)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        bridge.tick();
        if (peer != nullptr)
            peer->tick();

        // As the plug-in window does: a still page is ticked less often. The ring count is
        // printed after two seconds either way.
        const int ms = juce::jmin (bridge.nextTickMs(), peer != nullptr ? peer->nextTickMs() : bridge.nextTickMs());
        if (getTimerInterval() != ms)
            startTimer (ms);

        // Once, after two seconds of audio: whether the engine fills its rings.
        if (! ringsPrinted && juce::Time::getMillisecondCounter() - started >= 2000)
        {
            ringsPrinted = true;
            printLine ("{\"host\":\"rings\",\"trace\":" + std::to_string (bridge.getProcessor().traceWritten())
                       + ",\"scope\":" + std::to_string (bridge.getProcessor().scopeWritten()) + "}");
        }
    }

    vt::PageBridge& bridge;
    vt::PageBridge* peer = nullptr;
    juce::uint32 started = juce::Time::getMillisecondCounter();
    bool ringsPrinted = false;
};
template <typename List>
juce::var textList (const List& list)
{
    juce::Array<juce::var> out;
    for (const auto& text : list)
        out.add (juce::String (text));
    return out;
}

/** The native key tables and the parameter layout as the page must mirror them. */
std::string nativeTables (VantrelProcessor& processor)
{
    auto* params = new juce::DynamicObject();
    juce::var paramsVar (params);

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("default", (double) ranged->convertFrom0to1 (ranged->getDefaultValue()));
        entry->setProperty ("min", (double) ranged->getNormalisableRange().start);
        entry->setProperty ("max", (double) ranged->getNormalisableRange().end);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            entry->setProperty ("choices", choice->choices.size());
        params->setProperty (ranged->getParameterID(), juce::var (entry));
    }

    auto* o = new juce::DynamicObject();
    juce::var tables (o);
    o->setProperty ("rideKeys", textList (vt::kRideKeys));
    o->setProperty ("oneKnob", textList (vt::kOneKnobKeys));
    o->setProperty ("ownControl", textList (vt::kOwnControlKeys));
    o->setProperty ("defaultOrder", textList (vt::kDefaultOrder));
    o->setProperty ("strip", textList (vt::kStripModules));
    o->setProperty ("mix", textList (vt::kMixModules));
    o->setProperty ("learnable", textList (vt::learnable()));
    o->setProperty ("bendRanges", [] { juce::Array<juce::var> a; for (int r : vt::kBendRanges) a.add (r); return a; }());
    o->setProperty ("params", paramsVar);
    return vt::page::toJson (tables);
}
} // namespace

int main (int argc, char** argv)
{
    bool midiBuild = false, logEvents = false, silent = false, stopped = false, updateHooks = false, tables = false, peer = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--midi")
            midiBuild = true;
        else if (arg == "--events")
            logEvents = true;
        else if (arg == "--silent")
            silent = true;
        else if (arg == "--stopped")
            stopped = true;
        else if (arg == "--update-hooks")
            updateHooks = true;
        else if (arg == "--tables")
            tables = true;
        else if (arg == "--peer")
            peer = true;
        else
        {
            std::fprintf (stderr, "usage: vantrel-pagehost [--midi] [--events] [--silent | --stopped] [--update-hooks] [--peer] | --tables\n");
            return 2;
        }
    }

    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    juce::ScopedJuceInitialiser_GUI juceInit;

    auto processor = std::make_unique<VantrelProcessor> (midiBuild ? vt::kMidiBuild : vt::kPlainBuild);

    if (tables)
    {
        printLine (nativeTables (*processor));
        return 0;
    }

    vt::tools::Transport transport;
    transport.playing = ! stopped;
    processor->setPlayHead (&transport);
    processor->setRateAndBufferSizeDetails (48000.0, 480);
    processor->prepareToPlay (48000.0, 480);

    HostLog log (*processor);
    processor->addListener (&log);

    auto bridge = std::make_unique<vt::PageBridge> (vt::makeProcessorLink (*processor),
                                                    vt::PageBridge::headlessWindow (*processor));

    if (logEvents)
        bridge->onEventHandled = [] (const juce::String& name, const juce::var&) {
            std::string out = "{\"page\":";
            vt::page::appendString (out, name);
            printLine (out + "}");
        };

    if (updateHooks)
    {
        // The update service talks to the test site of the environment; what it would hand to
        // the system (the browser, the package's folder) is printed instead, and downloads go to
        // the user folder.
        kestrova::enableTestHooks (true);
        auto& updater = bridge->getUpdates().updater;
        updater.downloadDir = vt::userFolder().getChildFile ("Kestrova Updates");
        updater.openPage = [] (const juce::String& url) {
            std::string out = "{\"host\":\"openPage\",\"url\":";
            vt::page::appendString (out, url);
            printLine (out + "}");
            return true;
        };
        updater.openInstaller = [] (const juce::File& file) {
            std::string out = "{\"host\":\"openInstaller\",\"file\":";
            vt::page::appendString (out, file.getFullPathName());
            printLine (out + "}");
            return true;
        };
    }

    if (! bridge->start())
    {
        std::fprintf (stderr, "vantrel-pagehost: the page server could not listen\n");
        return 1;
    }

    printLine (bridge->getPageUrl().toStdString());

    // The peer: a second instance of the build, on the same transport, with its Volume ride on.
    std::unique_ptr<VantrelProcessor> peerProcessor;
    std::unique_ptr<vt::PageBridge> peerBridge;
    std::unique_ptr<HostLog> peerLog;
    std::vector<juce::AudioProcessor*> playing { processor.get() };

    if (peer)
    {
        peerProcessor = std::make_unique<VantrelProcessor> (midiBuild ? vt::kMidiBuild : vt::kPlainBuild);
        peerProcessor->setPlayHead (&transport);
        peerProcessor->setRateAndBufferSizeDetails (48000.0, 480);
        peerProcessor->prepareToPlay (48000.0, 480);
        peerProcessor->setRides (vt::ridesFromKeys (juce::StringArray { "volume" }));
        peerLog = std::make_unique<HostLog> (*peerProcessor, "peer");
        peerProcessor->addListener (peerLog.get());
        peerBridge = std::make_unique<vt::PageBridge> (vt::makeProcessorLink (*peerProcessor),
                                                       vt::PageBridge::headlessWindow (*peerProcessor));
        if (! peerBridge->start())
        {
            std::fprintf (stderr, "vantrel-pagehost: the peer's page server could not listen\n");
            return 1;
        }
        std::string out = "{\"host\":\"peer\",\"url\":";
        vt::page::appendString (out, peerBridge->getPageUrl().toStdString());
        printLine (out + "}");
        playing.push_back (peerProcessor.get());
    }

    // The reader blocks in its read until standard input closes or the process ends, so the
    // inbox it fills lives as long as the process.
    auto& inbox = *new MidiInbox();
    std::thread (readCommands, std::ref (inbox)).detach();

    vt::tools::TrackFeed audio (playing, transport);
    audio.takeMidi = [&inbox] { return inbox.take(); };
    audio.handedMidi = [] (const std::vector<juce::MidiMessage>& messages) {
        for (const auto& m : messages)
            printLine ("{\"host\":\"midi\",\"number\":" + std::to_string (m.getControllerNumber())
                       + ",\"value\":" + std::to_string (m.getControllerValue()) + "}");
    };

    if (! silent)
        audio.startThread();

    Ticker ticker (*bridge);
    ticker.peer = peerBridge.get();
    ticker.startTimer (bridge->nextTickMs());
    juce::MessageManager::getInstance()->runDispatchLoop();

    audio.stopThread (2000);
    peerBridge.reset();
    if (peerProcessor != nullptr)
    {
        peerProcessor->removeListener (peerLog.get());
        peerProcessor->setPlayHead (nullptr);
        peerProcessor.reset();
    }
    bridge.reset();
    processor->removeListener (&log);
    processor->setPlayHead (nullptr);
    processor.reset();
    return 0;
}
