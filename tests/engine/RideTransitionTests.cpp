// Rides coming in and going out through the processor, by every path a ride takes: its control
// moved, the ride put in the set and taken out, another ride soloed and the solo cleared, and
// with its Mix at a half. Switched at a crest of a 220 Hz sine at 0.3, no ride may leave a step
// in the 0.6 s after the switch larger than 1.5 times the largest step of the steady output
// around it (on or off), plus 0.01.
//
// VT_TRANSITION_REPORT=1 prints every case's figures.

#include "processor/PluginProcessor.h"

#include "core/KeyTables.h"
#include "core/Params.h"

#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct PlayingHead : juce::AudioPlayHead
{
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

/** One processor fed a 220 Hz sine at 0.3 in stereo, in blocks of a given size, with the host
    playing at 120 bpm in 4/4; it keeps every output sample. */
struct SineRig
{
    vt::test::ScopedUserDir userDir;
    std::unique_ptr<VantrelProcessor> processor = std::make_unique<VantrelProcessor> (vt::kPlainBuild);
    PlayingHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double rate;
    int block;
    int64_t done = 0;
    std::vector<float> out[2];

    SineRig (double sampleRate, int blockSize) : rate (sampleRate), block (blockSize)
    {
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        processor->setPlayHead (&head);
        buffer.setSize (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
        head.info.setIsPlaying (true);
        head.info.setBpm (120.0);
        head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    }

    void set (const juce::String& id, float realValue)
    {
        auto* param = processor->getParameterState().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
    }

    int64_t samples (double seconds) const { return (int64_t) std::llround (seconds * rate); }

    /** Runs up to sample `until` (exclusive). */
    void runTo (int64_t until)
    {
        while (done < until)
        {
            const int n = (int) std::min<int64_t> (block, until - done);
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            for (int i = 0; i < n; ++i)
            {
                const auto x =
                    (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) (done + i) / rate));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            head.info.setPpqPosition ((double) done / rate * 2.0);
            head.info.setTimeInSamples (done);
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
            done += n;
        }
    }

    /** The first crest of the sine at or after sample `from`. */
    int64_t crestAfter (int64_t from) const
    {
        const double period = rate / 220.0;
        return (int64_t) std::llround ((std::ceil ((double) from / period - 0.25) + 0.25) * period);
    }

    /** The largest step between neighbouring samples of either channel over [from, to). */
    double largestStep (int64_t from, int64_t to) const
    {
        double m = 0.0;
        for (const auto& c : out)
            for (int64_t i = std::max<int64_t> (from, 1); i < std::min<int64_t> (to, (int64_t) c.size()); ++i)
                m = std::max (m, (double) std::fabs (c[(size_t) i] - c[(size_t) i - 1]));
        return m;
    }
};

/** A ride and its control: the one-knob amount (whose id is the key) or a control of its own,
    moved between `off` and `on`. */
struct Ride
{
    const char* key;
    const char* control = nullptr;
    float on = 1.0f, off = 0.0f;
};

enum class Path
{
    amount, // in the set all along, its control moved
    set,    // its control on all along, the ride put in the set and taken out
    solo,   // in the set with its control on, another ride soloed and the solo cleared
    mix     // as set, with its Mix at a half
};

struct Case
{
    Ride ride;
    Path path;
    double rate;
    int block;
    double warm; // seconds before it is switched on
};

struct Steps
{
    double on = 0.0, off = 0.0, steadyOn = 0.0, steadyOff = 0.0;

    double limit() const { return 1.5 * std::max (steadyOn, steadyOff) + 0.01; }
};

Steps measure (const Case& c)
{
    SineRig rig (c.rate, c.block);
    const juce::String id = c.ride.control != nullptr ? c.ride.control : c.ride.key;
    // "lift" at amount 0 rides beside it, so that a solo of it leaves this ride out.
    const auto with = vt::test::ridesOf ({ c.ride.key, "lift" });
    const auto without = vt::test::ridesOf ({ "lift" });
    rig.set (id, c.path == Path::amount ? c.ride.off : c.ride.on);
    if (c.path == Path::mix)
        rig.set (juce::String (c.ride.key) + "Mix", 0.5f);
    rig.processor->setRides (c.path == Path::amount || c.path == Path::solo ? with : without);
    if (c.path == Path::solo)
        rig.processor->setSolo (without);

    const auto switchTo = [&] (bool on) {
        switch (c.path)
        {
            case Path::amount: rig.set (id, on ? c.ride.on : c.ride.off); break;
            case Path::set:
            case Path::mix: rig.processor->setRides (on ? with : without); break;
            case Path::solo: rig.processor->setSolo (on ? vt::RideMask {} : without); break;
        }
    };

    // Twice on and off, the second time at other places of the beat.
    Steps s;
    int64_t at = rig.crestAfter (rig.samples (c.warm));
    rig.runTo (at);
    s.steadyOff = rig.largestStep (rig.samples (0.1), at);
    for (const double onFor : { 1.6, 1.73 })
    {
        switchTo (true);
        const int64_t off = rig.crestAfter (at + rig.samples (onFor));
        rig.runTo (off);
        s.on = std::max (s.on, rig.largestStep (at, at + rig.samples (0.6)));
        s.steadyOn = std::max (s.steadyOn, rig.largestStep (off - rig.samples (1.0), off));
        switchTo (false);
        at = rig.crestAfter (off + rig.samples (0.73));
        rig.runTo (at);
        s.off = std::max (s.off, rig.largestStep (off, off + rig.samples (0.6)));
    }
    return s;
}

/** The rides of the delays, the beat effects, the textures, the main page, the repairs and the
    engine's own stages but its tone, character and dynamics ones. */
const std::vector<Ride>& rides()
{
    static const std::vector<Ride> all {
        { "slap" },
        { "parrot" },
        { "tapeecho" },
        { "stereodelay" },
        { "pandelay" },
        { "pingpong" },
        { "dub" },
        { "polite" },
        { "revecho" },
        { "analog" },
        { "rhythm" },
        { "stutter", "stutter" },
        { "reverse" },
        { "limp" },
        { "magic" },
        { "granary" },
        { "rain" },
        { "bongo" },
        { "diamonds" },
        { "air" },
        { "drive", "drive" },
        { "pan", "pan" },
        { "width", "width", 2.0f, 1.0f },
        { "djkill", "killLow" },
        { "filter", "lowpass" },
        { "makeroom" },
        { "talkbox" },
        { "taco" },
        { "stinger" },
        { "expander" },
        { "ace" },
        { "wawayee" },
        { "phonebass" },
        { "far" },
        { "lift" },
        { "night" },
        { "lustrous" },
        { "unimaginable" },
        { "compu" },
        { "acacia" },
        { "posse" },
        { "deharsh" },
        { "tapestop" },
        { "chopper" },
        { "autopan" },
        { "slider" },
        { "escalator" },
        { "wild" },
        { "swinger" },
        { "riser" },
        { "bloom" },
        { "timemachine" },
        { "insideout" },
        { "backwards" },
        { "sectionlift" },
        { "steadylead" },
        { "arcs" },
        { "choruslift" },
        { "hatduck" },
        { "basslock" },
        { "predrop" },
        { "roomgate" },
        { "lowroom" },
        { "openup" },
        { "gapduck" },
        { "depth" },
        { "declick" },
        { "dehum" },
        { "clean" },
        { "deroom" },
    };
    return all;
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    for (const auto& r : rides())
    {
        if (std::string (r.key) == "lift")
            continue; // it stands beside every other ride
        list.push_back ({ r, Path::amount, 48000.0, 512, 2.0 });
        list.push_back ({ r, Path::amount, 96000.0, 37, 0.3 });
        list.push_back ({ r, Path::set, 44100.0, 64, 1.1 });
        list.push_back ({ r, Path::solo, 192000.0, 64, 0.3 });
        if (vt::keys_detail::indexIn (vt::kMixModules, r.key) >= 0)
            list.push_back ({ r, Path::mix, 48000.0, 37, 1.1 });
    }
    list.push_back ({ { "lift" }, Path::amount, 48000.0, 512, 2.0 });
    return list;
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    static const char* const paths[] { "amount", "set", "solo", "mix" };
    const auto& c = info.param;
    return std::string (c.ride.key) + "_" + paths[(int) c.path] + "_" + std::to_string ((int) c.rate) + "_"
        + std::to_string (c.block);
}

struct RideTransition : testing::TestWithParam<Case>
{};
} // namespace

TEST_P (RideTransition, ComesInAndGoesOutWithoutAStep)
{
    const auto& c = GetParam();
    const auto s = measure (c);
    if (std::getenv ("VT_TRANSITION_REPORT") != nullptr)
        std::printf ("%-13s %-6s %6d %4d  on %.4f  off %.4f  steady on %.4f  steady off %.4f\n", c.ride.key,
                     caseName ({ c, 0 }).substr (std::string (c.ride.key).size() + 1).c_str(), (int) c.rate, c.block,
                     s.on, s.off, s.steadyOn, s.steadyOff);
    EXPECT_LE (s.on, s.limit()) << "coming in (steady on " << s.steadyOn << ", off " << s.steadyOff << ")";
    EXPECT_LE (s.off, s.limit()) << "going out (steady on " << s.steadyOn << ", off " << s.steadyOff << ")";
}

INSTANTIATE_TEST_SUITE_P (Rides, RideTransition, testing::ValuesIn (cases()), caseName);
