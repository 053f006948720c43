// The LV2 bundles as LV2 hosts see them: through lilv (tools/lv2probe), which, unlike JUCE's LV2
// host, may leave ports unconnected and talks to the plug-in in patch messages, and through the
// LV2 schema check.
#include "HostToolRunner.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace vt::hosttest;

namespace
{
std::vector<Bundle> lv2Bundles()
{
    std::vector<Bundle> result;
    for (const auto& b : allBundles())
        if (b.lv2)
            result.push_back (b);
    return result;
}

class Lv2Bundle : public testing::TestWithParam<Bundle> {};

std::string bundleName (const testing::TestParamInfo<Bundle>& info)
{
    return info.param.midi ? "Midi" : "Plain";
}

juce::var probe (const juce::StringArray& args)
{
    auto r = runProgram (VT_LV2_PROBE, args);
    EXPECT_TRUE (r.ok()) << "exit " << r.exitCode << ": " << r.err;
    return r.json;
}

juce::String uriOf (const Bundle& b, const juce::String& id)
{
    return juce::String (b.midi ? "https://kestrova.com/plugins/vantrel-midi:" : "https://kestrova.com/plugins/vantrel:") + id;
}

// The parameters' own values and texts, from the processor.
struct Parameters
{
    std::map<juce::String, juce::RangedAudioParameter*> byId;
    VantrelProcessor processor;

    explicit Parameters (const vt::BuildVariant& variant) : processor (variant)
    {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                byId[ranged->getParameterID()] = ranged;
    }
};
} // namespace

// Ports a host may leave unconnected are the side chain and the control ports marked optional;
// a host that connects only the main buses must get the sound through, not a crash.
TEST_P (Lv2Bundle, RunsWithOnlySomePortsConnected)
{
    const auto& b = GetParam();
    for (const auto* connect : { "main", "required", "all" })
    {
        SCOPED_TRACE (connect);
        const auto json = probe ({ "run", b.path, "--connect", connect, "--blocks", "4" });
        ASSERT_EQ (json["maxDiff"].size(), 2);
        EXPECT_EQ ((double) json["maxDiff"][0], 0.0);
        EXPECT_EQ ((double) json["maxDiff"][1], 0.0);
    }
}

// Hosts tell main inputs from side chains by the side-chain marks: without them Ardour counts
// four main inputs and feeds the track to the side chain too, or to the first input alone. The
// side chain is optional in both builds, whether or not the build listens to it by default.
TEST_P (Lv2Bundle, TheSideChainIsMarkedAsOneAndOptional)
{
    const auto& b = GetParam();
    const auto description = probe ({ "describe", b.path });
    const auto* ports = description["ports"].getArray();
    ASSERT_NE (ports, nullptr);

    int sideChainPorts = 0;
    for (const auto& port : *ports)
    {
        const auto symbol = port["symbol"].toString();
        SCOPED_TRACE (symbol.toStdString());
        const bool side = port["group"].toString() == "input_group_2";
        EXPECT_EQ ((bool) port["sideChain"], side);
        if (side)
        {
            ++sideChainPorts;
            EXPECT_TRUE ((bool) port["optional"]);
            EXPECT_EQ (port["groupSideChainOf"].toString(), "input_group_1");
        }
        else
        {
            EXPECT_TRUE (port["groupSideChainOf"].isVoid());
            if (symbol.startsWith ("audio_"))
            {
                EXPECT_FALSE ((bool) port["optional"]);
            }
        }
    }
    EXPECT_EQ (sideChainPorts, 2);
}

// A mono track in Ardour (and an unconnected port in JACK) reads one buffer of silence in the
// inputs the track does not feed. A mono track plays on both sides, as hosts split it for peers;
// a stereo track whose side chain reads that silence stays as it is.
TEST_P (Lv2Bundle, AMonoTrackPlaysOnBothSides)
{
    const auto& b = GetParam();
    for (const auto* connect : { "mono", "stereo" })
    {
        SCOPED_TRACE (connect);
        const auto json = probe ({ "run", b.path, "--connect", connect, "--blocks", "6", "--block", "300" });
        ASSERT_EQ (json["maxDiff"].size(), 2);
        EXPECT_EQ ((double) json["maxDiff"][0], 0.0);
        EXPECT_EQ ((double) json["maxDiff"][1], 0.0);
    }
}

