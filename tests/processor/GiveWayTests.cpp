#include "processor/PluginProcessor.h"

#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
// Counts the change gestures and host notifications of one parameter.
struct GestureWatch : juce::AudioProcessorListener
{
    explicit GestureWatch (int index) : watched (index) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (index == watched)
        {
            ++changes;
            lastValue = value;
            changedInsideGesture = changedInsideGesture && open;
        }
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (index == watched)
        {
            ++begins;
            open = true;
        }
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index == watched)
        {
            ++ends;
            open = false;
        }
    }

    int watched;
    int begins = 0, ends = 0, changes = 0;
    bool open = false, changedInsideGesture = true;
    float lastValue = -1.0f;
};

// Instances of one build that share a hand-driven millisecond counter.
struct Rig
{
    uint32_t now = 100000;
    std::vector<std::unique_ptr<VantrelProcessor>> instances;

    VantrelProcessor& add (const vt::BuildVariant& variant = vt::kPlainBuild)
    {
        instances.push_back (std::make_unique<VantrelProcessor> (variant));
        instances.back()->setMillisecondClock ([this] { return now; });
        return *instances.back();
    }

    // What a block of the engine publishes into the instance's slot.
    void block (VantrelProcessor& p, float level, bool volumeRide = true)
    {
        p.getEnsemble().publish (p.getEnsembleIndex(), level, level, level, level, 0.0f, volumeRide, now);
        p.readings.blockStartMs = now;
    }
};

juce::RangedAudioParameter& param (VantrelProcessor& p, const char* id)
{
    return *p.getParameterState().getParameter (id);
}

float rideDb (VantrelProcessor& p)
{
    auto& ride = param (p, "ride");
    return ride.convertFrom0to1 (ride.getValue());
}

void setRideDb (VantrelProcessor& p, float db)
{
    auto& ride = param (p, "ride");
    ride.setValueNotifyingHost (ride.convertTo0to1 (db));
}

int parameterIndex (VantrelProcessor& p, const char* id)
{
    return param (p, id).getParameterIndex();
}

const juce::Array<juce::var>& gives (const juce::var& status)
{
    return *status["giveWay"].getArray();
}

void request (VantrelProcessor& from, VantrelProcessor& to, double db)
{
    from.askToGiveWay (to.getEnsembleIndex(), db);
}
} // namespace

TEST (SharedSlots, ClaimedInOrderAndFreedOnDestruction)
{
    Rig rig;
    auto& first = rig.add();
    auto& second = rig.add();
    EXPECT_EQ (first.getEnsembleIndex(), 0);
    EXPECT_EQ (second.getEnsembleIndex(), 1);

    // The other build keeps its own table.
    auto& midi = rig.add (vt::kMidiBuild);
    EXPECT_EQ (midi.getEnsembleIndex(), 0);
    EXPECT_NE (&midi.getEnsemble(), &first.getEnsemble());

    rig.instances.erase (rig.instances.begin());
    EXPECT_FALSE (vt::Ensemble::get (false).slotAt (0)->used.load());
    EXPECT_EQ (rig.add().getEnsembleIndex(), 0);
}

TEST (SharedSlots, TheSixtyFifthInstanceRunsWithoutASlot)
{
    Rig rig;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (rig.add().getEnsembleIndex(), i);

    auto& last = rig.add();
    EXPECT_EQ (last.getEnsembleIndex(), -1);

    // Three of the others are live; all sound alike, and the slotless one pushes its hand ride.
    for (int i = 0; i < 3; ++i)
        rig.block (*rig.instances[(size_t) i], -20.0f);

    last.getStatus();
    rig.now += 100;
    last.readings.handDb = 6.0f;
    auto status = last.getStatus();
    EXPECT_EQ ((int) status["peers"], 3);
    EXPECT_EQ ((float) status["rise"], 6.0f);
    EXPECT_TRUE (gives (status).isEmpty());

    // It has no slot to name, receives nothing and its track name goes nowhere.
    last.updateTrackProperties ({ "Nowhere", {} });
    EXPECT_EQ (last.getEnsemble().nameOf (last.getEnsembleIndex()), "");
    last.timerCallback();
    EXPECT_FALSE (last.getStatus().hasProperty ("gaveWayDb"));

    // A slot freed later is not taken by an instance that is already running.
    rig.instances.erase (rig.instances.begin());
    EXPECT_EQ (last.getEnsembleIndex(), -1);
    EXPECT_EQ (rig.add().getEnsembleIndex(), 0);
}

