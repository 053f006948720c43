#pragma once

// What the benchmarks that run the whole processor share.

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <memory>

namespace vt::bench
{
/** A transport that says the host plays. */
struct PlayingHead : juce::AudioPlayHead
{
    PlayingHead() = default;

    /** Playing from the song's start at this tempo. */
    explicit PlayingHead (double bpm)
    {
        info.setBpm (bpm);
        info.setIsPlaying (true);
        info.setPpqPosition (0.0);
    }

    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

/** A processor on a user folder of its own that holds nothing. */
inline std::unique_ptr<VantrelProcessor> makeProcessor()
{
    static const auto userDir = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-user");
        dir.deleteRecursively();
        ::setenv ("VANTREL_USER_DIR", dir.getFullPathName().toRawUTF8(), 1);
        return dir;
    }();
    juce::ignoreUnused (userDir);
    return std::make_unique<VantrelProcessor> (vt::kPlainBuild);
}

/** A stereo WAV of noise at 0.3 peak, written once per name into the temporary folder, for the
    peers rendered by the host tool. */
inline juce::File noiseWav (const juce::String& name, double seconds, double rate)
{
    const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    juce::AudioBuffer<float> audio (2, (int) (seconds * rate));
    juce::Random random (9);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (f.createOutputStream().release(), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return f;
}

/** Runs the host tool (its arguments after the program) and gives the seconds the plug-in's
    process call took, or 0 when it gave none. */
inline double hostToolProcessSeconds (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    juce::StringArray args { VT_HOST_TOOL };
    args.addArray (arguments);
    if (! tool.start (args, juce::ChildProcess::wantStdOut))
        return 0.0;
    const auto json = juce::JSON::parse (tool.readAllProcessOutput());
    tool.waitForProcessToFinish (120000);
    return (double) json.getProperty ("processSeconds", 0.0);
}

inline void setParam (VantrelProcessor& p, const char* id, float realValue)
{
    if (auto* param = p.getParameterState().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
}
} // namespace vt::bench
