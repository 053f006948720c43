/*
 * Checks the status object that getStatus builds for the page: its keys, their order, their value
 * types and how engine values are converted. The tests write straight into the processor's public
 * readings and atomics, or call its setters, then read keys back, so no audio block is run. Time
 * comes from a fake clock, and steps that depend on the timer call timerCallback by hand. Reading
 * has a side effect: getStatus resets the guard value, so the number of calls between writing and
 * checking matters.
 */
#include "processor/PluginProcessor.h"

#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Holds one processor of each build, both on the same fake clock. Changing now moves time for both
// at once, because the lambda reads the member when it is called instead of keeping a copy.
struct StatusTest : ::testing::Test
{
    // Far enough from zero that subtracting the largest age used below, 60000, gives 190000 and
    // does not wrap the unsigned counter.
    uint32_t now = 250000;
    VantrelProcessor plain { vt::kPlainBuild };
    VantrelProcessor midi { vt::kMidiBuild };

    void SetUp() override
    {
        for (auto* p : { &plain, &midi })
            p->setMillisecondClock ([this] { return now; });
    }
};

// Lists an object's property names in the order they were added, so key order can be compared as
// one joined string. A value that is no object, such as a missing key, gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}
} // namespace

TEST_F (StatusTest, StartValuesBeforeTheFirstBlock)
{
    for (auto* p : { &plain, &midi })
    {
        const auto s = p->getStatus();
        SCOPED_TRACE (p->getName().toStdString());

        // One table serves both builds; midiVersion is the one entry whose expected value depends
        // on the processor.
        const struct
        {
            const char* key;
            juce::var value;
        } expected[] {
            { "in", 0.0 }, { "out", 0.0 }, { "level", -100.0 }, { "target", -100.0 },
            { "autoDb", 0.0 }, { "handDb", 0.0 }, { "gated", true }, { "learned", false },
            { "playing", false }, { "midiVersion", p == &midi }, { "sideChain", false },
            { "key", false }, { "finding", false }, { "phone", false }, { "dropClosed", false },
            { "match", 0.0 }, { "bpm", 120.0 }, { "beatsPerBar", 4 }, { "followLive", false },
            { "keyHeard", -1 }, { "keyConf", 0.0 }, { "keyUsed", -1 }, { "roomDip", 0.0 },
            { "roomSing", false }, { "latencyMs", 0.0 }, { "ppq", -1.0 }, { "fullMix", false },
            { "moves", 0 }, { "guardDb", 0.0 }, { "rise", 0.0 }, { "peers", 0 },
        };

        for (const auto& e : expected)
        {
            ASSERT_TRUE (s.hasProperty (e.key)) << e.key;
            EXPECT_TRUE (s[e.key].equals (e.value)) << e.key << ": " << s[e.key].toString();
            // juce::var compares across types, so an int 0 equals a double 0.0 and would pass the
            // check above. These two lines pin the type as well: beatsPerBar has to arrive as an
            // int and gated as a bool.
            EXPECT_EQ (s[e.key].isBool(), e.value.isBool()) << e.key;
            EXPECT_EQ (s[e.key].isInt(), e.value.isInt()) << e.key;
        }

        EXPECT_TRUE (s["giveWay"].isArray());
        EXPECT_EQ (s["giveWay"].size(), 0);
        EXPECT_FALSE (s.hasProperty ("taste"));
        EXPECT_FALSE (s.hasProperty ("gaveWayDb"));
        EXPECT_FALSE (s.hasProperty ("gaveWayFor"));

        EXPECT_EQ (keysOf (s["sense"]).joinIntoString (","), "all,lo,mid,hi,onsets,gaps,side");
        EXPECT_EQ ((double) s["sense"]["all"], -100.0);
    }
}