TEST (SharedSlots, TrackNamesFromTheHost)
{
    Rig rig;
    rig.add();
    rig.add();
    auto& third = rig.add();
    auto& table = third.getEnsemble();
    ASSERT_EQ (third.getEnsembleIndex(), 2);

    EXPECT_EQ (table.nameOf (2), "Vantrel 3");
    third.updateTrackProperties ({ "Backing Vocals", {} });
    EXPECT_EQ (table.nameOf (2), "Backing Vocals");
    third.updateTrackProperties ({});
    EXPECT_EQ (table.nameOf (2), "Vantrel 3");
}

TEST (SharedSlots, LivenessFollowsTheBlocks)
{
    Rig rig;
    auto& a = rig.add();
    auto& b = rig.add();

    EXPECT_EQ ((int) a.getStatus()["peers"], 0) << "no block yet";

    rig.block (b, -20.0f);
    rig.now += 1999;
    EXPECT_EQ ((int) a.getStatus()["peers"], 1);
    rig.now += 1;
    EXPECT_EQ ((int) a.getStatus()["peers"], 0) << "two seconds without a block";
    rig.block (b, -20.0f);
    EXPECT_EQ ((int) a.getStatus()["peers"], 1);
}

//==============================================================================
TEST (GiveWay, HandRideRiseOnOneTrackLowersTheOther)
{
    Rig rig;
    auto& lead = rig.add();
    auto& pad = rig.add();
    pad.updateTrackProperties ({ "Pad", {} });
    lead.updateTrackProperties ({ "Lead", {} });
    setRideDb (pad, 0.0f);

    const auto step = [&]
    {
        rig.now += 33;
        rig.block (lead, -20.0f);
        rig.block (pad, -20.0f);
    };

    // The hand ride rests at 0 dB; nothing to suggest.
    for (int i = 0; i < 30; ++i)
    {
        step();
        EXPECT_TRUE (gives (lead.getStatus()).isEmpty());
    }

    // The user pushes the lead up by 1 dB: the pad sounds alike and should give way.
    lead.readings.handDb = 1.0f;
    step();
    auto status = lead.getStatus();
    EXPECT_FLOAT_EQ ((float) status["rise"], 1.0f);
    ASSERT_EQ (gives (status).size(), 1);
    const auto& give = gives (status)[0];
    EXPECT_EQ ((int) give["slot"], pad.getEnsembleIndex());
    EXPECT_EQ (give["name"].toString(), "Pad");
    EXPECT_NEAR ((double) give["db"], -1.3, 0.01);
    EXPECT_TRUE ((bool) give["vol"]);

    // The page accepts it and the editor writes the request; the pad's next tick applies it.
    GestureWatch watch (parameterIndex (pad, "ride"));
    pad.addListener (&watch);
    request (lead, pad, (double) give["db"]);
    const uint32_t applied = rig.now + 16;
    rig.now = applied;
    pad.timerCallback();
    pad.removeListener (&watch);

    EXPECT_NEAR (rideDb (pad), (double) give["db"], 0.001);
    EXPECT_EQ (watch.begins, 1);
    EXPECT_EQ (watch.ends, 1);
    EXPECT_EQ (watch.changes, 1);
    EXPECT_TRUE (watch.changedInsideGesture);

    // The pad reports it for eight seconds.
    rig.now = applied + 7999;
    auto padStatus = pad.getStatus();
    EXPECT_NEAR ((double) padStatus["gaveWayDb"], (double) give["db"], 1e-6);
    EXPECT_EQ (padStatus["gaveWayFor"].toString(), "Lead");
    rig.now = applied + 8000;
    padStatus = pad.getStatus();
    EXPECT_FALSE (padStatus.hasProperty ("gaveWayDb"));
    EXPECT_FALSE (padStatus.hasProperty ("gaveWayFor"));
}

TEST (GiveWay, SuggestionNeedsARiseOfOneDecibel)
{
    Rig rig;
    auto& a = rig.add();
    auto& b = rig.add();

    struct Case
    {
        float rise;
        bool suggested;
    };

    for (const auto& c : { Case { 0.9f, false }, Case { 1.0f, true }, Case { 3.0f, true } })
    {
        // Four seconds at 0 dB, then the push.
        a.readings.handDb = 0.0f;
        for (int i = 0; i < 130; ++i)
        {
            rig.now += 33;
            rig.block (a, -20.0f);
            rig.block (b, -20.0f);
            a.getStatus();
        }

        a.readings.handDb = c.rise;
        rig.now += 33;
        auto status = a.getStatus();
        EXPECT_FLOAT_EQ ((float) status["rise"], c.rise);
        ASSERT_EQ (gives (status).size(), c.suggested ? 1 : 0) << c.rise;

        if (c.rise >= 3.0f)
        {
            EXPECT_NEAR ((double) gives (status)[0]["db"], -3.0103, 1e-4);
        }

        // The history holds four seconds: after a long pause the next request starts over.
        rig.now += 4001;
        rig.block (a, -20.0f);
        rig.block (b, -20.0f);
        status = a.getStatus();
        EXPECT_EQ ((float) status["rise"], 0.0f);
        EXPECT_TRUE (gives (status).isEmpty());
    }
}

