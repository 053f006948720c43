// Rides coming in and going out through the processor, by every path a ride takes: its control
// moved, the ride put in the set and taken out, another ride soloed and the solo cleared, and
// with its Mix at a half. Switched at a crest of a 220 Hz sine at 0.3, no ride may leave a step
// in the 0.6 s after the switch larger than 1.5 times the largest step of the steady output
// around it (on or off), plus 0.01.
//
// VT_TRANSITION_REPORT=1 prints every case's figures; VT_TRANSITION_ALL=1 runs the wider table
// (see cases()).

#include "processor/PluginProcessor.h"

#include "core/KeyTables.h"
#include "core/Params.h"

#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    double rightHz; // the right channel's sine: 220 Hz as the left, or another for a stereo track
    int64_t done = 0;
    std::vector<float> out[2];

    SineRig (double sampleRate, int blockSize, double right = 220.0)
        : rate (sampleRate), block (blockSize), rightHz (right)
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
                const double t = (double) (done + i) / rate;
                buffer.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)));
                buffer.setSample (1, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * rightHz * t)));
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
    mix,    // as set, with its Mix at a half
    toggle  // in the set with its control on, a switch or choice of its own moved (as MIDI does)
};

/** A switch or choice of a ride's own, moved between two values. */
struct Toggle
{
    const char* param = nullptr;
    float from = 0.0f, to = 1.0f;
    double rightHz = 220.0;     // a stereo track where the switch acts on the sides
    const char* also = nullptr; // a further setting it needs to act, at 1
};

struct Case
{
    Ride ride;
    Path path;
    double rate;
    int block;
    double warm; // seconds before it is switched on
    Toggle toggle = {};
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.ride.key << " at " << c.rate << " Hz, blocks of " << c.block;
}

struct Steps
{
    double on = 0.0, off = 0.0, steadyOn = 0.0, steadyOff = 0.0;

    double limit() const { return 1.5 * std::max (steadyOn, steadyOff) + 0.01; }
};

