/*
 * Drives MIDI learning both through whole processors and on a bare vt::MidiLearn. The processor
 * tests push controller messages directly into the learner and then pump the message loop, since
 * bindings, parameter moves, gesture ends and the map file only show up once that loop has run.
 * The map file in the user folder is the state that two instances share. The intake tests need no
 * loop: they look at the queue and the learning list straight after the call.
 */
#include "processor/PluginProcessor.h"

#include "services/UserFolder.h"

#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

namespace
{
// Runs the loop in 10 ms slices, so done is asked again about every 10 ms. A timeout returns just
// like success, so callers must assert the outcome themselves. A done that is always false makes
// this a plain wait.
void runMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (uint32_t) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::MidiBuffer controller (int channel, int number, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), 0);
    return midi;
}

// Registers itself for its whole lifetime, so it must be destroyed before the parameter it
// watches.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    explicit GestureCount (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCount() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // The conditional yields the counter itself, so the increment lands on begins or on ends.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0;
};

class ProcessorMidiLearn : public testing::Test
{
protected:
    // As a fixture member the folder exists before a test body builds its processor and outlives
    // it.
    vt::test::ScopedUserDir user;
};

TEST_F (ProcessorMidiLearn, TheTimerLearnsMovesAndClosesTheGesture)
{
    VantrelProcessor p (vt::kMidiBuild);
    auto& learn = p.getMidiLearn();
    auto* ride = p.getParameterState().getParameter ("ride");
    // The value 64 pushed below means 64 / 127 = 0.504, right beside this start, while 80 means
    // 0.630.
    ride->setValueNotifyingHost (0.5f);

    learn.learn ("ride");
    learn.pushAll (controller (1, 11, 64));
    runMessagesUntil ([&] { return learn.learning.isEmpty(); }, 2000);
    ASSERT_EQ (learn.bindings.size(), 1);
    EXPECT_TRUE (user.dir().getChildFile ("midi-map.json").existsAsFile());

    GestureCount gestures (*ride);
    learn.pushAll (controller (1, 11, 64));
    learn.pushAll (controller (1, 11, 80));
    // The limit of 0.6 lies between 0.504 and 0.630, so the wait ends only once the second message
    // has been applied.
    runMessagesUntil ([&] { return ride->getValue() > 0.6f; }, 2000);
    EXPECT_FLOAT_EQ (ride->getValue(), 80.0f / 127.0f);
    EXPECT_EQ (gestures.begins, 1);

    // No further message is sent: the gesture has to end by itself while the loop runs.
    runMessagesUntil ([&] { return gestures.ends > 0; }, 2000);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (ProcessorMidiLearn, StartsWithTheSavedMap)
{
    // The file must be there before the processor is built, because the binding is expected
    // without running any messages.
    user.write ("midi-map.json", R"({"version": 1, "bindings": [{"param": "bend", "kind": 1, "channel": 2, "number": 0}]})");
    VantrelProcessor p (vt::kPlainBuild);
    ASSERT_EQ (p.getMidiLearn().bindings.size(), 1);
    EXPECT_EQ (p.getMidiLearn().bindings[0].describe(), "Pitch wheel ch 2");
}

// Two instances share the user folder: what one learns reaches the other within about a second,
// and a deleted map takes the bindings of both away.
TEST_F (ProcessorMidiLearn, AnotherInstancesMapIsPickedUp)
{
    VantrelProcessor a (vt::kPlainBuild), b (vt::kMidiBuild);
    runMessagesUntil ([] { return false; }, 50);

    // Only a receives the message, so b can learn of the binding through the shared file alone.
    a.getMidiLearn().learn ("pan");
    a.getMidiLearn().pushAll (controller (3, 20, 1));

    const auto start = juce::Time::getMillisecondCounter();
    runMessagesUntil ([&] { return b.getMidiLearn().bindings.size() == 1; }, 3000);
    ASSERT_EQ (b.getMidiLearn().bindings.size(), 1);
    // The sum is 1217 ms, well inside the 3000 ms wait, so a slow pick-up fails here although the
    // binding did arrive.
    EXPECT_LE (juce::Time::getMillisecondCounter() - start, 1001u + 16u + 200u);
    EXPECT_EQ (b.getMidiLearn().bindings[0].param, "pan");
    EXPECT_EQ (b.getMidiLearn().bindings[0].describe(), "CC 20 ch 3");
    EXPECT_EQ (b.getMidiMapTime(), vt::modificationTimeMs (user.dir().getChildFile ("midi-map.json")));

    user.dir().getChildFile ("midi-map.json").deleteFile();
    runMessagesUntil ([&] { return a.getMidiLearn().bindings.isEmpty() && b.getMidiLearn().bindings.isEmpty(); }, 3000);
    EXPECT_TRUE (a.getMidiLearn().bindings.isEmpty());
    EXPECT_TRUE (b.getMidiLearn().bindings.isEmpty());
}

TEST (ProcessorMidiIntake, PushAllIsRealtimeSafe)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no real-time check in this build";

    vt::MidiLearn learn;
    juce::MidiBuffer midi;
    // Three events in each of 64 rounds give the 192 that must be queued. The two messages added
    // after the loop must not count.
    for (int i = 0; i < 64; ++i)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, i, 64), i);
        midi.addEvent (juce::MidiMessage::noteOn (2, i, (juce::uint8) 100), i);
        midi.addEvent (juce::MidiMessage::pitchWheel (3, 8192), i);
    }
    // With its framing bytes this is longer than a juce::MidiMessage holds inline, so making a
    // message object of it would allocate.
    const juce::uint8 sysex[] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 64);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 3), 64);

    vt::test::resetRealtimeViolations();
    {
        vt::test::RealtimeScope scope;
        learn.pushAll (midi);
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    EXPECT_EQ (learn.numQueued(), 192);
}

TEST (ProcessorMidiIntake, LearnAllOffersTheLearnableParameters)
{
    vt::MidiLearn learn;
    // Neither name is learnable, so the call falls back to the whole learnable list: its first
    // entry is learned now and the rest wait in the queue.
    learn.learnAll ({ "autoSpeed", "mv1Target" });
    EXPECT_EQ (learn.learning, vt::learnable()[0]);
    EXPECT_EQ (learn.queue.size(), vt::learnable().size() - 1);

    // With some learnable names the others are dropped and the order given is kept.
    learn.learnAll ({ "keyAuto", "autoSpeed", "ride" });
    EXPECT_EQ (learn.learning, "keyAuto");
    EXPECT_EQ (learn.queue, juce::StringArray ({ "ride" }));
}
} // namespace