//==============================================================================
TEST (ProcessorTimer, AppliesEachRequestOnceWithinTheRange)
{
    Rig rig;
    auto& asker = rig.add();
    auto& rider = rig.add();
    asker.updateTrackProperties ({ "Drums", {} });

    struct Case
    {
        float rideBefore;
        double request;
        float rideAfter;
        float reported;
    };

    const Case cases[] {
        { 0.0f, -2.0, -2.0f, -2.0f },
        { -29.0f, -2.0, -30.0f, -2.0f },   // the ride's range ends at -30 dB
        { 11.0f, 3.0, 11.0f, 0.0f },       // a give-way never raises a ride
        { 0.0f, -9.0, -3.0103f, -3.0103f }, // nor lowers it by more than half the power
    };

    for (const auto& c : cases)
    {
        setRideDb (rider, c.rideBefore);
        request (asker, rider, c.request);
        rig.now += 16;
        rider.timerCallback();
        EXPECT_NEAR (rideDb (rider), c.rideAfter, 0.001) << c.request;

        const auto status = rider.getStatus();
        EXPECT_NEAR ((double) status["gaveWayDb"], c.reported, 1e-4);
        EXPECT_EQ (status["gaveWayFor"].toString(), "Drums");

        // However often the timer runs, the same request is not applied again.
        setRideDb (rider, 0.0f);
        for (int i = 0; i < 5; ++i)
        {
            rig.now += 16;
            rider.timerCallback();
        }
        EXPECT_NEAR (rideDb (rider), 0.0f, 1e-4);
    }
}

TEST (ProcessorTimer, OnlyTheLastOfTwoRequestsIsApplied)
{
    Rig rig;
    auto& first = rig.add();
    auto& second = rig.add();
    auto& rider = rig.add();
    first.updateTrackProperties ({ "First", {} });
    second.updateTrackProperties ({ "Second", {} });
    setRideDb (rider, 0.0f);

    GestureWatch watch (parameterIndex (rider, "ride"));
    rider.addListener (&watch);
    request (first, rider, -1.0);
    request (second, rider, -2.5);
    rig.now += 16;
    rider.timerCallback();
    rig.now += 16;
    rider.timerCallback();
    rider.removeListener (&watch);

    EXPECT_NEAR (rideDb (rider), -2.5, 0.001);
    EXPECT_EQ (watch.begins, 1);
    EXPECT_EQ (watch.changes, 1);
    EXPECT_EQ (rider.getStatus()["gaveWayFor"].toString(), "Second");
}

TEST (ProcessorTimer, ANewOwnerIgnoresRequestsMadeToItsSlotBefore)
{
    Rig rig;
    auto& asker = rig.add();
    rig.add();
    request (asker, *rig.instances[1], -2.0);
    rig.instances.pop_back();

    auto& fresh = rig.add();
    ASSERT_EQ (fresh.getEnsembleIndex(), 1);
    setRideDb (fresh, 0.0f);
    rig.now += 16;
    fresh.timerCallback();
    EXPECT_NEAR (rideDb (fresh), 0.0f, 1e-4);
    EXPECT_FALSE (fresh.getStatus().hasProperty ("gaveWayDb"));

    // Its own requests arrive as usual.
    request (asker, fresh, -1.0);
    fresh.timerCallback();
    EXPECT_NEAR (rideDb (fresh), -1.0, 0.001);
}

