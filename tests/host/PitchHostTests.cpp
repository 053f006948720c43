// The pitch rides as a host plays them: sines through the built plug-in (VST3, loaded by the host
// tool), measured in the rendered file.
#include "HostToolRunner.h"
#include "support/DelayProbe.h"
#include "support/PitchProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vt::hosttest;

namespace
{
struct Rendered
{
    ToolResult run;
    std::vector<float> left, right;
    int latency = 0;
};

/** Renders a mono signal (on both channels) through the plain VST3, starting with `rides`, with
    the given parameter settings (host values 0..1). */
Rendered render (const char* rides, const std::vector<float>& x, double rate, const juce::StringArray& sets,
                 const char* block = "512")
{
    const auto folder = freshFolder ("pitch");
    const auto userDir = folder.getChildFile ("user");
    EXPECT_TRUE (userDir.createDirectory());
    EXPECT_TRUE (userDir.getChildFile ("default-rides.txt").replaceWithText (rides, false, false, "\r\n"));

    juce::AudioBuffer<float> audio (2, (int) x.size());
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, x.data(), (int) x.size());
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, audio, rate);

    juce::StringArray args { "render", plainVst3().path,      "--in",    in.getFullPathName(),
                             "--out",  out.getFullPathName(), "--block", block };
    for (const auto& s : sets)
        args.addArray ({ "--set", s });

    Rendered r;
    r.run = runTool (args, { { "VANTREL_USER_DIR", userDir.getFullPathName() } });
    if (! r.run.ok())
        return r;
    r.latency = (int) r.run.json["latency"];
    const auto y = readWav (out);
    r.left.assign (y.getReadPointer (0), y.getReadPointer (0) + y.getNumSamples());
    r.right.assign (y.getReadPointer (1), y.getReadPointer (1) + y.getNumSamples());
    return r;
}

/** A sine of `hz` at 0.4 for `seconds`, rendered so. */
Rendered renderSine (const char* rides, double hz, double rate, double seconds, const juce::StringArray& sets,
                     const char* block = "512")
{
    return render (rides, vt::test::sine (hz, rate, seconds, 0.4), rate, sets, block);
}

// Host values of the choices and switches.
// Parameters go by their names, as a host shows them.
juce::String bendRangeIndex (int index)
{
    return "Bend Range=" + juce::String (index / 5.0);
}
juce::String songKey (int key)
{
    return "Song Key=" + juce::String (key / 23.0);
}
} // namespace

// +7 semitones: the wheel full up with a range of 7 semitones; 220 Hz comes out at 329.6 Hz.
TEST (PitchHost, BendBySevenSemitones)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto r = renderSine ("bend", 220.0, rate, 2.0, { "Pitch Bend=1", bendRangeIndex (4) });
        ASSERT_TRUE (r.run.ok()) << r.run.err;
        const double f = vt::test::zeroCrossingFrequency (r.left, (long) (0.5 * rate) + r.latency, (long) r.left.size(),
                                                          rate);
        EXPECT_NEAR (f, 329.63, 329.63 * 0.005);
        EXPECT_NEAR (
            vt::test::zeroCrossingFrequency (r.right, (long) (0.5 * rate) + r.latency, (long) r.right.size(), rate), f,
            0.01);
    }
}

// A sustained sine 30 cents above a note of the song's key comes out on that note within 5
// cents; the same sine in a key without that note goes to the key's nearest note instead. The key
// finder is off here ("keyAuto" 0), so the song key is the key in use.
TEST (PitchHost, HardTunePullsADetunedSineOntoTheSongKey)
{
    const struct
    {
        double note;
        int key;
        double want;
    } cases[] = {
        { 57.0, 0, 57.0 }, // A in C major
        { 66.0, 7, 66.0 }, // F# in G major
        { 66.0, 0, 67.0 }, // F# + 30 cents in C major: G is nearer than F
    };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.note) + " in key " + juce::String (c.key) + " at " + juce::String (rate));
            const double hz = 440.0 * std::pow (2.0, (c.note + 0.3 - 69.0) / 12.0);
            const auto r = renderSine ("hardtune", hz, rate, 2.5, { "Hard Tune=1", "Song Key Auto=0", songKey (c.key) });
            ASSERT_TRUE (r.run.ok()) << r.run.err;
            const double f = vt::test::zeroCrossingFrequency (r.left, (long) (1.0 * rate) + r.latency,
                                                              (long) r.left.size(), rate);
            EXPECT_NEAR (vt::test::cents (f, 440.0 * std::pow (2.0, (c.want - 69.0) / 12.0)), 0.0, 5.0);
        }
}