// Hosts learn the parameters' values from the plug-in's patch:Set messages: the plug-in
// announces them all on its first block and answers a patch:Get (for all or one), and they agree
// with the defaults the description gives.
TEST_P (Lv2Bundle, HostsLearnEveryParameterValue)
{
    const auto& b = GetParam();
    const auto description = probe ({ "describe", b.path });
    const auto* params = description["parameters"].getArray();
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->size(), 324);

    const auto json = probe ({ "run", b.path, "--blocks", "4", "--get", "2", "--get", "3=" + uriOf (b, "stutterRate") });
    const auto announced = json["announced"];
    ASSERT_EQ (announced.size(), 4);

    for (int block : { 0, 2 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        auto* values = announced[block].getDynamicObject();
        ASSERT_NE (values, nullptr);
        EXPECT_EQ (values->getProperties().size(), 324);
        for (const auto& p : *params)
        {
            const auto uri = p["uri"].toString();
            ASSERT_TRUE (values->hasProperty (uri)) << uri;
            EXPECT_FLOAT_EQ ((float) values->getProperty (uri), (float) p["default"]) << uri;
        }
    }
    // Nothing asked and nothing changed: nothing sent; asked for one: that one.
    EXPECT_EQ (announced[1].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (announced[3].getDynamicObject()->getProperties().size(), 1);
    EXPECT_FLOAT_EQ ((float) announced[3][juce::Identifier (uriOf (b, "stutterRate"))], 1.0f);

    // Not all zero, as hosts showed them before.
    EXPECT_FLOAT_EQ ((float) announced[0][juce::Identifier (uriOf (b, "autoRange"))], 4.0f);
}

// A value a host sets reaches the saved state, and a restored state is announced to the host.
TEST_P (Lv2Bundle, SetValuesSurviveSaveAndRestore)
{
    const auto& b = GetParam();
    const auto folder = freshFolder ("lv2-state");
    const auto state = folder.getChildFile ("state.ttl");

    // A float, a choice (by index) and a switch, in the parameters' own values.
    const std::map<juce::String, float> set { { "autoRange", 7.5f }, { "stutterRate", 3.0f }, { "backDark", 1.0f } };
    juce::StringArray args { "run", b.path, "--blocks", "2", "--state-out", state.getFullPathName() };
    for (const auto& [id, v] : set)
        args.addArray ({ "--set", uriOf (b, id) + "=" + juce::String (v) });
    probe (args);
    ASSERT_TRUE (state.existsAsFile());

    const auto restored = probe ({ "run", b.path, "--blocks", "1", "--state-in", state.getFullPathName() });
    for (const auto& [id, v] : set)
        EXPECT_FLOAT_EQ ((float) restored["announced"][0][juce::Identifier (uriOf (b, id))], v) << id;
}

// Ranges, defaults and scale points of the description are in one scale, the one the plug-in
// reads and writes, so hosts label every value as the plug-in names it.
TEST_P (Lv2Bundle, DescriptionLabelsValuesAsThePluginNamesThem)
{
    const auto& b = GetParam();
    const Parameters expected (b.midi ? vt::kMidiBuild : vt::kPlainBuild);
    const auto description = probe ({ "describe", b.path });
    const auto* params = description["parameters"].getArray();
    ASSERT_NE (params, nullptr);

    int withPoints = 0;
    for (const auto& p : *params)
    {
        const auto id = p["uri"].toString().fromLastOccurrenceOf (":", false, false);
        SCOPED_TRACE (id.toStdString());
        const auto it = expected.byId.find (id);
        ASSERT_NE (it, expected.byId.end());
        auto* param = it->second;

        EXPECT_FLOAT_EQ ((float) p["default"], param->convertFrom0to1 (param->getDefaultValue()));
        EXPECT_FLOAT_EQ ((float) p["minimum"], param->getNormalisableRange().start);
        EXPECT_FLOAT_EQ ((float) p["maximum"], param->getNormalisableRange().end);

        const auto* points = p["scalePoints"].getArray();
        if (points == nullptr || points->isEmpty())
            continue;
        ++withPoints;

        bool defaultIsAPoint = false;
        for (const auto& point : *points)
        {
            const float value = (float) point["value"];
            EXPECT_GE (value, (float) p["minimum"]);
            EXPECT_LE (value, (float) p["maximum"]);
            EXPECT_EQ (point["label"].toString(), param->getText (param->convertTo0to1 (value), 1024)) << value;
            defaultIsAPoint = defaultIsAPoint || value == (float) p["default"];
        }
        EXPECT_TRUE (defaultIsAPoint);
    }
    // Every choice and every switch.
    EXPECT_EQ (withPoints, 43 + 24);

    // The case hosts showed wrongly: Stutter Rate's default is "1/16".
    for (const auto& p : *params)
    {
        if (p["uri"].toString() != uriOf (b, "stutterRate"))
            continue;
        for (const auto& point : *p["scalePoints"].getArray())
        {
            if ((float) point["value"] != (float) p["default"])
                continue;
            EXPECT_EQ (point["label"].toString(), "1/16");
        }
    }
}

// The factory preset is named, the maker has no empty e-mail address, and hosts file the
// plug-in under dynamics (not under "Project", the type its maintainer's vocabulary needs).
TEST_P (Lv2Bundle, PresetNameMakerAndCategory)
{
    const auto& b = GetParam();
    const auto description = probe ({ "describe", b.path });
    ASSERT_NE (description["types"].getArray(), nullptr);
    EXPECT_TRUE (description["types"].getArray()->contains ("http://lv2plug.in/ns/lv2core#DynamicsPlugin"));
    ASSERT_EQ (description["presets"].size(), 1);
    EXPECT_EQ (description["presets"][0]["label"].toString(), "Default");

    const auto email = description["authorEmail"];
    EXPECT_TRUE (email.isVoid() || (email.toString().startsWith ("mailto:") && email.toString().contains ("@")))
        << email.toString();
}

// The bundle's descriptions against the LV2 vocabulary bundles of lv2-dev, and nothing else.
TEST_P (Lv2Bundle, DescriptionsPassTheSchemaCheck)
{
    const auto& b = GetParam();
    juce::StringArray args;
    for (const auto* spec : { "atom", "buf-size", "core", "data-access", "dynmanifest", "event", "instance-access",
                              "log", "midi", "morph", "options", "parameters", "patch", "port-groups", "port-props",
                              "presets", "resize-port", "schemas", "state", "time", "ui", "units", "uri-map",
                              "urid", "worker" })
    {
        const juce::File folder (juce::String ("/usr/lib/lv2/") + spec + ".lv2");
        ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.ttl"))
            args.add (f.getFullPathName());
    }
    const auto ttls = juce::File (b.path).findChildFiles (juce::File::findFiles, false, "*.ttl");
    ASSERT_EQ (ttls.size(), 3);
    for (const auto& f : ttls)
        args.add (f.getFullPathName());

    const auto r = runProgram (VT_SORD_VALIDATE, args);
    EXPECT_EQ (r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE ((r.out + r.err).contains ("Found 0 errors")) << r.out << r.err;
}

// The window through the host's instance access, which the entry layer hands on to the
// framework's own instance.
TEST_P (Lv2Bundle, WindowOpensAndCloses)
{
    if (juce::String (VT_XVFB_RUN).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    const auto& b = GetParam();
    auto r = runProgram (VT_XVFB_RUN, { "-a", "-s", "-screen 0 1280x900x24", VT_HOST_TOOL, "editor", b.path, "--seconds", "2" },
                         { { "HOME", freshFolder ("home").getFullPathName() } }, 120);
    ASSERT_TRUE (r.ok()) << "exit " << r.exitCode << ": " << r.err;
    EXPECT_EQ (r.json["name"].toString(), b.productName);
    EXPECT_GT ((int) r.json["width"], 0);
    EXPECT_GT ((int) r.json["height"], 0);
}

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2Bundle, testing::ValuesIn (lv2Bundles()), bundleName);