TEST (ProcessorTimer, BassFindingSetsBothParametersOnce)
{
    Rig rig;
    auto& p = rig.add();
    GestureWatch delayWatch (parameterIndex (p, "basslock"));
    GestureWatch flipWatch (parameterIndex (p, "basslockFlip"));
    p.addListener (&delayWatch);
    p.addListener (&flipWatch);

    // What block processing publishes: the result first, the flag last.
    p.foundDelay = 0.375f;
    p.foundFlip = true;
    p.foundReady = true;
    p.timerCallback();
    p.timerCallback();

    EXPECT_FALSE (p.foundReady.load());
    EXPECT_NEAR (param (p, "basslock").convertFrom0to1 (param (p, "basslock").getValue()), 0.375f, 1e-6);
    EXPECT_EQ (param (p, "basslockFlip").getValue(), 1.0f);

    for (auto* w : { &delayWatch, &flipWatch })
    {
        EXPECT_EQ (w->begins, 1);
        EXPECT_EQ (w->ends, 1);
        EXPECT_EQ (w->changes, 1);
        EXPECT_TRUE (w->changedInsideGesture);
    }

    // An unchanged result still comes as a gesture of each parameter.
    p.foundReady = true;
    p.timerCallback();
    EXPECT_EQ (delayWatch.begins, 2);
    EXPECT_EQ (flipWatch.begins, 2);

    p.foundFlip = false;
    p.foundReady = true;
    p.timerCallback();
    EXPECT_EQ (param (p, "basslockFlip").getValue(), 0.0f);

    p.removeListener (&delayWatch);
    p.removeListener (&flipWatch);
}

TEST (GiveWay, SlotsStayConsistentUnderConcurrentUse)
{
    Rig rig;
    auto& own = rig.add();
    auto& peer = rig.add();
    auto& asker = rig.add();
    own.setMillisecondClock ([] { return juce::Time::getMillisecondCounter(); });

    constexpr int requests = 2000;
    std::atomic<bool> stop { false };
    const int startSerial = own.getEnsemble().slotAt (own.getEnsembleIndex())->requestSerial.load();

    // The peer's render thread publishes its blocks; another instance's message thread asks
    // the own instance to give way; the own message thread ticks and builds status objects.
    std::thread render ([&]
    {
        while (! stop.load())
            peer.getEnsemble().publish (peer.getEnsembleIndex(), -20.0f, -20.0f, -21.0f, -25.0f, 0.0f,
                                        true, juce::Time::getMillisecondCounter());
    });

    std::thread other ([&]
    {
        for (int i = 0; i < requests; ++i)
        {
            asker.askToGiveWay (own.getEnsembleIndex(), -0.001 * (i % 100));
            asker.updateTrackProperties ({ "Take " + juce::String (i % 7), {} });
        }
    });

    for (int i = 0; i < 3000; ++i)
    {
        own.readings.handDb = (float) (i % 40) * 0.1f;
        own.timerCallback();
        const auto status = own.getStatus();
        EXPECT_LE (status["peers"].operator int(), 2);

        if (status.hasProperty ("gaveWayFor"))
        {
            const auto name = status["gaveWayFor"].toString();
            EXPECT_TRUE (name == "Vantrel 3" || name.startsWith ("Take ")) << name;
        }
    }

    other.join();
    stop = true;
    render.join();

    own.timerCallback();
    EXPECT_EQ (own.getEnsemble().slotAt (own.getEnsembleIndex())->requestSerial.load(), startSerial + requests);
    EXPECT_LE (rideDb (own), 0.0f);
}

TEST (ProcessorTimer, MidiMapChecksComeAboutOneSecondApart)
{
    vt::test::ScopedUserDir user;
    Rig rig;
    auto& learner = rig.add();
    auto& other = rig.add (vt::kMidiBuild);
    const auto mapFile = user.dir().getChildFile ("midi-map.json");

    const uint32_t firstCheck = rig.now;
    other.timerCallback();

    learner.getMidiLearn().learn ("pan");
    juce::MidiBuffer cc;
    cc.addEvent (juce::MidiMessage::controllerEvent (3, 20, 90), 0);
    learner.getMidiLearn().pushAll (cc);
    learner.timerCallback();
    ASSERT_TRUE (mapFile.existsAsFile());

    struct Step
    {
        uint32_t at;
        int bindings;
    };

    // Checks come at least 1001 ms apart, counted from the last check.
    for (const auto& step : { Step { 16, 0 }, Step { 1000, 0 }, Step { 1001, 1 } })
    {
        rig.now = firstCheck + step.at;
        other.timerCallback();
        EXPECT_EQ (other.getMidiLearn().bindings.size(), step.bindings) << step.at;
    }
    const uint32_t secondCheck = rig.now;

    // A rewrite that keeps the file's time is not noticed.
    struct stat before {};
    ASSERT_EQ (::stat (mapFile.getFullPathName().toRawUTF8(), &before), 0);
    mapFile.replaceWithText (R"({"version": 1, "bindings": []})");
    const struct timespec times[] { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, mapFile.getFullPathName().toRawUTF8(), times, 0), 0);
    rig.now = secondCheck + 1001;
    other.timerCallback();
    EXPECT_EQ (other.getMidiLearn().bindings.size(), 1);

    // A removed map takes the bindings away at the next check.
    mapFile.deleteFile();
    rig.now += 500;
    other.timerCallback();
    EXPECT_EQ (other.getMidiLearn().bindings.size(), 1);
    rig.now += 501;
    other.timerCallback();
    EXPECT_EQ (other.getMidiLearn().bindings.size(), 0);
}

