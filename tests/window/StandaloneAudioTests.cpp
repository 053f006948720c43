// The Standalone's audio device: JACK when a JACK server runs, and one line that says why there is
// no device when none opens; and the real Standalone playing through a JACK server (a dummy one,
// started here, with a tone sent through the Standalone by a JACK client of the test's own).
#include "standalone/StandaloneAudio.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

namespace
{
/** A JACK server of the test's own on the dummy back end, the one every JACK client of this
    process (and of the programs it starts) talks to while it lives. */
class DummyJackServer
{
public:
    DummyJackServer() : name ("vt-test-" + std::to_string (::getpid())), server ("JACK_DEFAULT_SERVER", name.c_str())
    {
        std::string jackd = "jackd", n = "-n", d = "-d", dummy = "dummy", r = "-r", rate = "48000", p = "-p",
                    period = "256";
        char* argv[] = { jackd.data(), n.data(),    name.data(), d.data(),      dummy.data(),
                         r.data(),     rate.data(), p.data(),    period.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp (&pid, "jackd", &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);

        // Up once a client can connect (without starting a server itself).
        for (int i = 0; i < 100 && pid > 0 && ! running(); ++i)
            std::this_thread::sleep_for (100ms);
    }

    ~DummyJackServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    static bool running()
    {
        jack_status_t status {};
        auto* client = jack_client_open ("vt-probe", JackNoStartServer, &status);
        if (client != nullptr)
            jack_client_close (client);
        return client != nullptr;
    }

    std::string name;
    vt::test::ScopedEnv server;
    pid_t pid = -1;
};

bool haveJackd()
{
    return std::system ("command -v jackd > /dev/null 2>&1") == 0;
}

// Device types of the test's own, so that what the machine has makes no difference.
struct FakeDevice final : juce::AudioIODevice
{
    FakeDevice (const juce::String& deviceName, juce::String failureIn)
        : juce::AudioIODevice (deviceName, "Fake"), failure (std::move (failureIn))
    {}

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = failure.isEmpty();
        return failure;
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return failure; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    juce::String failure;
    bool opened = false;
};

struct FakeType final : juce::AudioIODeviceType
{
    FakeType (juce::StringArray namesIn, juce::String failureIn)
        : juce::AudioIODeviceType ("Fake"), names (std::move (namesIn)), failure (std::move (failureIn))
    {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return names; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override
    {
        return d != nullptr ? names.indexOf (d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return names.contains (output) ? new FakeDevice (output, failure) : nullptr;
    }

    juce::StringArray names;
    juce::String failure;
};

/** A device manager with these device types only (the framework adds its own only to a manager
    that has none). */
std::unique_ptr<juce::AudioDeviceManager> managerWith (std::vector<std::unique_ptr<juce::AudioIODeviceType>> types)
{
    auto manager = std::make_unique<juce::AudioDeviceManager>();
    for (auto& t : types)
        manager->addAudioDeviceType (std::move (t));
    return manager;
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> typesOf (std::unique_ptr<juce::AudioIODeviceType> a,
                                                               std::unique_ptr<juce::AudioIODeviceType> b = {})
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.push_back (std::move (a));
    if (b != nullptr)
        types.push_back (std::move (b));
    return types;
}

std::unique_ptr<juce::AudioIODeviceType> jackType()
{
    return std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
}
} // namespace

// Without a JACK server: no JACK set-up; a device that opens says nothing, one that will not
// says why, and none at all says there is none.
TEST (StandaloneAudio, SaysInOneLineWhyNoDeviceOpens)
{
    vt::test::ScopedEnv noServer ("JACK_DEFAULT_SERVER", "vt-no-such-server");
    EXPECT_EQ (vt::StandaloneAudio::jackSetup(), nullptr);

    struct Case
    {
        const char* name;
        juce::StringArray devices;
        const char* failure;
        const char* line;
    };
    const Case cases[] {
        { "a card that opens", { "card" }, "", "" },
        { "a busy card",
          { "card" },
          "Device or resource busy",
          "No audio device: Fake could not open \"card\" (Device or resource busy)." },
        { "no card", {}, "", "No audio device: there is no sound card, and no JACK server runs." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto devices = managerWith (typesOf (jackType(), std::make_unique<FakeType> (c.devices, c.failure)));
        const auto line = vt::StandaloneAudio::openOrExplain (*devices);
        EXPECT_EQ (line, c.line);
        EXPECT_EQ (devices->getCurrentAudioDevice() != nullptr, line.isEmpty());
    }
}

// With a JACK server running, JACK is chosen, before a sound card too.
TEST (StandaloneAudio, ChoosesJackWhileAServerRuns)
{
    if (! haveJackd())
        GTEST_SKIP() << "jackd is not installed";

    DummyJackServer server;
    ASSERT_TRUE (DummyJackServer::running()) << "the dummy JACK server did not start";

    const auto setup = vt::StandaloneAudio::jackSetup();
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "system");

    auto devices = managerWith (typesOf (std::make_unique<FakeType> (juce::StringArray { "card" }, ""), jackType()));
    EXPECT_EQ (vt::StandaloneAudio::openOrExplain (*devices), "");
    ASSERT_NE (devices->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (devices->getCurrentAudioDeviceType(), "JACK");
    devices->closeAudioDevice();
}

namespace
{
/** A JACK client of the test's own: a tone out of two ports, into the Standalone, and the level
    of what comes back into two others. */
struct ToneThrough
{
    static constexpr double kHz = 441.0, kGain = 0.25;

    explicit ToneThrough (const char* name)
    {
        jack_status_t status {};
        client = jack_client_open (name, JackNoStartServer, &status);
        if (client == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
        {
            out[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
            in[c] = jack_port_register (client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        }
        jack_set_process_callback (client, process, this);
        rate = jack_get_sample_rate (client);
        jack_activate (client);
    }

    ~ToneThrough()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<ToneThrough*> (arg);
        for (int c = 0; c < 2; ++c)
        {
            auto* o = static_cast<float*> (jack_port_get_buffer (self.out[c], n));
            const auto* i = static_cast<const float*> (jack_port_get_buffer (self.in[c], n));
            for (jack_nframes_t k = 0; k < n; ++k)
            {
                o[k] = (float) (kGain
                                * std::sin (2.0 * juce::MathConstants<double>::pi * kHz * (double) (self.frames + k)
                                            / self.rate));
                if (self.measuring.load (std::memory_order_relaxed))
                {
                    self.sentSquares[c] += (double) o[k] * o[k];
                    self.heardSquares[c] += (double) i[k] * i[k];
                }
            }
        }
        self.frames += n;
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* out[2] {};
    jack_port_t* in[2] {};
    double rate = 48000.0;
    int64_t frames = 0;
    std::atomic<bool> measuring { false };
    double sentSquares[2] {}, heardSquares[2] {};
};

bool portExists (jack_client_t* client, const char* name)
{
    return jack_port_by_name (client, name) != nullptr;
}
} // namespace

// The real Standalone, started for the first time while a JACK server runs: it becomes a JACK
// client of its product's name, connected to the server's system ports, and a tone sent
// through it comes back at the level it went in (no ride is on), on both channels.
TEST (StandaloneAudio, TheStandalonePlaysThroughAJackServer)
{
    if (! haveJackd())
        GTEST_SKIP() << "jackd is not installed";

    DummyJackServer server;
    ASSERT_TRUE (DummyJackServer::running()) << "the dummy JACK server did not start";

    // A home of its own, where the Standalone does not mute its input (the framework does by
    // default, against feedback from a microphone).
    const auto home = juce::File::createTempFile ("vt-standalone-jack");
    home.getChildFile (".config").createDirectory();
    home.getChildFile (".config/Vantrel.settings")
        .replaceWithText (
            R"(<?xml version="1.0" encoding="UTF-8"?><PROPERTIES><VALUE name="shouldMuteInput" val="0"/></PROPERTIES>)");

    std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                   "VANTREL_USER_DIR=" + home.getChildFile ("user").getFullPathName().toStdString() };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0 && std::strncmp (*e, "VANTREL_USER_DIR=", 17) != 0)
            env.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string app = VT_PLAIN_STANDALONE;
    char* argv[] = { app.data(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ (posix_spawn (&pid, app.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    ToneThrough tone ("vt-tone");
    ASSERT_NE (tone.client, nullptr);

    bool up = false;
    for (int i = 0; i < 300 && ! up; ++i)
    {
        std::this_thread::sleep_for (100ms);
        up = portExists (tone.client, "Vantrel:out_2") && portExists (tone.client, "Vantrel:in_2");
    }
    ASSERT_TRUE (up) << "no JACK client \"Vantrel\"";

    // Connected to the server's own ports on its own, a moment after its ports appear.
    const char** playback = nullptr;
    for (int i = 0; i < 100 && playback == nullptr; ++i)
    {
        playback = jack_port_get_connections (jack_port_by_name (tone.client, "Vantrel:out_1"));
        if (playback == nullptr)
            std::this_thread::sleep_for (50ms);
    }
    ASSERT_NE (playback, nullptr);
    EXPECT_STREQ (playback[0], "system:playback_1");
    jack_free (playback);

    for (int c = 1; c <= 2; ++c)
    {
        const auto n = std::to_string (c);
        EXPECT_EQ (jack_connect (tone.client, ("vt-tone:out_" + n).c_str(), ("Vantrel:in_" + n).c_str()), 0);
        EXPECT_EQ (jack_connect (tone.client, ("Vantrel:out_" + n).c_str(), ("vt-tone:in_" + n).c_str()), 0);
    }

    std::this_thread::sleep_for (500ms);
    tone.measuring = true;
    std::this_thread::sleep_for (1s);
    tone.measuring = false;

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE ("channel " + std::to_string (c + 1));
        ASSERT_GT (tone.sentSquares[c], 0.0);
        EXPECT_GT (tone.heardSquares[c], 0.0) << "silence came back";
        EXPECT_NEAR (10.0 * std::log10 (tone.heardSquares[c] / tone.sentSquares[c]), 0.0, 0.1);
    }

    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
    home.deleteRecursively();
}
