// The engine heard through a host: the built VST3 bundles rendered by the host tool, each run
// with a user folder of its own that holds nothing.

#include "HostToolRunner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vt::hosttest;

namespace
{
constexpr double kRate = 48000.0;

juce::String allRideKeys()
{
    // Every ride the page offers (the retired three are cleared by the plug-in anyway).
    return "volume,bend,filter,pan,width,trem,stutter,drive,pump,bright,fat,press,loud,wet,sexy,chorus,phaser,candy,sub,"
           "magic,twin,smack,sweep,reverse,sunshine,rain,smash,strip,limp,lokey,sputnik,stinger,cassette,phoner,vhs,"
           "granary,air,muffle,clip,tame,clean,grit,wobble,longhouse,warehouse,locust,spy,follow,mayhem,cute,diamonds,"
           "haas,slap,bongo,deess,declick,dehum,moon,taco,fifth,muscle,closer,comb,expander,autopan,ace,wonderland,"
           "parrot,smoke,wawayee,slider,phonebass,far,lift,escalator,night,lustrous,unimaginable,compu,acacia,wild,"
           "posse,spring,swinger,tapeecho,stereodelay,pandelay,pingpong,dub,polite,revecho,analog,rhythm,tapestop,"
           "chopper,riser,hardtune,third,talkbox,djkill,bloom,timemachine,insideout,hatduck,basslock,deharsh,"
           "backwards,predrop,deroom,sectionlift,steadylead,arcs,gapduck,depth,choruslift,roomgate,lowroom,openup,"
           "makeroom";
}

/** Stereo white noise whose level steps: segments of (seconds, peak amplitude). */
juce::AudioBuffer<float> steppedNoise (std::initializer_list<std::pair<double, float>> segments, int64_t seed)
{
    int total = 0;
    for (const auto& s : segments)
        total += (int) (s.first * kRate);

    auto audio = noise (2, total, seed);
    int pos = 0;
    for (const auto& s : segments)
    {
        const int n = (int) (s.first * kRate);
        audio.applyGain (pos, n, s.second);
        pos += n;
    }
    return audio;
}
} // namespace

//==============================================================================
TEST (EngineHost, SilenceInGivesExactSilenceOut)
{
    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("silence.wav");
    writeWav (in, silence (2, (int) (2.0 * kRate)), kRate);

    for (const auto* bundle : { &plainVst3(), &midiVst3() })
    {
        const auto everything = stateWithRides (*bundle, allRideKeys());
        const juce::StringArray settings[] {
            {},
            { "--state-in", everything.getFullPathName(), "--set", "Auto Ride=1", "--set", "Ride=1",
              "--set", "Gain Match=1", "--set", "Output Gain=1", "--set", "Lows Fader=1", "--set", "Output Mix=0.5",
              "--play", "--bpm", "140" },
        };

        for (const auto& extra : settings)
        {
            const auto out = folder.getChildFile ("out.wav");
            const auto r = render (*bundle, in, out, extra);
            ASSERT_TRUE (r.ok()) << r.err;
            const auto rendered = readWav (out);
            ASSERT_EQ (rendered.getNumSamples(), (int) (2.0 * kRate));
            for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
                for (int i = 0; i < rendered.getNumSamples(); ++i)
                    ASSERT_EQ (rendered.getSample (ch, i), 0.0f) << bundle->label() << " " << extra.joinIntoString (" ");
        }
    }
}

TEST (EngineHost, ReportedLatencyIsTheDelayOfAnImpulse)
{
    // The ride sets that delay the sound, as far as their stages delay it; a set of rides that
    // pass the sound unchanged must report none.
    const char* rideSets[] { "", "volume", "volume,pump,fat,filter,wet" };

    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("impulse.wav");
    auto impulse = silence (2, (int) kRate);
    impulse.setSample (0, 1000, 0.5f);
    impulse.setSample (1, 1000, -0.5f);
    writeWav (in, impulse, kRate);

    for (const char* rides : rideSets)
        for (int block : { 64, 512, 1601 })
        {
            SCOPED_TRACE (juce::String ("rides \"") + rides + "\" block " + juce::String (block));
            const auto state = stateWithRides (plainVst3(), rides);
            const auto out = folder.getChildFile ("out.wav");
            const auto r = render (plainVst3(), in, out, { "--state-in", state.getFullPathName(), "--block", juce::String (block), "--tail", "0.5" });
            ASSERT_TRUE (r.ok()) << r.err;

            const auto rendered = readWav (out);
            int peakAt = -1;
            float peak = 0.0f;
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                if (std::fabs (rendered.getSample (0, i)) > peak)
                {
                    peak = std::fabs (rendered.getSample (0, i));
                    peakAt = i;
                }
            EXPECT_EQ (peakAt - 1000, (int) r.json["latency"]);
            EXPECT_EQ ((int) r.json["latency"], (int) r.json["latencyAfter"]);
            EXPECT_FLOAT_EQ (rendered.getSample (1, peakAt), -0.5f);
        }
}

