// The engine's one-knob stages and its time and rhythm stages heard through the built plug-in,
// with a transport playing at 120 bpm: every one of them on in the ride set, one amount at a
// time turned up. At 48 kHz a beat is 24,000 samples.

#include "../engine/StageMeasures.h"
#include "HostToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace vt::hosttest;

namespace
{
constexpr double kRate = 48000.0;
constexpr long kBeat = 24000, kMs = 48;

const char* const kOneKnob[] = { "taco",  "stinger",  "expander",     "ace",   "wawayee", "phonebass", "far",    "lift",
                                 "night", "lustrous", "unimaginable", "compu", "acacia",  "posse",     "deharsh" };
const char* const kTimed[] = { "autopan", "slider",      "escalator", "wild",      "swinger",
                               "riser",   "timemachine", "insideout", "backwards", "bloom" };

/** A saved state with every stage of this file in the ride set (made once). */
const juce::File& allStagesState()
{
    static const juce::File state = [] {
        juce::StringArray keys;
        for (const auto* k : kOneKnob)
            keys.add (k);
        for (const auto* k : kTimed)
            keys.add (k);
        return stateWithRides (plainVst3(), keys.joinIntoString (","));
    }();
    return state;
}

juce::AudioBuffer<float> toBuffer (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> b (2, (int) left.size());
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        b.setSample (0, i, left[(size_t) i]);
        b.setSample (1, i, right[(size_t) i]);
    }
    return b;
}

std::vector<float> channel (const juce::AudioBuffer<float>& b, int c)
{
    return { b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples() };
}

/** Renders with the transport playing from 0 at 120 bpm and the given parameter settings. */
juce::AudioBuffer<float> playThrough (const juce::AudioBuffer<float>& input, const juce::StringArray& settings)
{
    const auto folder = freshFolder ("stages");
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    writeWav (in, input, kRate);
    juce::StringArray args { "--play", "--bpm", "120", "--sig", "4/4", "--state-in", allStagesState().getFullPathName() };
    for (const auto& s : settings)
        args.addArray ({ "--set", s });
    const auto r = render (plainVst3(), in, out, args);
    EXPECT_TRUE (r.ok()) << r.err;
    return readWav (out);
}

/** "Name=1": the stage's amount (the host sees its parameter by name) all the way up. */
juce::String full (const char* key)
{
    static const std::map<juce::String, juce::String> names {
        { "taco", "Taco" },
        { "stinger", "Stinger" },
        { "expander", "Expander" },
        { "ace", "Ace of Spades" },
        { "wawayee", "Wawayee" },
        { "phonebass", "Phone Bass" },
        { "far", "Far" },
        { "lift", "Lift" },
        { "night", "Night" },
        { "lustrous", "Lustrous" },
        { "unimaginable", "Unimaginable" },
        { "compu", "Compulanguage" },
        { "acacia", "22 Acacia" },
        { "posse", "Posse" },
        { "deharsh", "De-harsh" },
        { "autopan", "Autopan" },
        { "slider", "Slider" },
        { "escalator", "Escalator" },
        { "wild", "Running Wild" },
        { "swinger", "Swinger" },
        { "riser", "Riser" },
        { "timemachine", "Time Machine" },
        { "insideout", "Inside Out" },
        { "backwards", "Backwards" },
        { "bloom", "3D Vocal" },
    };
    return names.at (key) + "=1";
}

std::vector<long> clickOffsets (long period, std::initializer_list<long> offsets, long length)
{
    std::vector<long> at;
    for (long start = 0; start < length; start += period)
        for (const long o : offsets)
            at.push_back (start + o);
    return at;
}
} // namespace