TEST_F (StatusTest, GuardIsTakenByEachRequest)
{
    // A gain of 0.5 is 20 * log10 (0.5) = -6.0206 dB. The first getStatus also puts guardMin back
    // to 1, so the second call, with nothing written in between, reports 0 dB.
    plain.guardMin = 0.5f;
    EXPECT_NEAR ((double) plain.getStatus()["guardDb"], -6.0206, 1e-3);
    EXPECT_EQ ((double) plain.getStatus()["guardDb"], 0.0);
    EXPECT_EQ (plain.guardMin.load(), 1.0f);

    // A guard that closed completely still gives a number the page can show.
    plain.guardMin = 0.0f;
    const auto db = (double) plain.getStatus()["guardDb"];
    // The logarithm of 0 is minus infinity, so the result needs a floor. The test fixes no exact
    // value, just a finite one at or below -150 dB.
    EXPECT_TRUE (std::isfinite (db));
    EXPECT_LE (db, -150.0);
}

TEST_F (StatusTest, PlayingMeansABlockWithinAQuarterSecond)
{
    struct Case
    {
        uint32_t age;
        bool playing;
    };

    // The limit is exclusive: a block that began 249 ms ago still counts as playing, one that
    // began 250 ms ago does not.
    for (const auto& c : { Case { 0, true }, Case { 249, true }, Case { 250, false }, Case { 60000, false } })
    {
        plain.readings.blockStartMs = now - c.age;
        EXPECT_EQ ((bool) plain.getStatus()["playing"], c.playing) << c.age;
    }
}

TEST_F (StatusTest, EngineReadingsPassThrough)
{
    auto& r = midi.readings;
    r.inPeak = 0.5f;
    r.matchGain = 2.0f;
    r.keyHeard = 21;
    r.keyConf = 0.75f;
    r.keyUsed = 21;
    r.ppq = 16.5;
    r.bpm = 98.0f;
    r.beatsPerBar = 3;
    r.sideChain = true;
    r.senseLo = -31.5f;
    r.side = 0.25f;
    midi.phoneCheck = true;

    const auto s = midi.getStatus();
    EXPECT_EQ ((double) s["in"], 0.5);
    // The input peak goes out as the linear 0.5, but matchGain is converted as an amplitude: 20 *
    // log10 (2) = 6.0206 dB.
    EXPECT_NEAR ((double) s["match"], 6.0206, 1e-3);
    EXPECT_EQ ((int) s["keyHeard"], 21);
    EXPECT_FLOAT_EQ ((float) s["keyConf"], 0.75f);
    EXPECT_EQ ((int) s["keyUsed"], 21);
    EXPECT_EQ ((double) s["ppq"], 16.5);
    EXPECT_EQ ((double) s["bpm"], 98.0);
    EXPECT_EQ ((int) s["beatsPerBar"], 3);
    EXPECT_TRUE ((bool) s["sideChain"]);
    EXPECT_TRUE ((bool) s["phone"]);
    EXPECT_EQ ((double) s["sense"]["lo"], -31.5);
    EXPECT_EQ ((double) s["sense"]["side"], 0.25);
}

TEST_F (StatusTest, TasteShowsOnceBothSidesAreHeard)
{
    auto& r = plain.readings;
    // Compared as powers, with 10 * log10 of a ratio. The two middle entries are swapped between
    // input and output, so one doubles (+3.0103 dB) and the other halves (-3.0103 dB). The first
    // and last are equal on both sides, which is why low comes out at 0.
    const double in[] { 1e-2, 2e-3, 1e-3, 4e-3 };
    const double out[] { 1e-2, 1e-3, 2e-3, 4e-3 };

    for (size_t i = 0; i < 4; ++i)
        r.tasteIn[i] = in[i];
    EXPECT_FALSE (plain.getStatus().hasProperty ("taste")) << "silent output";

    for (size_t i = 0; i < 4; ++i)
        r.tasteOut[i] = out[i];
    const auto s = plain.getStatus();
    ASSERT_TRUE (s.hasProperty ("taste"));
    EXPECT_EQ (keysOf (s["taste"]).joinIntoString (","), "harsh,mud,low");
    EXPECT_NEAR ((double) s["taste"]["harsh"], 3.0103, 1e-3);
    EXPECT_NEAR ((double) s["taste"]["mud"], -3.0103, 1e-3);
    EXPECT_NEAR ((double) s["taste"]["low"], 0.0, 1e-4);

    // The key sits between "followLive" and "keyHeard".
    const auto keys = keysOf (s);
    EXPECT_EQ (keys.indexOf ("taste"), keys.indexOf ("followLive") + 1);
    EXPECT_EQ (keys.indexOf ("keyHeard"), keys.indexOf ("taste") + 1);
}