TEST (EngineHost, RiderSettlesAfterEachLevelStep)
{
    // Learn a level for five seconds, drop 10 dB, rise 20 dB: with the default range of 4 dB
    // the rider first leaves the steady track alone, then lifts the quiet part by the full 4 dB
    // and pulls the loud part down by 4 dB, holding there while it slowly learns the new level.
    const auto input = steppedNoise ({ { 5.0, 0.2f }, { 4.0, 0.2f * 0.31622777f }, { 4.0, 0.2f * 3.1622777f } }, 11);

    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("steps.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);

    for (const char* blocks : { "512", "random" })
    {
        SCOPED_TRACE (blocks);
        juce::StringArray extra { "--state-in", stateWithRides (plainVst3(), "volume").getFullPathName(),
                                  "--set", "Auto Ride=1" };
        if (juce::String (blocks) == "random")
            extra.addArray ({ "--block", "3000", "--random-blocks", "9" });

        const auto r = render (plainVst3(), in, out, extra);
        ASSERT_TRUE (r.ok()) << r.err;
        const auto rendered = readWav (out);
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

        EXPECT_NEAR (gainDb (input, rendered, 3.5, 5.0), 0.0, 0.1) << "a steady track";
        EXPECT_NEAR (gainDb (input, rendered, 7.5, 8.5), 4.0, 0.1) << "10 dB quieter";
        EXPECT_NEAR (gainDb (input, rendered, 11.5, 12.5), -4.0, 0.1) << "10 dB louder than at first";
    }
}

TEST (EngineHost, HandRideOfMinusSixIsExact)
{
    const auto input = noise (2, (int) kRate, 5, 0.5f);
    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("noise.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);

    const auto r = render (plainVst3(), in, out, { "--state-in", stateWithRides (plainVst3(), "volume").getFullPathName(),
                                                    "--set-text", "Ride=-6" });
    ASSERT_TRUE (r.ok()) << r.err;
    const auto rendered = readWav (out);

    // Settled after the first tenth of a second: every sample is -6 dB of its input.
    const double gain = std::pow (10.0, -6.0 / 20.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = (int) (0.1 * kRate); i < rendered.getNumSamples(); ++i)
            ASSERT_NEAR (rendered.getSample (ch, i), input.getSample (ch, i) * gain, 1.0e-6) << i;
    EXPECT_NEAR (gainDb (input, rendered, 0.1, 1.0), -6.0, 0.001);
}

TEST (EngineHost, FuzzNeverLetsANonNumberOrAnOverThrough)
{
    // Extreme input: full-scale noise with loud bursts, runs of infinities and non-numbers,
    // denormals, a stuck DC and silence.
    const int n = (int) (6.0 * kRate);
    auto input = noise (2, n, 3);
    juce::Random random (99);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const int region = (i / 4800) % 8;
            float& x = input.getWritePointer (ch)[i];
            switch (region)
            {
                case 1: x *= 1000.0f; break;
                case 2: x = random.nextInt (50) == 0 ? std::numeric_limits<float>::quiet_NaN() : x; break;
                case 3: x = random.nextInt (50) == 0 ? (random.nextBool() ? INFINITY : -INFINITY) : x; break;
                case 4: x = 1.0e-39f * (float) (i % 7); break;
                case 5: x = 0.999f; break;
                case 6: x = 0.0f; break;
                case 7: x = random.nextBool() ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(); break;
                default: break;
            }
        }

    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("extreme.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);

    const auto description = runTool ({ "info", plainVst3().path });
    ASSERT_TRUE (description.ok()) << description.err;
    const auto* parameters = description.json["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);
    ASSERT_GE (parameters->size(), 324);

    const auto everything = stateWithRides (plainVst3(), allRideKeys());
    const char* layouts[] { "stereo", "mono", "mono-stereo" };

    for (int seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        juce::Random values (seed);
        juce::StringArray args { "--random-blocks", juce::String (seed), "--block", seed % 2 ? "4096" : "300",
                                 "--layout", layouts[seed % 3], "--play", "--bpm", juce::String (values.nextInt (400)) };
        if (seed > 2)
            args.addArray ({ "--state-in", everything.getFullPathName() });

        // Every parameter of ours at a random value ("Bypass" and the MIDI slots come after them).
        for (int i = 0; i < 324; ++i)
            args.addArray ({ "--set", (*parameters)[i]["name"].toString() + "=" + juce::String (values.nextFloat(), 6) });

        const auto r = render (plainVst3(), in, out, args);
        ASSERT_TRUE (r.ok()) << r.err;
        const auto rendered = readWav (out);
        ASSERT_EQ (rendered.getNumSamples(), n);

        for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float x = rendered.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (x)) << "channel " << ch << " sample " << i;
                ASSERT_LE (std::fabs (x), 0.99882f) << "channel " << ch << " sample " << i;
            }
    }
}

//==============================================================================
// The song-following stages through the built plug-in.

namespace
{
/** Gain in dB of out over in (both delayed alike by `latency` samples) across [from, to) s. */
double delayedGainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency, double from, double to)
{
    const int a = (int) (from * kRate), z = (int) (to * kRate);
    double pin = 0, pout = 0;
    for (int i = a; i < z; ++i)
    {
        const float x = i - latency >= 0 ? in.getSample (0, i - latency) : 0.0f;
        pin += (double) x * x;
        pout += (double) out.getSample (0, i) * out.getSample (0, i);
    }
    return 10.0 * std::log10 (pout / pin);
}

/** Kick-like hits every half second from 0.25 s: a beater click of noise and a falling body. */
juce::AudioBuffer<float> kickHits (int n)
{
    juce::AudioBuffer<float> key (1, n);
    key.clear();
    juce::Random random (3);
    for (int start = (int) (0.25 * kRate); start < n; start += (int) (0.5 * kRate))
        for (int i = 0; i < (int) (0.15 * kRate) && start + i < n; ++i)
        {
            const double t = i / kRate;
            const double click = (random.nextFloat() * 2.0 - 1.0) * 0.6 * std::exp (-t / 0.03);
            const double body = 0.8 * std::sin (juce::MathConstants<double>::twoPi * 60.0 * t) * std::exp (-t / 0.08);
            key.setSample (0, start + i, (float) (click + body));
        }
    return key;
}
} // namespace

