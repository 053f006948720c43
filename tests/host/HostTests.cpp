// What a host sees of the built bundles, and sound passing through them.
#include "HostToolRunner.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace vt::hosttest;

namespace
{
// Each TEST_P on this fixture runs once for each entry of allBundles(), which the instantiation
// further down passes in. A test reads its own bundle with GetParam().
class EveryBundle : public testing::TestWithParam<Bundle> {};

// Turns the two flags into the last part of the test name: midi true and lv2 false give
// "MidiVst3". GoogleTest needs these names to be unique, and freshFolder builds its paths from
// them, so they also keep the bundles' work folders apart.
std::string bundleName (const testing::TestParamInfo<Bundle>& info)
{
    return std::string (info.param.midi ? "Midi" : "Plain") + (info.param.lv2 ? "Lv2" : "Vst3");
}

// The parameters as the processor itself lists them, for comparison with what the host sees.
struct Expected
{
    // The arrays run in step: entry i of each one describes the same parameter, in the order of
    // getParameters().
    juce::StringArray ids, names, defaultTexts;
    juce::Array<float> defaults;
    juce::Array<int> steps;

    // Builds the processor inside the test process, without the host tool, so the two lists being
    // compared come by different routes.
    explicit Expected (const vt::BuildVariant& variant)
    {
        VantrelProcessor p (variant);
        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            ids.add (ranged->getParameterID());
            names.add (ranged->getName (1024));
            // Defaults are normalised, 0 to 1, which is also the form getText takes below.
            defaults.add (ranged->getDefaultValue());
            steps.add (ranged->getNumSteps());
            defaultTexts.add (ranged->getText (ranged->getDefaultValue(), 1024));
        }
    }
};

// Runs the tool's "info" command and returns its parsed JSON. A function with a return value
// cannot use ASSERT, so a failed run is recorded and the JSON still goes back; callers therefore
// test the arrays for null before they read them.
juce::var info (const Bundle& b, const juce::StringArray& extra = {})
{
    juce::StringArray args { "info", b.path };
    args.addArray (extra);
    auto r = runTool (args);
    EXPECT_TRUE (r.ok()) << r.err;
    return r.json;
}

// The LV2 parameter id as the host tool reports it: the plug-in's URI, ":" and the string ID.
juce::String lv2Id (const juce::String& reported)
{
    // The last colon is the one that counts, because a URI has colons of its own.
    return reported.fromLastOccurrenceOf (":", false, false);
}
} // namespace

TEST_P (EveryBundle, NameAndParameterListInHostOrder)
{
    const auto& b = GetParam();
    const Expected expected (b.midi ? vt::kMidiBuild : vt::kPlainBuild);
    const auto json = info (b);
    EXPECT_EQ (json["name"].toString(), b.productName);

    const auto* params = json["parameters"].getArray();
    ASSERT_NE (params, nullptr);

    if (! b.lv2)
    {
        // VST3: our 324 in host order, then the wrapper's bypass and its MIDI controller slots.
        ASSERT_GE (params->size(), 325);
        // The size check above makes index 324, the highest one read here, valid. Comparison is by
        // position, so a parameter inserted or moved shows up from the first shifted entry on.
        for (int i = 0; i < 324; ++i)
        {
            const auto& p = (*params)[i];
            EXPECT_EQ (p["name"].toString(), expected.names[i]) << i;
            EXPECT_FLOAT_EQ ((float) p["default"], expected.defaults[i]) << expected.ids[i];
            EXPECT_EQ (p["defaultText"].toString(), expected.defaultTexts[i]) << expected.ids[i];
            EXPECT_TRUE ((bool) p["automatable"]) << expected.ids[i];
        }
        EXPECT_EQ ((*params)[324]["name"].toString(), "Bypass");
        // These two values are written out rather than taken from Expected, so a mistake shared by
        // the processor and the bundle would still show.
        EXPECT_EQ ((*params)[0]["label"].toString(), "dB");
        EXPECT_EQ ((*params)[0]["defaultText"].toString(), "0.0 dB");
    }
    else
    {
        // LV2: the host lists them by symbol; the bundle declares them in host order.
        juce::StringArray seen;
        // Position means nothing in this list, so each entry is looked up by its ID. Entries
        // without the "des:" prefix are left out of the comparison.
        for (const auto& p : *params)
            if (p["id"].toString().startsWith ("des:"))
            {
                const auto id = lv2Id (p["id"].toString());
                seen.add (id);
                const int i = expected.ids.indexOf (id);
                // An unknown ID gives -1, so the test has to stop before using it as an index.
                ASSERT_GE (i, 0) << id;
                EXPECT_EQ (p["name"].toString(), expected.names[i]) << id;
                EXPECT_FLOAT_EQ ((float) p["default"], expected.defaults[i]) << id;
            }
        // Sorting both sides takes order out of the comparison, while a missing, extra or doubled
        // ID still makes the arrays differ. The expected IDs are sorted in a copy because the
        // original order is needed below.
        seen.sort (false);
        auto sortedIds = expected.ids;
        sortedIds.sort (false);
        EXPECT_EQ (seen, sortedIds);

        // The order the host list loses is checked in the bundle's own text. Only lines that start
        // with "plug:" and hold no space count as declarations: "plug:gain" would give "gain",
        // while "plug:gain a" would be skipped.
        const auto ttl = juce::File (b.path).getChildFile ("dsp.ttl").loadFileAsString();
        juce::StringArray declared;
        for (const auto& line : juce::StringArray::fromLines (ttl))
            if (line.startsWith ("plug:") && ! line.contains (" "))
                declared.add (line.fromFirstOccurrenceOf ("plug:", false, false).trim());
        declared.removeString ("");
        // Other symbols can be declared in the same way, so only known parameter IDs are kept.
        // Their order is left alone, which makes the last comparison one of order as well as
        // content.
        juce::StringArray declaredParams;
        for (const auto& d : declared)
            if (expected.ids.contains (d))
                declaredParams.add (d);
        EXPECT_EQ (declaredParams, expected.ids);
    }
}