TEST_F (StatusTest, LatencyInMilliseconds)
{
    // Sets the rate without preparing the processor: 480 samples / 48000 Hz = 10 ms.
    plain.setRateAndBufferSizeDetails (48000.0, 512);
    plain.setLatencySamples (480);
    EXPECT_DOUBLE_EQ ((double) plain.getStatus()["latencyMs"], 10.0);

    // Each delaying ride's share, at the prepared rate.
    plain.prepareToPlay (48000.0, 512);
    const auto of = plain.getStatus()["latencyOf"];
    // A share is its delay divided by 48 samples per millisecond: 1024 gives about 21.33 ms, 128
    // about 2.67 and 6784 about 141.33. The 5 ms of makeroom equal 240 samples at this rate.
    EXPECT_NEAR ((double) of["clean"], 1024 / 48.0, 1e-9);
    EXPECT_NEAR ((double) of["deroom"], 1024 / 48.0, 1e-9);
    EXPECT_NEAR ((double) of["declick"], 128 / 48.0, 1e-9);
    EXPECT_NEAR ((double) of["makeroom"], 5.0, 1e-9);
    EXPECT_NEAR ((double) of["pitch"], 6784 / 48.0, 1e-9);
    plain.releaseResources();

    // With a rate of 0 there is nothing to divide by, so both the total and the shares have to
    // read 0.
    plain.setRateAndBufferSizeDetails (0.0, 512);
    EXPECT_EQ ((double) plain.getStatus()["latencyMs"], 0.0);
    EXPECT_EQ ((double) plain.getStatus()["latencyOf"]["clean"], 0.0);
}

TEST_F (StatusTest, RidesAndOrderAsThePageSetThem)
{
    plain.setRides (vt::RideMask { 1, 0 });
    auto s = plain.getStatus();
    ASSERT_EQ (s["rides"].size(), 1);
    EXPECT_EQ (s["rides"][0].toString(), "volume");

    // Bit order, whatever order the page listed them in; retired rides never show.
    plain.setRides (vt::ridesFromKeys ({ "makeroom", "highlight", "bend", "volume" }));
    s = plain.getStatus();
    juce::StringArray rides;
    for (const auto& k : *s["rides"].getArray())
        rides.add (k.toString());
    EXPECT_EQ (rides.joinIntoString (","), "volume,bend,makeroom");

    plain.setRides ({});
    EXPECT_EQ (plain.getStatus()["rides"].size(), 0);

    // The order is always complete and follows setOrder at once.
    plain.setOrder ({ "filter", "volume" });
    s = plain.getStatus();
    ASSERT_EQ (s["order"].size(), vt::kNumOrderKeys);
    juce::StringArray order;
    for (const auto& k : *s["order"].getArray())
        order.add (k.toString());
    EXPECT_EQ (order, plain.getOrder());
    EXPECT_EQ (order[0], "filter");
    EXPECT_LT (order.indexOf ("filter"), order.indexOf ("volume"));
}