TEST (EngineHost, SectionLiftFollowsTheBarsOfAPlayingSong)
{
    // 120 bpm in 4/4, sections of 4 bars, amount 1: +4 dB over beats 0 to 4 of each section,
    // +2 dB at beat 6, nothing from beat 8 on.
    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("noise.wav"), out = folder.getChildFile ("out.wav");
    const auto input = noise (2, (int) (10.0 * kRate), 21, 0.2f);
    writeWav (in, input, kRate);
    const auto state = stateWithRides (plainVst3(), "sectionlift");
    const auto r = render (plainVst3(), in, out, { "--state-in", state.getFullPathName(), "--set", "Section Lift=1",
                                                   "--set", "Section Lift Bars=0", "--play", "--bpm", "120", "--sig", "4/4" });
    ASSERT_TRUE (r.ok()) << r.err;
    const auto rendered = readWav (out);

    struct Row
    {
        double fromBeat, toBeat, db;
    } rows[] { { 0.5, 3.9, 4.0 }, { 5.95, 6.05, 2.0 }, { 8.2, 15.8, 0.0 }, { 16.5, 19.9, 4.0 } };
    for (const auto& row : rows)
        EXPECT_NEAR (delayedGainDb (input, rendered, 0, row.fromBeat * 0.5, row.toBeat * 0.5), row.db, 0.1)
            << "beats " << row.fromBeat << " to " << row.toBeat;
}

