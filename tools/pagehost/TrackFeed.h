#pragma once

// A host's transport and audio thread for the tools that run the processor without a host (the
// page host, the window benchmarks): a track whose level wanders slowly, fed in real time.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace vt::tools
{
/** A host transport at 120 bpm in 4/4 that plays from the start (or stays stopped at the start). */
struct Transport final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples.load());
        info.setPpqPosition ((double) samples.load() / 48000.0 * 2.0);
        return info;
    }

    std::atomic<juce::int64> samples { 0 };
    bool playing = true;
};

/** Feeds the processors the track in blocks of 480 samples at 48 kHz, in real time; while the
    transport is stopped the track is silent, as between takes. Every processor hears the same
    track, as tracks of one song do; MIDI handed in goes to the first. */
class TrackFeed final : public juce::Thread
{
public:
    static constexpr int kBlock = 480;
    static constexpr double kRate = 48000.0;

    /** The thread's name (at most 15 characters, as the system keeps it). */
    static constexpr const char* kThreadName = "track feed";

    TrackFeed (std::vector<juce::AudioProcessor*> p, Transport& t)
        : juce::Thread (kThreadName), processors (std::move (p)), transport (t)
    {}
    ~TrackFeed() override { stopThread (2000); }

    /** Asked before each block for MIDI for the first processor; told what it was handed. */
    std::function<std::vector<juce::MidiMessage>()> takeMidi;
    std::function<void (const std::vector<juce::MidiMessage>&)> handedMidi;

    void run() override
    {
        auto& first = *processors.front();
        const int channels = juce::jmax (first.getTotalNumInputChannels(), first.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, kBlock), track (channels, kBlock);
        juce::MidiBuffer midi;
        double phase = 0.0, time = 0.0;
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            buffer.clear();

            for (int i = 0; i < kBlock && transport.playing; ++i, time += 1.0 / kRate)
            {
                const double level = 0.05 + 0.04 * std::sin (time * 0.9) + 0.03 * std::sin (time * 0.31);
                phase += juce::MathConstants<double>::twoPi * 220.0 / kRate;
                const float sample = (float) (level * std::sin (phase) * (std::fmod (time, 8.0) < 6.5 ? 1.0 : 0.02));

                for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
                    buffer.setSample (ch, i, sample);
            }

            const auto messages = takeMidi ? takeMidi() : std::vector<juce::MidiMessage>();
            track.makeCopyOf (buffer, true);

            for (size_t k = 0; k < processors.size(); ++k)
            {
                buffer.makeCopyOf (track, true);
                if (k == 0)
                    for (const auto& m : messages)
                        midi.addEvent (m, 0);
                processors[k]->processBlock (buffer, midi);
                midi.clear();
            }

            if (handedMidi && ! messages.empty())
                handedMidi (messages);

            if (transport.playing)
                transport.samples += kBlock;

            next += 1000.0 * kBlock / kRate;
            const auto ahead = next - juce::Time::getMillisecondCounterHiRes();

            if (ahead > 0)
                juce::Thread::wait ((int) ahead);
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }

private:
    std::vector<juce::AudioProcessor*> processors;
    Transport& transport;
};
} // namespace vt::tools