TEST (StagesHost, AllAtAmountZeroLeaveTheTrackBitForBit)
{
    const auto p = vt_test::pink ((size_t) (2 * kBeat), 21, 0.2);
    const auto q = vt_test::pink ((size_t) (2 * kBeat), 22, 0.2);
    const auto input = toBuffer (p, q);
    const auto out = playThrough (input, {});
    ASSERT_EQ (out.getNumSamples(), input.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << c << " " << i;
}

TEST (StagesHost, OneKnobStagesChangePinkNoiseWhereTheyClaim)
{
    struct Claim
    {
        const char* key;
        double lo, hi;      // band, Hz (0: open)
        double least, most; // change there, dB
    };
    const Claim claims[] = {
        { "taco", 250.0, 450.0, 2.5, 6.0 },         { "stinger", 2800.0, 4400.0, 4.5, 9.0 },
        { "phonebass", 150.0, 500.0, 1.5, 9.0 },    { "far", 6000.0, 0.0, -14.0, -6.0 },
        { "lift", 10000.0, 16000.0, 3.5, 6.0 },     { "night", 0.0, 60.0, -9.0, -4.0 },
        { "lustrous", 10000.0, 16000.0, 2.5, 8.0 }, { "acacia", 9000.0, 0.0, -30.0, -8.0 },
        { "deharsh", 2800.0, 4400.0, -10.0, -3.0 }, { "ace", 0.0, 150.0, -30.0, -3.0 },
        { "wawayee", 0.0, 150.0, -30.0, -6.0 },     { "compu", 5000.0, 0.0, -40.0, -6.0 },
    };
    const auto p = vt_test::pink ((size_t) (3 * kBeat), 23, 0.1);
    const auto input = toBuffer (p, p);
    const auto from = (size_t) kRate;
    for (const auto& c : claims)
    {
        SCOPED_TRACE (c.key);
        const auto out = channel (playThrough (input, { full (c.key) }), 0);
        const double change = vt_test::bandDb (out, kRate, c.lo, c.hi, from)
            - vt_test::bandDb (p, kRate, c.lo, c.hi, from);
        EXPECT_GE (change, c.least);
        EXPECT_LE (change, c.most);
    }

    // The stereo ones loosen a centred track's sides; the expander sinks a quiet part after a
    // loud one.
    for (const auto& [key, most] : { std::pair { "unimaginable", 0.7 }, std::pair { "posse", 0.9 } })
    {
        SCOPED_TRACE (key);
        const auto out = playThrough (input, { full (key) });
        EXPECT_LT (vt_test::correlation (channel (out, 0), channel (out, 1), from), most);
    }
    auto stepped = vt_test::pink ((size_t) (2 * kRate), 24, 0.3);
    for (size_t i = (size_t) kRate; i < stepped.size(); ++i)
        stepped[i] *= 0.1f;
    const auto out = channel (playThrough (toBuffer (stepped, stepped), { full ("expander") }), 0);
    const auto quiet = [] (const std::vector<float>& v) { return vt_test::rms (v, 50400, 72000); };
    EXPECT_LT (vt_test::db (quiet (out) / quiet (stepped)), -6.0);
}

TEST (StagesHost, TimeStagesMoveTheClicksToTheirGrid)
{
    struct Case
    {
        const char* key;
        long period;
        std::initializer_list<long> in, out;
    };
    // The choices at their defaults: swinger 1/16, time machine 1/16, backwards 1/4.
    const Case cases[] = {
        { "swinger", kBeat / 2, { 0, 6000 }, { 0, 8000 } },
        { "timemachine", kBeat, { 0 }, { 6000 } },
        { "backwards", kBeat, { 3000, 9000 }, { 15000, 21000 } },
    };
    const long length = 16 * kBeat;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto x = vt_test::clicks ((size_t) length, clickOffsets (c.period, c.in, length));
        const auto out = channel (playThrough (toBuffer (x, x), { full (c.key) }), 0);
        std::vector<long> found;
        for (const long p : vt_test::peaksOf (out, 0.3, 200))
            if (p >= kBeat)
                found.push_back (p);
        std::vector<long> expected;
        for (const long e : clickOffsets (c.period, c.out, length))
            if (e >= kBeat && e < length - 200)
                expected.push_back (e);
        ASSERT_EQ (found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR (found[i], expected[i], kMs) << i;
    }

    // Running wild: whatever each sixteenth does, what sounds sounds on a sixteenth line.
    const auto x = vt_test::clicks ((size_t) length, clickOffsets (kBeat / 4, { 0 }, length));
    const auto wild = channel (playThrough (toBuffer (x, x), { full ("wild") }), 0);
    int silent = 0;
    for (long k = 4; k < length / (kBeat / 4); ++k)
    {
        double near = 0.0;
        for (long i = k * kBeat / 4 - kMs; i <= k * kBeat / 4 + kMs; ++i)
            near = std::max (near, (double) std::fabs (wild[(size_t) i]));
        silent += near < 0.2;
    }
    EXPECT_GT (silent, 8) << "some steps are muted, reversed or darkened";
    for (const long p : vt_test::peaksOf (wild, 0.5, 200))
    {
        const long offset = p % (kBeat / 4);
        EXPECT_TRUE (offset <= kMs || offset >= kBeat / 4 - kMs) << p;
    }
}

TEST (StagesHost, SweepingStagesFollowTheSong)
{
    // Autopan at 1 bar (its default): a steady track is gone from the left a quarter of the way
    // into each bar and from the right three quarters of the way.
    {
        const std::vector<float> dc ((size_t) (8 * kBeat), 0.5f);
        const auto out = playThrough (toBuffer (dc, dc), { full ("autopan") });
        for (const long bar : { 4 * kBeat })
            for (int c = 0; c < 2; ++c)
            {
                const auto* x = out.getReadPointer (c) + bar;
                const long quietest = (long) (std::min_element (x, x + 4 * kBeat) - x);
                EXPECT_NEAR (quietest, c == 0 ? kBeat : 3 * kBeat, kMs) << c;
            }
    }
    // Riser: a 400 Hz tone taken away by the climbing high-pass just before the bar line, back
    // just after it.
    {
        std::vector<float> tone ((size_t) (12 * kBeat));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.3 * std::sin (vt::kTwoPi * 400.0 * (double) i / kRate));
        const auto out = channel (playThrough (toBuffer (tone, tone), { full ("riser") }), 0);
        vt::Biquad band[2];
        band[0].k = vt::rbj::highPass (300.0, 0.707, kRate);
        band[1].k = vt::rbj::lowPass (500.0, 0.707, kRate);
        std::vector<float> y (out.size());
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = (float) band[1].process (band[0].process (out[i]));
        for (const long line : { 4 * kBeat, 8 * kBeat })
            EXPECT_GT (vt_test::db (vt_test::rms (y, (size_t) (line + 5 * kMs), (size_t) (line + 15 * kMs))
                                    / vt_test::rms (y, (size_t) (line - 15 * kMs), (size_t) (line - 5 * kMs))),
                       15.0)
                << line;
    }
    // Slider: every note starts flat and glides up to its pitch.
    {
        const size_t note = 12000;
        const auto tone = vt_test::bursts (8 * note, 440.0, kRate, note, note);
        const auto out = channel (playThrough (toBuffer (tone, tone), { full ("slider") }), 0);
        for (size_t start = 2 * note; start < 8 * note; start += 2 * note)
        {
            EXPECT_LT (vt_test::crossingHz (out, kRate, start + 5 * kMs, start + 25 * kMs), 0.92 * 440.0) << start;
            EXPECT_NEAR (vt_test::crossingHz (out, kRate, start + 100 * kMs, start + 240 * kMs), 440.0, 4.4) << start;
        }
    }
    // Inside out (flip on by default): a centred track comes out at the sides alone.
    {
        const auto p = vt_test::pink ((size_t) (2 * kBeat), 25, 0.2);
        const auto out = playThrough (toBuffer (p, p), { full ("insideout") });
        double mid = 0.0, side = 0.0;
        for (int i = (int) kBeat; i < out.getNumSamples(); ++i)
        {
            const double l = out.getSample (0, i), r = out.getSample (1, i);
            mid += (l + r) * (l + r);
            side += (l - r) * (l - r);
        }
        EXPECT_LT (10.0 * std::log10 (mid / side), -40.0);
    }
}

TEST (StagesHost, BloomOpensOnTheBigNotes)
{
    // Notes of 0.5 s with 0.5 s of silence after each, alternately at the voice's usual level and
    // 12 dB under it: the plate rings on after every note, and relative to its note it rings
    // louder after the loud ones.
    const size_t note = 24000;
    auto x = vt_test::pink (16 * note, 26, 0.15);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const size_t k = i / note;
        x[i] *= k % 2 == 1 ? 0.0f : (k % 4 == 0 ? 1.0f : 0.25f);
    }
    const auto out = channel (playThrough (toBuffer (x, x), { full ("bloom") }), 0);
    double loud = 0.0, quiet = 0.0;
    for (size_t k = 4; k < 16; k += 2)
    {
        const double level = vt_test::rms (x, k * note + note / 2, (k + 1) * note);
        const double tail = vt_test::rms (out, (k + 1) * note + 1200, (k + 1) * note + 12000);
        EXPECT_GT (tail, 0.01 * level) << k << ": the plate rings on after the note";
        (k % 4 == 0 ? loud : quiet) += vt_test::db (tail / level) / 3.0;
    }
    EXPECT_GT (loud - quiet, 3.0) << "louder notes bloom more";
}