TEST_P (EveryBundle, BusesAndLayouts)
{
    const auto& b = GetParam();
    const auto json = info (b);
    EXPECT_TRUE ((bool) json["acceptsMidi"]);
    EXPECT_FALSE ((bool) json["producesMidi"]);
    // JUCE's VST3 wrapper publishes no program list for a single program.
    EXPECT_EQ ((int) json["numPrograms"], b.lv2 ? 1 : 0);
    EXPECT_EQ (json["programName"].toString(), b.lv2 ? "Default" : "");
    EXPECT_EQ ((int) json["latency"], 0);

    const auto inputs = json["inputs"];
    ASSERT_EQ (inputs.size(), 2);
    EXPECT_EQ (inputs[0]["name"].toString(), "Input");
    EXPECT_EQ (inputs[0]["defaultLayout"].toString(), "Stereo");
    EXPECT_EQ (inputs[1]["name"].toString(), "Side Chain");
    // An LV2 host takes an optional port's bus for one off by default; the side chain is optional
    // in both builds.
    EXPECT_EQ ((bool) inputs[1]["enabledByDefault"], b.midi && ! b.lv2);
    EXPECT_EQ (json["outputs"][0]["name"].toString(), "Output");

    // Each layout becomes one string, input>output>side chain, so that "Mono>Stereo>disabled" can
    // be looked up or matched by its beginning.
    juce::StringArray layouts;
    ASSERT_NE (json["supportedLayouts"].getArray(), nullptr);
    for (const auto& l : *json["supportedLayouts"].getArray())
        layouts.add (l["in"].toString() + ">" + l["out"].toString() + ">" + l["sideChain"].toString());

    EXPECT_TRUE (layouts.contains ("Stereo>Stereo>disabled") || layouts.contains ("Stereo>Stereo>Stereo"));
    if (! b.lv2)
    {
        // Three input and output pairs, each with the side chain off and with a side chain as wide
        // as the output.
        for (const auto* l : { "Mono>Mono>disabled", "Stereo>Stereo>disabled", "Mono>Stereo>disabled",
                               "Mono>Mono>Mono", "Stereo>Stereo>Stereo", "Mono>Stereo>Stereo" })
            EXPECT_TRUE (layouts.contains (l)) << l;
        // The list must also leave things out: no stereo input into a mono output, whatever the
        // side chain, and no LCR or Quad on any of the three buses.
        for (const auto& l : layouts)
        {
            EXPECT_FALSE (l.startsWith ("Stereo>Mono")) << l;
            EXPECT_FALSE (l.contains ("LCR") || l.contains ("Quad")) << l;
        }
    }
}

