// Every ride heard through the built plug-in as a user automating it hears it: the plain VST3 in
// the host tool, each ride alone in the ride set, its amount switched on and off on a crest of a
// 220 Hz sine at 0.3 with the transport playing (`vantrel-host switch`, one process per rate for
// all the rides). From 44.1 kHz up no sample in the 0.6 s after a switch steps further than 1.5
// times the largest step of the settled sound (on, or the sine itself) plus 0.01; at every rate a
// host may run, 22.05 kHz included, every ride stays finite and, on, is heard.

#include "HostToolRunner.h"
#include "support/ParameterHost.h"

#include "core/KeyTables.h"
#include "core/Rides.h"

#include <gtest/gtest.h>

#include <map>

using namespace vt::hosttest;

namespace
{
/** At full amount the tape has stopped: silence is its sound. */
const juce::StringArray kSilentOn { "tapestop" };

/** What switching a ride on and off moves, for the rides whose amount is not a parameter of
    their key's name: the parameter and its normalised values off and on. */
struct Switch
{
    const char* param;
    float off, on;
};

const std::map<juce::String, Switch> kOwnControls {
    { "volume", { "ride", 30.0f / 42.0f, 36.0f / 42.0f } }, // 0 dB to +6 dB
    { "bend", { "bend", 0.5f, 1.0f } },
    { "filter", { "lowpass", 0.0f, 0.5f } },
    { "pan", { "pan", 0.5f, 1.0f } },
    { "width", { "width", 0.5f, 1.0f } }, // 100 % to 200 %
    { "djkill", { "killLow", 0.0f, 1.0f } },
};

/** "key=Parameter name:off:on" for every ride the plug-in takes (a VST3 host knows the
    parameters by name). */
juce::String rideSpecs()
{
    vt::test::ParameterHost parameters;
    juce::StringArray specs;
    for (const char* key : vt::kRideKeys)
    {
        if (vt::withoutRetired (vt::RideMask::bit (vt::rideBit (key))).empty())
            continue;
        const auto own = kOwnControls.find (key);
        auto* param = parameters.tree.getParameter (own != kOwnControls.end() ? own->second.param : key);
        EXPECT_NE (param, nullptr) << key;
        if (param == nullptr)
            continue;
        auto spec = juce::String (key) + "=" + param->getName (1024);
        if (own != kOwnControls.end())
            spec << ":" << own->second.off << ":" << own->second.on;
        specs.add (spec);
    }
    return specs.joinIntoString (";");
}

struct RideSwitches : testing::TestWithParam<double>
{
};

TEST_P (RideSwitches, EveryRideComesAndGoesWithoutAClickAndSounds)
{
    const double rate = GetParam();
    const auto r = runTool ({ "switch", plainVst3().path, "--rides", rideSpecs(), "--rates", juce::String (rate), "--play" }, {}, 600);
    ASSERT_TRUE (r.ok()) << r.err;
    const auto* rides = r.json["rides"].getArray();
    ASSERT_NE (rides, nullptr);
    EXPECT_GE (rides->size(), 110);

    for (const auto& ride : *rides)
    {
        const juce::String key = ride["key"];
        const double sine = ride["sine"], steady = ride["steady"], on = ride["on"], off = ride["off"], level = ride["levelDb"];
        const double allowed = 1.5 * juce::jmax (sine, steady) + 0.01;
        juce::String faults;
        if (! (bool) ride["finite"])
            faults << " not finite;";
        if (! (level > -60.0) && ! kSilentOn.contains (key))
            faults << " silent on (" << level << " dB);";
        if (rate >= 44100.0 && ! (on <= allowed))
            faults << " a step of " << on << " switched on;";
        if (rate >= 44100.0 && ! (off <= allowed))
            faults << " a step of " << off << " switched off;";
        if (faults.isEmpty())
            continue;

        const auto what = key + " at " + juce::String (rate) + " Hz:" + faults + " the settled sound steps " + juce::String (steady)
                        + ", the sine " + juce::String (sine);
        ADD_FAILURE() << what;
    }
}

INSTANTIATE_TEST_SUITE_P (Host, RideSwitches, testing::Values (22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const testing::TestParamInfo<double>& p) { return std::to_string ((int) p.param); });
} // namespace