Steps measure (const Case& c)
{
    SineRig rig (c.rate, c.block, c.toggle.rightHz);
    const juce::String id = c.ride.control != nullptr ? c.ride.control : c.ride.key;
    // "lift" at amount 0 rides beside it, so that a solo of it leaves this ride out.
    const auto with = vt::test::ridesOf ({ c.ride.key, "lift" });
    const auto without = vt::test::ridesOf ({ "lift" });
    rig.set (id, c.path == Path::amount ? c.ride.off : c.ride.on);
    if (c.path == Path::mix)
        rig.set (juce::String (c.ride.key) + "Mix", 0.5f);
    if (c.path == Path::toggle)
        rig.set (c.toggle.param, c.toggle.from);
    if (c.toggle.also != nullptr)
        rig.set (c.toggle.also, 1.0f);
    rig.processor->setRides (c.path == Path::set || c.path == Path::mix ? without : with);
    if (c.path == Path::solo)
        rig.processor->setSolo (without);

    const auto switchTo = [&] (bool on) {
        switch (c.path)
        {
            case Path::amount: rig.set (id, on ? c.ride.on : c.ride.off); break;
            case Path::set:
            case Path::mix: rig.processor->setRides (on ? with : without); break;
            case Path::solo: rig.processor->setSolo (on ? vt::RideMask {} : without); break;
            case Path::toggle: rig.set (c.toggle.param, on ? c.toggle.to : c.toggle.from); break;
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
    // Each ride by each path at one rate and block size; VT_TRANSITION_ALL=1 (a run by hand, about
    // twenty times as long) takes every path at 44.1, 48, 96 and 192 kHz in blocks of 37 and 512,
    // switched at two places of the beat.
    const bool all = std::getenv ("VT_TRANSITION_ALL") != nullptr;
    std::vector<Case> list;
    for (const auto& r : rides())
    {
        if (std::string (r.key) == "lift")
            continue; // it stands beside every other ride
        const bool mixes = vt::keys_detail::indexIn (vt::kMixModules, r.key) >= 0;
        if (all)
        {
            for (const auto path : { Path::amount, Path::set, Path::solo, Path::mix })
                for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
                    for (const int block : { 37, 512 })
                        if (path != Path::mix || mixes)
                            list.push_back ({ r, path, rate, block, block == 37 ? 0.3 : 1.1 });
            continue;
        }
        list.push_back ({ r, Path::amount, 48000.0, 512, 2.0 });
        list.push_back ({ r, Path::amount, 96000.0, 37, 0.3 });
        list.push_back ({ r, Path::set, 44100.0, 64, 1.1 });
        list.push_back ({ r, Path::solo, 192000.0, 64, 0.3 });
        if (mixes)
            list.push_back ({ r, Path::mix, 48000.0, 37, 1.1 });
    }
    list.push_back ({ { "lift" }, Path::amount, 48000.0, 512, 2.0 });

    // The switches and choices of these rides, moved while they sound.
    const std::vector<std::pair<Ride, Toggle>> toggles {
        { { "width", "width", 2.0f, 1.0f }, { "widthLow", 1.0f, 0.0f, 73.0 } },
        { { "width", "width", 1.6f, 1.0f }, { "widthBreathe", 0.0f, 1.0f, 73.0 } },
        { { "drive", "drive" }, { "driveType", 0.0f, 3.0f } },
        { { "drive", "drive" }, { "driveTone", 0.0f, 1.0f } },
        { { "filter", "lowpass", 0.5f }, { "filterRes", 0.0f, 1.0f } },
        { { "filter", "lowpass", 0.5f }, { "filterMod", 0.0f, 1.0f } },
        { { "filter", "lowpass", 0.5f }, { "filterModShape", 0.0f, 2.0f, 220.0, "filterMod" } },
        { { "filter", "lowpass", 0.5f }, { "filterModRate", 3.0f, 1.0f, 220.0, "filterMod" } },
        { { "slap" }, { "slapTime", 0.0f, 2.0f } },
        { { "tapeecho" }, { "tapeechoTime", 3.0f, 5.0f } },
        { { "granary" }, { "granaryFreeze", 0.0f, 1.0f } },
        { { "reverse" }, { "reverseRate", 1.0f, 2.0f } },
        { { "limp" }, { "limpGrid", 0.0f, 1.0f } },
        { { "autopan" }, { "autopanRate", 2.0f, 0.0f } },
        { { "escalator" }, { "escalatorDown", 0.0f, 1.0f } },
        { { "swinger" }, { "swingGrid", 1.0f, 0.0f } },
        { { "timemachine" }, { "timeGrid", 1.0f, 0.0f } },
        { { "insideout" }, { "insideFlip", 1.0f, 0.0f, 150.0 } },
        { { "insideout" }, { "insideDist", 0.2f, 1.0f, 150.0 } },
        { { "backwards" }, { "backGrid", 1.0f, 0.0f } },
        { { "backwards" }, { "backDark", 0.0f, 1.0f } },
        { { "chopper" }, { "chopPattern", 2.0f, 4.0f } },
        { { "sectionlift" }, { "sectionBars", 1.0f, 0.0f } },
        { { "choruslift" }, { "chorusBars", 0.0f, 1.0f } },
        { { "basslock" }, { "basslockFlip", 0.0f, 1.0f } },
        { { "predrop", "predrop", 0.5f }, { "dropPush", 0.0f, 1.0f } },
        { { "talkbox" }, { "songKey", 0.0f, 7.0f } },
        { { "deroom" }, { "deroomSize", 0.0f, 2.0f } },
        { { "drive", "drive", 0.5f }, { "keepPlace", 0.0f, 1.0f } },
        { { "drive", "drive", 0.5f }, { "gainMatch", 0.0f, 1.0f } },
        // The send strip on what a delay adds: its high-pass, low-pass and duck.
        { { "tapeecho" }, { "tapeechoHp", 0.0f, 1.0f } },
        { { "slap" }, { "slapLp", 0.0f, 1.0f } },
        { { "parrot" }, { "parrotDuck", 0.0f, 1.0f } },
        { { "dub" }, { "dubHp", 0.6f, 0.0f } },
    };
    for (const auto& [ride, toggle] : toggles)
    {
        list.push_back ({ ride, Path::toggle, 48000.0, 64, 1.1, toggle });
        list.push_back ({ ride, Path::toggle, 44100.0, 37, 2.3, toggle });
    }
    return list;
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    static const char* const paths[] { "amount", "set", "solo", "mix", "toggle" };
    const auto& c = info.param;
    const std::string toggle = c.toggle.param != nullptr ? std::string ("_") + c.toggle.param : "";
    return std::string (c.ride.key) + "_" + paths[(int) c.path] + toggle + "_" + std::to_string ((int) c.rate) + "_"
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

//==============================================================================
// Changes made by the engine's other paths: a new stage order, a preset (parameters, order and
// rides at once, as the page sends them), a phrase move, a section mark, and MIDI (a learned
// control and a learned switch). Each is made at a crest and undone at a crest.

namespace
{
struct Change
{
    const char* name;
    std::function<void (SineRig&)> setUp;      // the settings before the change
    std::function<void (SineRig&, bool)> made; // true: the change is made; false: undone
};

/** A MIDI controller message handed to the processor with its next block, and the timer that
    applies it (as the processor's timer does every 16 ms). */
void controller (SineRig& rig, int number, int value)
{
    rig.midi.clear();
    rig.midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
    rig.runTo (rig.done + 1);
    rig.midi.clear();
    rig.processor->timerCallback();
}

const std::vector<Change>& changes()
{
    const auto order = [] (SineRig& rig, std::initializer_list<const char*> first) {
        juce::StringArray keys;
        for (const char* k : first)
            keys.add (k);
        rig.processor->setOrder (keys);
    };
    static const std::vector<Change> all {
        { "order",
          [] (SineRig& rig) {
              rig.set ("drive", 0.3f);
              rig.set ("lowpass", 0.45f);
              rig.set ("filterRes", 0.7f);
              rig.set ("tapeecho", 0.5f);
              rig.processor->setRides (vt::test::ridesOf ({ "drive", "filter", "tapeecho" }));
          },
          [order] (SineRig& rig, bool made) {
              if (made)
                  order (rig, { "tapeecho", "filter", "volume" });
              else
                  order (rig, {});
          } },
        { "preset",
          [] (SineRig& rig) {
              for (const char* k : { "chopper", "far", "granary", "posse" })
                  rig.set (k, 1.0f);
              rig.set ("drive", 0.3f);
              rig.set ("tapeecho", 0.6f);
              rig.processor->setRides (vt::test::ridesOf ({ "drive", "chopper", "far" }));
          },
          [order] (SineRig& rig, bool made) {
              rig.set ("driveType", made ? 1.0f : 0.0f);
              rig.set ("far", made ? 0.0f : 1.0f);
              order (rig,
                     made ? std::initializer_list<const char*> { "posse", "granary" }
                          : std::initializer_list<const char*> {});
              rig.processor->setRides (made ? vt::test::ridesOf ({ "tapeecho", "granary", "posse", "drive" })
                                            : vt::test::ridesOf ({ "drive", "chopper", "far" }));
          } },
        { "move",
          [] (SineRig& rig) {
              rig.set ("far", 0.4f);
              rig.processor->setRides (vt::test::ridesOf ({ "far" }));
              rig.set ("mv1Target", (float) (vt::oneKnobIndexOf ("far") + 1));
              rig.set ("mv1Shape", 4.0f); // a pulse in every bar
              rig.set ("mv1Bars", 0.0f);
          },
          [] (SineRig& rig, bool made) { rig.set ("mv1Depth", made ? 1.0f : 0.0f); } },
        { "levelMove",
          [] (SineRig& rig) {
              rig.processor->setRides (vt::test::ridesOf ({ "lift" }));
              rig.set ("mv1Target", 127.0f);
              rig.set ("mv1Shape", 4.0f);
              rig.set ("mv1Bars", 0.0f);
          },
          [] (SineRig& rig, bool made) { rig.set ("mv1Depth", made ? -1.0f : 0.0f); } },
        { "section",
          [] (SineRig& rig) {
              for (const char* k : { "choruslift", "openup", "depth", "tapeecho" })
                  rig.set (k, 1.0f);
              rig.processor->setRides (vt::test::ridesOf ({ "choruslift", "openup", "depth", "tapeecho" }));
          },
          [] (SineRig& rig, bool made) {
              const double beat = std::floor ((double) rig.done / rig.rate * 2.0);
              rig.processor->getSections().set (made ? "[{\"b\":" + juce::String (beat) + ",\"w\":\"bigger\"}]"
                                                     : "[{\"b\":" + juce::String (beat) + ",\"w\":\"far\"}]");
          } },
        { "drop",
          [] (SineRig& rig) {
              for (const char* k : { "tapeecho", "granary", "slap", "air", "diamonds" })
                  rig.set (k, 1.0f);
              rig.processor->setRides (
                  vt::test::ridesOf ({ "predrop", "tapeecho", "granary", "slap", "air", "diamonds" }));
          },
          [] (SineRig& rig, bool made) { rig.set ("predrop", made ? 0.9f : 0.0f); } }, // closed, then landed
        { "midiControl",
          [] (SineRig& rig) {
              rig.processor->setRides (vt::test::ridesOf ({ "far" }));
              rig.processor->getMidiLearn().learn ("far");
              controller (rig, 21, 0); // learned
              controller (rig, 21, 0); // and picked up at 0
          },
          [] (SineRig& rig, bool made) { controller (rig, 21, made ? 127 : 0); } },
        { "midiSwitch",
          [] (SineRig& rig) {
              rig.set ("backwards", 1.0f);
              rig.processor->setRides (vt::test::ridesOf ({ "backwards" }));
              rig.processor->getMidiLearn().learn ("backDark");
              controller (rig, 22, 127); // learned
              controller (rig, 22, 0);
          },
          [] (SineRig& rig, bool) { controller (rig, 22, 127); } }, // each press toggles it
    };
    return all;
}

struct EngineChange : testing::TestWithParam<std::tuple<size_t, double, int>>
{};
} // namespace

TEST_P (EngineChange, IsMadeAndUndoneWithoutAStep)
{
    const auto& change = changes()[std::get<0> (GetParam())];
    SineRig rig (std::get<1> (GetParam()), std::get<2> (GetParam()));
    change.setUp (rig);

    Steps s;
    int64_t at = rig.crestAfter (rig.samples (1.6));
    rig.runTo (at);
    s.steadyOff = rig.largestStep (at - rig.samples (1.0), at);
    for (const double madeFor : { 1.6, 1.73 })
    {
        change.made (rig, true);
        const int64_t undo = rig.crestAfter (rig.done + rig.samples (madeFor));
        rig.runTo (undo);
        s.on = std::max (s.on, rig.largestStep (at, at + rig.samples (0.6)));
        s.steadyOn = std::max (s.steadyOn, rig.largestStep (undo - rig.samples (1.0), undo));
        change.made (rig, false);
        at = rig.crestAfter (rig.done + rig.samples (madeFor));
        rig.runTo (at);
        s.off = std::max (s.off, rig.largestStep (undo, undo + rig.samples (0.6)));
        s.steadyOff = std::max (s.steadyOff, rig.largestStep (at - rig.samples (1.0), at));
    }
    if (std::getenv ("VT_TRANSITION_REPORT") != nullptr)
        std::printf ("%-12s %6d %4d  made %.4f  undone %.4f  steady made %.4f  steady undone %.4f\n", change.name,
                     (int) rig.rate, rig.block, s.on, s.off, s.steadyOn, s.steadyOff);
    EXPECT_LE (s.on, s.limit()) << "made (steady " << s.steadyOn << ", undone " << s.steadyOff << ")";
    EXPECT_LE (s.off, s.limit()) << "undone (steady " << s.steadyOn << ", made " << s.steadyOff << ")";
}

INSTANTIATE_TEST_SUITE_P (Engine, EngineChange,
                          testing::Combine (testing::Range<size_t> (0, 8), testing::Values (44100.0, 96000.0),
                                            testing::Values (37, 512)),
                          [] (const testing::TestParamInfo<EngineChange::ParamType>& p) {
                              return std::string (changes()[std::get<0> (p.param)].name) + "_"
                                  + std::to_string ((int) std::get<1> (p.param)) + "_"
                                  + std::to_string (std::get<2> (p.param));
                          });
