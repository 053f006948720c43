/*
 * Runs the host tool as a child process and hands tests its exit code, captured output and parsed
 * JSON, along with helpers for the audio and state files around such runs. runTool and render both
 * end in runProgram, which sends the child's output to files and polls until it exits or runs out
 * of time. Working files live in folders from freshFolder, named after the running test; asking
 * for the same name again in one test deletes what was there. stateWithRides joins the pieces: it
 * renders silence to obtain a state, edits it and returns the new file.
 */
#include "HostToolRunner.h"
#include "support/Vst3State.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vt::hosttest
{
juce::String Bundle::label() const
{
    return juce::String (productName) + (lv2 ? " LV2" : " VST3");
}

// The list is built on the first call and kept, so references into it stay valid. Its order
// matters: plainVst3 and midiVst3 pick entries 0 and 1 by position.
const std::vector<Bundle>& allBundles()
{
    static const std::vector<Bundle> bundles {
        { VT_PLAIN_VST3, "Vantrel", false, false },
        { VT_MIDI_VST3, "Vantrel MIDI", true, false },
        { VT_PLAIN_LV2, "Vantrel", false, true },
        { VT_MIDI_LV2, "Vantrel MIDI", true, true },
    };
    return bundles;
}

const Bundle& plainVst3() { return allBundles()[0]; }
const Bundle& midiVst3() { return allBundles()[1]; }

ToolResult runTool (const juce::StringArray& args, const std::map<juce::String, juce::String>& environment,
                    int timeoutSeconds)
{
    return runProgram (VT_HOST_TOOL, args, environment, timeoutSeconds);
}

// The program must be given as a path, because execv does not search PATH. If fork fails, the
// result goes back with its initial values.
ToolResult runProgram (const char* program, const juce::StringArray& args,
                       const std::map<juce::String, juce::String>& environment, int timeoutSeconds)
{
    // Emptied on each call, which does no harm to earlier results because their text has already
    // been loaded into the ToolResult.
    const auto folder = freshFolder ("tool-output");
    const auto outFile = folder.getNonexistentChildFile ("stdout", ".txt");
    const auto errFile = folder.getNonexistentChildFile ("stderr", ".txt");

    std::vector<std::string> argv { program };
    for (const auto& a : args)
        argv.push_back (a.toStdString());

    // The tool never sees the machine's own user folder unless a test gives one.
    auto env = environment;
    if (env.find ("VANTREL_USER_DIR") == env.end())
        env["VANTREL_USER_DIR"] = freshFolder ("user-dir").getFullPathName();

    const pid_t pid = fork();
    if (pid == 0)
    {
        // Runs in the child only, so the test process keeps its own environment. The 1 lets these
        // values replace inherited ones.
        for (const auto& [key, value] : env)
            setenv (key.toRawUTF8(), value.toRawUTF8(), 1);

        const int out = open (outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Output goes to files rather than pipes, so a child that prints a lot cannot block on a
        // full pipe while the parent is only polling.
        dup2 (out, 1);
        dup2 (err, 2);

        // execv wants a null-terminated array of pointers; these point into the strings of argv,
        // which must stay alive until the call.
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back (a.data());
        raw.push_back (nullptr);
        execv (raw[0], raw.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers and static
        // destructors copied from the test process; 127 is the shell's code for a command not
        // found.
        _exit (127);
    }

    ToolResult result;
    if (pid < 0)
        return result;

    int status = 0;
    // A steady clock keeps the limit right even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    for (;;)
    {
        const pid_t done = waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (pid, SIGKILL);
            // The killed child still has to be waited for, or it would remain as a zombie. A
            // timed-out result carries only the message, not the captured output.
            waitpid (pid, &status, 0);
            result.err = "timed out";
            return result;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // Death by a signal is mapped as shells do it: SIGKILL, signal 9, gives 137.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = outFile.loadFileAsString();
    result.err += errFile.loadFileAsString();
    // Output that is not JSON gives a void value, on which getArray() returns null.
    result.json = juce::JSON::parse (result.out);
    return result;
}

juce::File freshFolder (const juce::String& name)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    juce::String testName = info != nullptr ? juce::String (info->test_suite_name()) + "." + info->name() : "none";
    // Parameterised names contain slashes, which would create extra folder levels:
    // "BusesAndLayouts/PlainVst3" becomes "BusesAndLayouts_PlainVst3".
    testName = testName.replaceCharacters ("/<>:", "____");

    auto folder = juce::File (VT_TEST_WORK_DIR).getChildFile (testName).getChildFile (name);
    folder.deleteRecursively();
    // Tests run side by side create their folders under one parent at once: the framework's
    // createDirectory fails where another process made a parent first, the standard one does not.
    std::error_code error;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);
    EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName() << ": " << error.message();
    return folder;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // createOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr) << file.getFullPathName();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it exists, so the pointer is released here to avoid a double
    // delete. Before this point a failure leaves the stream with the unique_ptr. The WAV header is
    // completed when the writer is destroyed.
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and true has it deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    return audio;
}

// The same seed and sizes give the same samples. Values spread evenly around zero: with a gain of
// 0.99, a draw of 0 gives -0.99 and a draw of 0.5 gives 0.
juce::AudioBuffer<float> noise (int channels, int samples, int64_t seed, float gain)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, gain * (2.0f * random.nextFloat() - 1.0f));
    return audio;
}