TEST_P (EveryBundle, ParameterValuesSurviveSaveAndRestore)
{
    const auto& b = GetParam();
    const auto folder = freshFolder ("state");
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    const auto state = folder.getChildFile ("state.bin");
    // The sound is not examined in this test; the render is there to set parameters and write the
    // state file.
    writeWav (in, noise (2, 256, 1), 48000.0);

    const Expected expected (b.midi ? vt::kMidiBuild : vt::kPlainBuild);
    const auto before = info (b);
    ASSERT_NE (before["parameters"].getArray(), nullptr);

    // Move a spread of parameters of every kind away from their defaults.
    juce::Random random (42);
    std::map<juce::String, float> moved;
    juce::StringArray args { "render", b.path, "--in", in.getFullPathName(), "--out", out.getFullPathName(),
                             "--state-out", state.getFullPathName() };
    for (const auto& p : *before["parameters"].getArray())
    {
        // VST3 entries are matched by position and LV2 entries by ID. An index past the 324
        // parameters gives an empty string here and is skipped by the next condition.
        const auto id = b.lv2 ? lv2Id (p["id"].toString()) : expected.ids[(int) p["index"]];
        // Keeps about one parameter in four, roughly 81 of 324. The random draw comes last, so
        // entries that are not ours do not use one up, and the fixed seed repeats the choice for
        // the same list.
        if ((! b.lv2 && (int) p["index"] >= 324) || ! expected.ids.contains (id) || random.nextInt (4) != 0)
            continue;
        const float v = random.nextFloat();
        moved[id] = v;
        args.addArray ({ "--set", p["name"].toString() + "=" + juce::String (v, 6) });
    }
    // Guards against a selection so small that the test would prove little.
    ASSERT_GT (moved.size(), 40u);

    auto r = runTool (args);
    ASSERT_TRUE (r.ok()) << r.err;

    // This is a new process, so the moved values can reach it only through the state file.
    const auto after = info (b, { "--state-in", state.getFullPathName() });
    ASSERT_NE (after["parameters"].getArray(), nullptr);
    int checked = 0;
    for (const auto& p : *after["parameters"].getArray())
    {
        const auto id = b.lv2 ? lv2Id (p["id"].toString()) : ((int) p["index"] < 324 ? expected.ids[(int) p["index"]] : juce::String());
        const auto it = moved.find (id);
        if (it == moved.end())
            continue;
        ++checked;
        // Stepped parameters land on their nearest step.
        const auto steps = expected.steps[expected.ids.indexOf (id)];
        // Half the distance between steps, plus a little for rounding. With 5 steps the spacing is
        // 0.25 and the tolerance about 0.125, so 0.3 may come back as 0.25. One step, or 1000 and
        // more, is treated as continuous.
        const float tolerance = steps > 1 && steps < 1000 ? 0.5f / (float) (steps - 1) + 1.0e-5f : 1.0e-5f;
        EXPECT_NEAR ((float) p["value"], it->second, tolerance) << id;
    }
    // Without this count, a moved parameter missing from the second list would go unnoticed.
    EXPECT_EQ (checked, (int) moved.size());
}

TEST_P (EveryBundle, SoundPassesThroughBitExact)
{
    const auto& b = GetParam();
    const auto folder = freshFolder ("audio");
    // Below the output guard's ceiling (0.9988), which holds back anything at full scale.
    const auto input = noise (2, 9000, 7, 0.99f);
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, input, 48000.0);

    // JUCE's LV2 wrapper fixes the ports at the default stereo layout, so LV2 runs stereo only.
    const juce::StringArray layouts = b.lv2 ? juce::StringArray { "stereo" } : juce::StringArray { "mono", "stereo" };

    // The 9000 samples divide evenly only by block size 1. At 4096, for example, two whole blocks
    // leave 808 samples over.
    for (const auto& layout : layouts)
        for (int block : { 1, 7, 64, 512, 4096 })
        {
            SCOPED_TRACE ((layout + " block " + juce::String (block)).toStdString());
            const auto out = folder.getChildFile ("out-" + layout + "-" + juce::String (block) + ".wav");
            auto source = in;
            if (layout == "mono")
            {
                // Mono uses channel 0 of the same noise, so the comparison at the end can read
                // from input for both layouts.
                juce::AudioBuffer<float> mono (1, input.getNumSamples());
                mono.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
                source = folder.getChildFile ("mono.wav");
                writeWav (source, mono, 48000.0);
            }

            auto r = runTool ({ "render", b.path, "--in", source.getFullPathName(), "--out", out.getFullPathName(),
                                "--block", juce::String (block), "--layout", layout });
            ASSERT_TRUE (r.ok()) << r.err;
            // The comparison below starts at sample 0 on both sides, so it holds only without any
            // delay.
            EXPECT_EQ ((int) r.json["latency"], 0);

            const auto rendered = readWav (out);
            const int channels = layout == "mono" ? 1 : 2;
            // Both sizes must match before memcmp reads a full channel from each buffer.
            ASSERT_EQ (rendered.getNumChannels(), channels);
            ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
            // Compares the stored bits, not values within a tolerance. The WAV files hold 32-bit
            // floats, so writing and reading them adds no rounding.
            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ (std::memcmp (rendered.getReadPointer (ch), input.getReadPointer (ch),
                                        sizeof (float) * (size_t) input.getNumSamples()), 0) << "channel " << ch;
        }
}

INSTANTIATE_TEST_SUITE_P (Bundles, EveryBundle, testing::ValuesIn (allBundles()), bundleName);

TEST (HostTool, RefusesWhatIsNotABundle)
{
    // A tool that failed to start would also give a nonzero code, so the message is checked too,
    // to show that the tool itself refused the path.
    auto r = runTool ({ "info", "/nonexistent/Thing.so" });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (r.err.contains ("not a .vst3 or .lv2 bundle")) << r.err;
}