TEST_F (StatusTest, AllKeysInOrder)
{
    // The keys a fresh processor of either build reports, in order of insertion. A key added to
    // getStatus has to be added here at the same position.
    const char* const always = "in,out,level,target,autoDb,handDb,gated,learned,playing,midiVersion,"
                                "sideChain,key,finding,phone,dropClosed,match,midi,rides,order,tourDone,"
                                "bpm,beatsPerBar,followLive,keyHeard,keyConf,keyUsed,roomDip,roomSing,"
                                "latencyMs,latencyOf,ppq,fullMix,sense,moves,guardDb,giveWay,rise,peers";
    EXPECT_EQ (keysOf (plain.getStatus()).joinIntoString (","), always);
    EXPECT_EQ (keysOf (midi.getStatus()).joinIntoString (","), always);
    EXPECT_EQ (keysOf (midi.getStatus()["midi"]).joinIntoString (","), "map,learning,queue,seen,seenMs");

    // With the taste measured and a give-way just applied, the keys that come and go join in.
    for (size_t i = 0; i < 4; ++i)
    {
        // Equal powers give 0 dB, yet the taste key appears: it depends on both sides having been
        // heard, not on a difference between them.
        plain.readings.tasteIn[i] = 1e-3;
        plain.readings.tasteOut[i] = 1e-3;
    }
    // Same build as plain, so the request lands in the table that plain reads. The tick comes
    // after the request and before the status is read, so that plain can apply it.
    VantrelProcessor asker (vt::kPlainBuild);
    asker.askToGiveWay (plain.getEnsembleIndex(), -1.0);
    plain.timerCallback();

    const auto keys = keysOf (plain.getStatus());
    EXPECT_EQ (keys.joinIntoString (","),
               juce::String (always).replace ("followLive,", "followLive,taste,") + ",gaveWayDb,gaveWayFor");
    // The asker was given no track name, so it goes by its slot number plus one: slot 1 reads
    // "Vantrel 2".
    EXPECT_EQ (plain.getStatus()["gaveWayFor"].toString(), "Vantrel " + juce::String (asker.getEnsembleIndex() + 1));

    // An instance of the other build shares no table with this one: its request goes nowhere here.
    midi.askToGiveWay (plain.getEnsembleIndex(), -2.0);
    // Moving time on by 8000 ms lets the earlier note run out. Had the other build's request
    // arrived, this tick would have applied it and gaveWayDb would still be there.
    now += 8000;
    plain.timerCallback();
    EXPECT_FALSE (plain.getStatus().hasProperty ("gaveWayDb"));
}

TEST (StatusMidi, LearnStateAndMap)
{
    vt::test::ScopedUserDir user;
    VantrelProcessor p (vt::kMidiBuild);
    uint32_t now = 0x80000010u; // past the signed range: the page gets the counter's bits as they are
    p.setMillisecondClock ([&now] { return now; });
    auto& learn = p.getMidiLearn();

    // The first name becomes the one being learned and the other two wait, hence a queue of 2.
    learn.learnAll ({ "ride", "pan", "bend" });
    auto midi = p.getStatus()["midi"];
    EXPECT_EQ (midi["learning"].toString(), "ride");
    EXPECT_EQ ((int) midi["queue"], 2);
    EXPECT_EQ (keysOf (midi["map"]).size(), 0);
    EXPECT_EQ (midi["seen"].toString(), "");
    EXPECT_EQ ((int) midi["seenMs"], 0);

    juce::MidiBuffer cc;
    // Channel 1, controller 21, value 100. It binds ride, the current target, then pan moves up
    // and bend alone stays queued.
    cc.addEvent (juce::MidiMessage::controllerEvent (1, 21, 100), 0);
    learn.pushAll (cc);
    p.timerCallback();

    midi = p.getStatus()["midi"];
    EXPECT_EQ (midi["learning"].toString(), "pan");
    EXPECT_EQ ((int) midi["queue"], 1);
    EXPECT_EQ (midi["map"]["ride"].toString(), "CC 21 ch 1");
    EXPECT_EQ (midi["seen"].toString(), "CC 21 ch 1");
    // As a signed 32-bit number, 0x80000010 is -2147483632. juce::var keeps 64-bit integers as a
    // separate type, so the isInt check also rules out a widened value.
    EXPECT_EQ ((int) midi["seenMs"], (int) (int32_t) now);
    EXPECT_TRUE (midi["seenMs"].isInt());

    // A parameter with several controls shows its last one, in the order of the bindings.
    learn.cancelLearning();
    learn.bindings.add ({ "pan", 1, 2, 0 });
    // As the last entry for pan, this one decides the text. The map still lists pan once, after
    // ride, whose binding was learned earlier.
    learn.bindings.add ({ "pan", 0, 1, 5 });
    midi = p.getStatus()["midi"];
    EXPECT_EQ (keysOf (midi["map"]).joinIntoString (","), "ride,pan");
    EXPECT_EQ (midi["map"]["pan"].toString(), "CC 5 ch 1");
    EXPECT_EQ (midi["learning"].toString(), "");
    EXPECT_EQ ((int) midi["queue"], 0);
}