juce::AudioBuffer<float> silence (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    // A new AudioBuffer's samples are not initialised, so silence needs this call.
    b.clear();
    return b;
}

/** Renders through a bundle with a fresh, empty user folder. */
ToolResult render (const Bundle& b, const juce::File& in, const juce::File& out, const juce::StringArray& extra)
{
    juce::StringArray args { "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName() };
    args.addArray (extra);
    const auto user = freshFolder ("user");
    return runTool (args, { { "VANTREL_USER_DIR", user.getFullPathName() } });
}

/** A saved state of the bundle (as the host tool keeps it for a VST3) whose ride set is the
    given ride text: the plug-in's own state with its "rides" property replaced. */
juce::File stateWithRides (const Bundle& b, const juce::String& rides, const juce::String& sections)
{
    // The hash of the texts is part of the folder name, so a second state with other rides does
    // not delete the first one within the same test.
    const auto folder = freshFolder ("state-" + juce::String::toHexString ((rides + sections).hashCode64()));
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    const auto base = folder.getChildFile ("base.state"), result = folder.getChildFile ("rides.state");
    writeWav (in, silence (2, 64), 48000.0);
    const auto r = render (b, in, out, { "--state-out", base.getFullPathName() });
    EXPECT_TRUE (r.ok()) << r.err;

    juce::MemoryBlock hostState;
    base.loadFileAsData (hostState);
    // Only "rides" is always replaced; with empty sections the state keeps whatever it had there.
    const auto written = vt::test::editVst3PluginState (hostState, [&] (juce::XmlElement& state) {
        state.setAttribute ("rides", rides);
        if (sections.isNotEmpty())
            state.setAttribute ("sections", sections);
    });
    EXPECT_FALSE (written.isEmpty()) << "not a VST3 host state";
    result.replaceWithData (written.getData(), written.getSize());
    return result;
}

/** Gain in dB of out over in across [from, to) seconds, as the ratio of their RMS. */
double gainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, double from, double to,
               double rate)
{
    // Seconds become sample indexes, so 0.5 at 48000 gives 24000. The range must lie inside both
    // buffers.
    const int a = (int) (from * rate), z = (int) (to * rate);
    double pin = 0, pout = 0;
    for (int ch = 0; ch < std::min (in.getNumChannels(), out.getNumChannels()); ++ch)
        for (int i = a; i < z; ++i)
        {
            pin += (double) in.getSample (ch, i) * in.getSample (ch, i);
            pout += (double) out.getSample (ch, i) * out.getSample (ch, i);
        }
    // Both sums cover the same number of samples, so dividing by the count would cancel out.
    // Because these are powers the factor is 10: half the amplitude gives a ratio of 0.25, about
    // -6 dB. A silent output gives minus infinity.
    return 10.0 * std::log10 (pout / pin);
}

// Wraps a bare component state as Base64 text in an "IComponent" element, then stores that XML in
// JUCE's binary form.
juce::MemoryBlock asVst3HostState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (head, out);
    return out;
}
} // namespace vt::hosttest