// "third" adds the diatonic third of the key over the voice: an A in C major gets a C, in A
// major a C#; fifth adds a voice 7 semitones up.
TEST (PitchHost, ThirdAndFifthAddTheirVoices)
{
    const double rate = 48000.0;
    const struct
    {
        const char* ride;
        juce::StringArray sets;
        double added, other;
    } cases[] = {
        { "third", { "Harmony 3rd=1", "Song Key Auto=0", songKey (0) }, 261.63, 277.18 },
        { "third", { "Harmony 3rd=1", "Song Key Auto=0", songKey (9) }, 277.18, 261.63 },
        { "fifth", { "5th=1" }, 329.63, 311.13 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ride) + " " + c.sets.joinIntoString (" "));
        const auto r = renderSine (c.ride, 220.0, rate, 2.0, c.sets);
        ASSERT_TRUE (r.run.ok()) << r.run.err;
        const long from = (long) (1.0 * rate) + r.latency, to = (long) r.left.size();
        EXPECT_NEAR (vt::test::toneLevel (r.left, from, to, 220.0, rate), 0.4, 0.03);
        const double added = vt::test::toneLevel (r.left, from, to, c.added, rate);
        EXPECT_GT (added, 0.15);
        EXPECT_GT (added, 5.0 * vt::test::toneLevel (r.left, from, to, c.other, rate));
    }
}

// Every pitch ride, shifting, comes out exactly as late as the latency the plug-in reports, at
// 44.1, 48, 96 and 192 kHz and with a large host buffer: noise bursts go in, and the envelope of what the ride makes of them
// (for the rides that add a voice, the output less the aligned track) matches the input's at that
// delay within half a millisecond; twin's doubles come later by their own delays, as a double of
// a take does ("Triple": 17 and 24 ms).
TEST (PitchHost, EveryPitchRideShiftsAsLateAsReported)
{
    const struct
    {
        const char* ride;
        juce::StringArray sets;
        bool adds;         // a voice beside the aligned track
        double late = 0.0; // its own delay on top, in seconds
    } cases[] = {
        { "bend", { "Pitch Bend=1", bendRangeIndex (1) }, false },
        { "cute", { "Cute=1" }, false },
        { "hardtune", { "Hard Tune=1", "Song Key Auto=0", songKey (0) }, false },
        { "fifth", { "5th=1" }, true },
        { "third", { "Harmony 3rd=1", "Song Key Auto=0", songKey (0) }, true },
        { "twin", { "Twin=1", "Twin Voices=1" }, true, 0.0205 },
    };
    // A host buffer beyond what the stretchers' lead covers lengthens the latency by its excess.
    const struct
    {
        double rate;
        const char* block;
    } setups[] = { { 44100.0, "480" }, { 48000.0, "480" }, { 96000.0, "480" }, { 192000.0, "480" }, { 48000.0, "4096" } };
    for (const auto& setup : setups)
        for (const auto& c : cases)
        {
            const double rate = setup.rate;
            SCOPED_TRACE (juce::String (c.ride) + " at " + juce::String (rate) + ", blocks of " + setup.block);
            const auto x = vt::test::burstNoise ((int) rate, 3.0, 7);
            const auto r = render (c.ride, x, rate, c.sets, setup.block);
            ASSERT_TRUE (r.run.ok()) << r.run.err;
            const int latency = r.latency;
            auto y = r.left;
            if (c.adds)
                for (size_t i = (size_t) latency; i < y.size(); ++i)
                    y[i] -= x[i - (size_t) latency];
            const double delay = vt::test::envelopeDelay (x, y, (int) rate, latency, (long) (rate / 25), (long) rate,
                                                          (long) x.size() - latency - (long) (0.2 * rate));
            EXPECT_NEAR (delay, latency + c.late * rate, (c.late > 0.0 ? 0.004 : 0.0005) * rate);
        }
}