TEST (EngineHost, KeyOnTheSideChainDucksHatDuckAndMakeRoom)
{
    // In the plain build the side chain is the key: under hat duck and make-room each kick-like
    // hit ducks the track, which is back at unity between hits. The MIDI build gives them no
    // key: with the song stopped they leave the track alone.
    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("noise.wav"), side = folder.getChildFile ("kick.wav");
    const int n = (int) (3.0 * kRate);
    const auto input = noise (2, n, 22, 0.2f);
    writeWav (in, input, kRate);
    writeWav (side, kickHits (n), kRate);

    struct Row
    {
        const char* ride;
        const char* amount;
        double deepestAtMost, deepestAtLeast;
    } rows[] { { "hatduck", "Hat Duck=1", -6.0, -9.5 }, { "makeroom", "Make Room=1", -1.5, -6.5 } };

    for (const auto& row : rows)
        for (const auto* bundle : { &plainVst3(), &midiVst3() })
        {
            SCOPED_TRACE (juce::String (row.ride) + " " + bundle->label());
            const auto state = stateWithRides (*bundle, row.ride);
            const auto out = folder.getChildFile ("out.wav");
            const auto r = render (*bundle, in, out, { "--state-in", state.getFullPathName(), "--set", row.amount,
                                                       "--sidechain", side.getFullPathName() });
            ASSERT_TRUE (r.ok()) << r.err;
            const auto rendered = readWav (out);
            const int latency = (int) r.json["latency"];

            for (const double hit : { 0.75, 1.25, 1.75, 2.25 })
            {
                double deepest = 0.0;
                for (double t = hit - 0.005; t < hit + 0.1; t += 0.005)
                    deepest = std::min (deepest, delayedGainDb (input, rendered, latency, t, t + 0.01));
                const double between = delayedGainDb (input, rendered, latency, hit + 0.42, hit + 0.49);
                if (bundle == &plainVst3())
                {
                    EXPECT_LT (deepest, row.deepestAtMost) << hit;
                    EXPECT_GT (deepest, row.deepestAtLeast) << hit;
                    EXPECT_NEAR (between, 0.0, 0.3) << hit;
                }
                else
                    EXPECT_NEAR (deepest, 0.0, 0.05) << hit;
            }
        }
}

TEST (EngineHost, OpenUpFollowsTheSectionMarksOfTheSong)
{
    // Open up widens and brightens a playing song's "open up" section, and stays closed in a
    // "far" one: the section marks travel with the song's state into the engine.
    const auto folder = freshFolder ("audio");
    const auto in = folder.getChildFile ("noise.wav"), out = folder.getChildFile ("out.wav");
    const auto input = noise (2, (int) (4.0 * kRate), 23, 0.2f);
    writeWav (in, input, kRate);

    for (const char* word : { "open up", "far" })
    {
        const auto state = stateWithRides (plainVst3(), "openup", juce::String ("[{\"b\":0,\"w\":\"") + word + "\"}]");
        const auto r = render (plainVst3(), in, out, { "--state-in", state.getFullPathName(), "--set", "Open Up=1", "--play", "--bpm", "120" });
        ASSERT_TRUE (r.ok()) << r.err;
        const auto rendered = readWav (out);
        const double change = gainDb (input, rendered, 2.0, 4.0);
        if (juce::String (word) == "far")
            EXPECT_NEAR (change, 0.0, 0.01) << word;
        else
            EXPECT_GT (change, 1.0) << word;
    }
}

TEST (EngineHost, SteadyLeadHoldsThePresenceBandNearItsOwnAverage)
{
    // Noise with a 3 kHz lead in it that steps up by 12 dB at 15 s: steady lead leaves the steady
    // part alone and pulls the jump most of the way back towards the lead's own average.
    const double seconds = 20.0, step = 15.0;
    auto input = noise (2, (int) (seconds * kRate), 31, 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.addSample (ch, i, (i < (int) (step * kRate) ? 0.05f : 0.2f)
                                        * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * i / kRate));
    const auto folder = freshFolder ("steadylead");
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);
    const auto r = render (plainVst3(), in, out, { "--state-in", stateWithRides (plainVst3(), "steadylead").getFullPathName(),
                                                   "--set", "Steady Lead=1", "--play", "--bpm", "120" });
    ASSERT_TRUE (r.ok()) << r.err;
    const auto rendered = readWav (out);

    // The lead's level in a window, from its correlation with the 3 kHz tone.
    const auto lead = [] (const juce::AudioBuffer<float>& b, double from, double to) {
        double re = 0.0, im = 0.0;
        const int a = (int) (from * kRate), z = (int) (to * kRate);
        for (int i = a; i < z; ++i)
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * 3000.0 * i / kRate;
            re += b.getSample (0, i) * std::cos (w);
            im += b.getSample (0, i) * std::sin (w);
        }
        return 20.0 * std::log10 (std::sqrt (re * re + im * im) + 1e-30);
    };
    const double steady = lead (rendered, 11.0, 14.5) - lead (input, 11.0, 14.5);
    const double jumped = lead (rendered, 16.0, 18.0) - lead (input, 16.0, 18.0);
    EXPECT_NEAR (steady, 0.0, 0.5) << "a steady lead within its window is left alone";
    EXPECT_LT (jumped, -5.0) << "a lead 12 dB over its average is pulled back";
    EXPECT_GT (jumped, -8.5) << "by at most 8 dB";
}
