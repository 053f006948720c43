#pragma once

// Helpers for tests that run tools/vantrel-host against the built bundles.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace vt::hosttest
{
struct Bundle
{
    const char* path;
    const char* productName;
    bool midi;
    bool lv2;

    juce::String label() const;
};

/** The four built bundles: both products as VST3 and LV2. */
const std::vector<Bundle>& allBundles();
const Bundle& plainVst3();
const Bundle& midiVst3();

struct ToolResult
{
    int exitCode = -1;
    juce::String out, err;
    juce::var json;

    bool ok() const { return exitCode == 0 && json.isObject(); }
};

/** Runs the host tool with these arguments; extra environment variables are set for it alone
    (VANTREL_USER_DIR is an empty folder of the test's unless given).
    A run that takes longer than the timeout is killed and fails. */
ToolResult runTool (const juce::StringArray& args,
                    const std::map<juce::String, juce::String>& environment = {},
                    int timeoutSeconds = 300);

/** Runs another program the same way (its JSON output, if any, is parsed). */
ToolResult runProgram (const char* program, const juce::StringArray& args,
                       const std::map<juce::String, juce::String>& environment = {},
                       int timeoutSeconds = 300);

/** An empty folder for one test, under the build tree. */
juce::File freshFolder (const juce::String& name);

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr);

/** Uniform noise in -1..1, reproducible from the seed. */
juce::AudioBuffer<float> noise (int channels, int samples, int64_t seed, float gain = 1.0f);

/** n samples of digital silence (a new buffer's contents are undefined). */
juce::AudioBuffer<float> silence (int channels, int n);

/** Renders a WAV through a bundle with a fresh, empty user folder. */
ToolResult render (const Bundle& b, const juce::File& in, const juce::File& out, const juce::StringArray& extra = {});

/** A saved state of the bundle (as the host tool keeps it for a VST3) whose ride set is the
    given ride text: the plug-in's own state with its "rides" property replaced (and its
    "sections" page text, when one is given). */
juce::File stateWithRides (const Bundle& b, const juce::String& rides, const juce::String& sections = {});

/** The state a VST3 host keeps for a plug-in whose own state is these bytes (binary XML holding
    them in base64, as the host tool reads and writes it). */
juce::MemoryBlock asVst3HostState (const juce::MemoryBlock& componentState);

/** Gain in dB of out over in across [from, to) seconds at `rate`, as the ratio of their RMS. */
double gainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, double from, double to,
               double rate = 48000.0);
} // namespace vt::hosttest
