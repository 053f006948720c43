// A fingerprint of everything the processor puts out: every output sample and the status object
// after every block, for a few ride sets (none, the volume ride, several modules, the modules
// going on and off) at several block sizes. An optimisation that must not change any result is
// checked by running this before and after it and comparing the lines:
//
//   build/bench/vantrel-fingerprint > before.txt   (then after the change)   diff before.txt after.txt
//
// With --dump DIR it also writes each run's output samples (32-bit floats, channels interleaved)
// to DIR/scenario-S-block-B-stereo.f32 (or -mono), so the outputs of two builds can be compared
// sample by sample where a line moved.

#include "BenchProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using vt::bench::makeProcessor;
using vt::bench::PlayingHead;
using vt::bench::setParam;

struct Fnv
{
    uint64_t h = 1469598103934665603ull;
    void add (const void* data, size_t n) noexcept
    {
        const auto* b = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
};

constexpr double kRate = 48000.0;

const char* const kSomeModules[] = { "filter", "chorus", "stutter", "wet", "slap", "drive", "trem", "pump",
                                     "phaser", "cassette", "reverse", "swinger", "timemachine", "longhouse" };

vt::RideMask someModules (bool withVolume)
{
    vt::RideMask m;
    if (withVolume)
        m = m | vt::RideMask::bit (vt::rideBit ("volume"));
    for (const char* key : kSomeModules)
        m = m | vt::RideMask::bit (vt::rideBit (key));
    return m;
}

/** 0: no ride; 1: the volume ride; 2: several modules and the volume ride; 3: those modules going
    on and off every 1.5 s while the volume ride stays on; 4: everything off again after 2 s of 2. */
void run (int scenario, int block, bool mono, const char* dumpDir)
{
    auto processor = makeProcessor();
    auto& p = *processor;
    PlayingHead head (124.0);
    p.setPlayHead (&head);
    if (mono)
    {
        juce::AudioProcessor::BusesLayout layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        p.setBusesLayout (layout);
    }

    for (const char* key : kSomeModules)
        setParam (p, key, 0.6f);
    setParam (p, "lowpass", 0.4f);
    if (scenario >= 1)
    {
        p.setRides (scenario == 1 ? vt::RideMask::bit (vt::rideBit ("volume")) : someModules (true));
        setParam (p, "auto", 1.0f);
    }
    p.setRateAndBufferSizeDetails (kRate, block);
    p.prepareToPlay (kRate, block);

    const int channels = mono ? 1 : 2;
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (std::max (2, p.getTotalNumInputChannels()), block);
    juce::MidiBuffer midi;
    Fnv audio, status;
    std::vector<float> dump;
    const int total = (int) (8.0 * kRate);
    double phase = 0.0;
    for (int done = 0; done < total; done += block)
    {
        const double t = done / kRate;
        if (scenario == 3)
            p.setRides (((int) (t / 1.5)) % 2 == 0 ? someModules (true) : vt::RideMask::bit (vt::rideBit ("volume")));
        if (scenario == 4 && t >= 2.0)
            p.setRides ({});

        // Noise with a beat of loud and quiet halves and a tone, so the detectors have something to find.
        buffer.clear();
        const float loud = ((int) (t * 4.0)) % 2 == 0 ? 0.5f : 0.05f;
        for (int i = 0; i < block; ++i)
        {
            phase += 2.0 * 3.14159265358979 * 220.0 / kRate;
            const float tone = 0.2f * (float) std::sin (phase);
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, loud * (2.0f * random.nextFloat() - 1.0f) + tone);
        }
        head.info.setPpqPosition (t * 124.0 / 60.0);
        head.info.setTimeInSamples ((int64_t) done);

        p.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            audio.add (buffer.getReadPointer (ch), sizeof (float) * (size_t) block);
        if (dumpDir != nullptr)
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    dump.push_back (buffer.getSample (ch, i));
        const auto json = juce::JSON::toString (p.getStatus(), true);
        status.add (json.toRawUTF8(), json.getNumBytesAsUTF8());
    }

    std::printf ("scenario %d block %4d %s  audio %016llx  status %016llx\n", scenario, block, mono ? "mono  " : "stereo",
                 (unsigned long long) audio.h, (unsigned long long) status.h);
    std::fflush (stdout);

    if (dumpDir != nullptr)
    {
        const std::string path = std::string (dumpDir) + "/scenario-" + std::to_string (scenario) + "-block-"
                               + std::to_string (block) + (mono ? "-mono" : "-stereo") + ".f32";
        if (auto* f = std::fopen (path.c_str(), "wb"))
        {
            std::fwrite (dump.data(), sizeof (float), dump.size(), f);
            std::fclose (f);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool quick = false;
    const char* dumpDir = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--dump") == 0 && i + 1 < argc)
            dumpDir = argv[++i];
    }
    for (int scenario = 0; scenario <= 4; ++scenario)
        for (const int block : { 16, 37, 64, 512 })
        {
            if (quick && block != 64)
                continue;
            run (scenario, block, false, dumpDir);
        }
    run (2, 64, true, dumpDir);
    return 0;
}