// Two tracks carrying the same kind of sound, both rendered by the engine: pushing the hand ride
// of one makes its status list the other, and the request lowers the other's ride.
TEST (GiveWay, EndToEndThroughRenderedBlocks)
{
    vt::test::ScopedUserDir user;
    Rig rig;
    auto& lead = rig.add();
    auto& pad = rig.add();
    lead.updateTrackProperties ({ "Lead", {} });

    constexpr double rate = 48000.0;
    constexpr int block = 1584; // 33 ms
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    juce::Random noise (7);
    int64_t pos = 0;

    for (auto* p : { &lead, &pad })
    {
        p->setRides (vt::RideMask::bit (0));
        setRideDb (*p, 0.0f);
        p->enableAllBuses();
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
    }

    // A chord with a little noise: level and band shape alike on both tracks.
    const auto render = [&] (VantrelProcessor& p, int64_t start)
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            const double t = (double) (start + i) / rate;
            const auto x = (float) (0.1 * std::sin (6.2832 * 110.0 * t) + 0.05 * std::sin (6.2832 * 880.0 * t)
                                    + 0.02 * std::sin (6.2832 * 5000.0 * t) + 0.01 * (noise.nextFloat() - 0.5f));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        p.processBlock (buffer, midi);
    };

    const auto step = [&]
    {
        rig.now += 33;
        render (lead, pos);
        render (pad, pos);
        pos += block;
        return lead.getStatus();
    };

    juce::var status;
    for (int i = 0; i < 150; ++i) // five seconds for the analysis to settle
        status = step();

    // The blocks keep both slots live and carry the volume-ride flag.
    EXPECT_EQ ((int) status["peers"], 1);
    EXPECT_TRUE ((bool) status["playing"]);
    EXPECT_TRUE (gives (status).isEmpty());
    const auto* padSlot = pad.getEnsemble().slotAt (pad.getEnsembleIndex());
    EXPECT_TRUE (padSlot->vol.load());
    EXPECT_EQ (padSlot->heartbeat.load(), rig.now);

    // The user pushes the lead's hand ride up by 3 dB.
    setRideDb (lead, 3.0f);
    juce::var suggestion;
    for (int i = 0; i < 30 && suggestion.isVoid(); ++i)
    {
        status = step();
        if (! gives (status).isEmpty())
            suggestion = gives (status)[0];
    }

    EXPECT_GE ((double) status["rise"], 1.0);

    // Both slots carry the measured input (two channels of about -21.9 dB each), the same as
    // the status shows; the rider's gain comes after the analysis and leaves it alone.
    const auto* leadSlot = lead.getEnsemble().slotAt (lead.getEnsembleIndex());
    EXPECT_NEAR (padSlot->level.load(), -18.89f, 0.3f);
    EXPECT_NEAR (leadSlot->level.load(), padSlot->level.load(), 0.1f);
    EXPECT_EQ ((float) (double) status["sense"]["all"], leadSlot->level.load());

    ASSERT_FALSE (suggestion.isVoid()) << "no suggestion after the push; rise " << (double) status["rise"];
    EXPECT_EQ ((int) suggestion["slot"], pad.getEnsembleIndex());
    EXPECT_EQ (suggestion["name"].toString(), "Vantrel 2");
    EXPECT_TRUE ((bool) suggestion["vol"]);
    const double db = suggestion["db"];
    EXPECT_LT (db, -0.2);
    EXPECT_GE (db, -3.0103);

    // The page accepts: the lead asks the pad, whose next tick lowers its ride as one gesture.
    GestureWatch watch (parameterIndex (pad, "ride"));
    pad.addListener (&watch);
    lead.askToGiveWay ((int) suggestion["slot"], db);
    rig.now += 16;
    pad.timerCallback();
    pad.removeListener (&watch);

    EXPECT_NEAR (rideDb (pad), db, 0.001);
    EXPECT_EQ (watch.begins, 1);
    EXPECT_EQ (watch.ends, 1);
    EXPECT_TRUE (watch.changedInsideGesture);

    const auto padStatus = pad.getStatus();
    EXPECT_NEAR ((double) padStatus["gaveWayDb"], db, 1e-5);
    EXPECT_EQ (padStatus["gaveWayFor"].toString(), "Lead");

    // The pad's engine follows its lowered ride.
    for (int i = 0; i < 30; ++i)
        step();
    EXPECT_NEAR ((double) pad.getStatus()["handDb"], db, 0.1);
}
