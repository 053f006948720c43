/*
 * Exercises a MIDI-learning service against a real processor's parameters. Events are pushed into
 * a ring and handled when the service call runs: an event either teaches a waiting parameter its
 * control, which saves the map file at once, or moves the parameter already bound to it. The
 * fixture gives each test its own temporary folder and helpers that push, then service. The clock
 * is an argument, so gesture timeouts are tested without waiting. The ring tests do without the
 * fixture.
 */
#include "services/MidiLearn.h"
#include "processor/PluginProcessor.h"
#include "services/UserFolder.h"

#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <thread>

namespace
{
vt::MidiEvent cc (int channel, int number, int value127)
{
    return { vt::MidiEvent::controlChange, (uint8_t) channel, (uint8_t) number, (float) value127 / 127.0f };
}

// For positions between the 128 steps, such as 0.0009 and 0.001 on either side of the press
// threshold for learning.
vt::MidiEvent cv (int channel, int number, float value)
{
    return { vt::MidiEvent::controlChange, (uint8_t) channel, (uint8_t) number, value };
}

// Keeps the nanoseconds, so setModification can put back exactly the same time. If stat fails, the
// zeroed struct gives time 0.
timespec modificationOf (const juce::File& f)
{
    struct stat info {};
    ::stat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mtim;
}

bool setModification (const juce::File& f, timespec t)
{
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const timespec times[2] { { 0, UTIME_OMIT }, t };
    return ::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0) == 0;
}

vt::MidiEvent noteOn (int channel, int note) { return { vt::MidiEvent::noteOn, (uint8_t) channel, (uint8_t) note, 1.0f }; }
vt::MidiEvent noteOff (int channel, int note) { return { vt::MidiEvent::noteOff, (uint8_t) channel, (uint8_t) note, 0.0f }; }
vt::MidiEvent wheel (int channel, float value) { return { vt::MidiEvent::pitchWheel, (uint8_t) channel, 0, value }; }

// Records what the host would see of one parameter: its values and its change gestures.
struct HostView : juce::AudioProcessorParameter::Listener
{
    // The parameter holds a plain pointer to this listener, so a HostView must be gone before its
    // parameter is; the destructor signs it off.
    explicit HostView (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~HostView() override { param.removeListener (this); }

    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& param;
    std::vector<float> values;
    int begins = 0, ends = 0;
};

class MidiLearnTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks a free name, so the folder has to be made. The map file itself
        // is not created, and a test starts with no map.
        dir = juce::File::createTempFile ("midi-learn");
        dir.createDirectory();
        learn.mapFile = dir.getChildFile ("midi-map.json");
    }

    void TearDown() override { dir.deleteRecursively(); }

    // The ID must exist, since getParameter returns null for an unknown one.
    juce::RangedAudioParameter& param (const juce::String& id) { return *processor.getParameterState().getParameter (id); }

    void setNormalised (const juce::String& id, float v) { param (id).setValueNotifyingHost (v); }

    // All events are queued before one service call, so they are handled in order in a single
    // pass. While the default time is repeated, no gesture grows old enough to close.
    void send (std::initializer_list<vt::MidiEvent> events, uint32_t at = 1000)
    {
        for (const auto& e : events)
            learn.push (e);
        learn.service (processor.getParameterState(), at);
    }

    // The event must be one the parameter accepts, or learning stays on and the assertion fails. A
    // failed assertion leaves this helper only, and the calling test goes on.
    void bind (const juce::String& id, vt::MidiEvent e)
    {
        learn.learn (id);
        send ({ e });
        ASSERT_TRUE (learn.learning.isEmpty());
    }

    juce::String mapText() const { return learn.mapFile.loadFileAsString(); }

    VantrelProcessor processor { vt::kPlainBuild };
    vt::MidiLearn learn;
    juce::File dir;
};

//==============================================================================
TEST (MidiEvent, FromBytes)
{
    struct Case { std::vector<uint8_t> bytes; bool queued; int kind, channel, number; float value; };
    // The status byte's low four bits give the channel from 0, reported from 1. A wheel sends its
    // low seven bits first: 0x00, 0x40 is 64 * 128 = 8192 of 16383, a hair above the middle. A
    // note-on with velocity 0 counts as a note-off, and a note-off's own velocity is dropped.
    const Case cases[] {
        { { 0xb0, 21, 127 }, true, 0, 1, 21, 1.0f },
        { { 0xbf, 7, 64 }, true, 0, 16, 7, 64.0f / 127.0f },
        { { 0xe2, 0x7f, 0x7f }, true, 1, 3, 0, 1.0f },
        { { 0xe2, 0x00, 0x40 }, true, 1, 3, 0, 8192.0f / 16383.0f },
        { { 0x90, 60, 100 }, true, 2, 1, 60, 1.0f },
        { { 0x91, 60, 0 }, true, 3, 2, 60, 0.0f },
        { { 0x85, 61, 64 }, true, 3, 6, 61, 0.0f },
        { { 0xa0, 60, 10 }, false, 0, 0, 0, 0.0f },  // aftertouch
        { { 0xc0, 5, 0 }, false, 0, 0, 0, 0.0f },    // program change
        { { 0xf0, 1, 0xf7 }, false, 0, 0, 0, 0.0f }, // system exclusive
        { { 0xb0, 21 }, false, 0, 0, 0, 0.0f },      // cut short
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()).toStdString());
        vt::MidiEvent e;
        ASSERT_EQ (vt::MidiEvent::fromBytes (c.bytes.data(), (int) c.bytes.size(), e), c.queued);
        if (! c.queued)
            continue;
        EXPECT_EQ (e.kind, c.kind);
        EXPECT_EQ (e.channel, c.channel);
        EXPECT_EQ (e.number, c.number);
        EXPECT_FLOAT_EQ (e.value, c.value);
    }
}

TEST (Binding, Describe)
{
    // Octaves count from -2: note 60 is C of octave 60 / 12 - 2 = 3, and 127 is seven semitones
    // above the C of octave 8, so G8. Notes 200 and -1 get an empty name, a wheel on channel 0
    // leaves the channel off, and the unknown kind 7 is worded as a controller.
    const std::pair<vt::Binding, const char*> cases[] {
        { { "x", 0, 1, 21 }, "CC 21 ch 1" },
        { { "x", 0, 16, 0 }, "CC 0 ch 16" },
        { { "x", 1, 3, 0 }, "Pitch wheel ch 3" },
        { { "x", 1, 0, 0 }, "Pitch wheel" },
        { { "x", 2, 1, 60 }, "Key C3" },
        { { "x", 2, 1, 0 }, "Key C-2" },
        { { "x", 2, 1, 127 }, "Key G8" },
        { { "x", 2, 1, 61 }, "Key C#3" },
        { { "x", 2, 1, 200 }, "Key " },
        { { "x", 2, 1, -1 }, "Key " },
        { { "x", 7, 2, -5 }, "CC -5 ch 2" },
    };

    for (const auto& [b, text] : cases)
        EXPECT_EQ (b.describe(), text);
}

//==============================================================================
TEST_F (MidiLearnTest, FullRingKeepsTheNewest511)
{
    // Every event learns the next of 600 made-up IDs, so the bindings list what was handled.
    juce::StringArray ids;
    for (int i = 0; i < 600; ++i)
        ids.add ("p" + juce::String (i));
    // With one list given as both arguments no ID is filtered out, so all 600 wait in order.
    learn.learnAll (ids, ids);
    learn.mapFile = juce::File(); // 511 saves are not the point here

    for (int i = 0; i < 600; ++i)
        learn.push (cc (1 + i / 128, i % 128, 1));

    EXPECT_EQ (learn.numQueued(), 511);
    learn.service (processor.getParameterState(), 1000);

    ASSERT_EQ (learn.bindings.size(), 511);
    for (int k = 0; k < 511; ++k)
    {
        // The oldest 600 - 511 = 89 events were overwritten, so the first binding comes from event
        // 89.
        const int i = 600 - 511 + k;
        EXPECT_EQ (learn.bindings[k].channel, 1 + i / 128);
        EXPECT_EQ (learn.bindings[k].number, i % 128);
    }
    EXPECT_EQ (learn.numQueued(), 0);
}

TEST (MidiLearnRing, PushIsRealtimeSafe)
{
    // Without the check the count would stay zero whatever push did, so a pass would mean nothing.
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no real-time check in this build";

    vt::MidiLearn learn;
    vt::test::resetRealtimeViolations();
    {
        vt::test::RealtimeScope scope;
        // 2000 events run far past the 511 that fit, which puts the overwriting path under the
        // check as well.
        for (int i = 0; i < 2000; ++i)
            learn.push (cc (1, i % 128, 64));
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
}

// A render thread pushing while the timer takes: nothing is handed over twice, out of order or
// half-written, and what is lost is lost only because the ring was full.
TEST (MidiLearnRing, ProducerAndConsumerAtOnce)
{
    vt::MidiLearn learn;
    constexpr int total = 300000;
    std::atomic<bool> done { false };

    std::thread render ([&]
    {
        for (int i = 0; i < total; ++i)
        {
            // All four fields derive from i, so a torn event betrays itself. For i = 1000 they are
            // 0, 10, 15 and 1000. A float holds whole numbers exactly up to 16777216, well above
            // the total.
            learn.push ({ (uint8_t) (i & 3), (uint8_t) ((i >> 2) & 15), (uint8_t) ((i >> 6) & 127), (float) i });
            if ((i & 255) == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    std::array<vt::MidiEvent, vt::MidiLearn::kRingSize - 1> out;
    int last = -1, received = 0, bad = 0;

    for (;;)
    {
        // Read before taking: if the producer had finished by then, an empty take proves the ring
        // is drained. Read afterwards, it could miss events pushed between the two.
        const bool finished = done.load();
        const int n = learn.take (out);

        for (int k = 0; k < n; ++k)
        {
            const int i = (int) out[(size_t) k].value;
            // Gaps in i are allowed, as overwritten events leave them; a repeat or a step back is
            // not.
            if (i <= last || out[(size_t) k].kind != (i & 3) || out[(size_t) k].channel != ((i >> 2) & 15)
                || out[(size_t) k].number != ((i >> 6) & 127))
                ++bad;
            last = i;
        }
        received += n;

        if (finished && n == 0)
            break;
    }

    render.join();
    EXPECT_EQ (bad, 0);
    // The ring drops the oldest, so the last event pushed must get through. How many others do
    // depends on scheduling, hence the loose check on received.
    EXPECT_EQ (last, total - 1);
    EXPECT_GT (received, 0);
}

//==============================================================================
TEST_F (MidiLearnTest, LearnsAndSaves)
{
    learn.learn ("ride");
    send ({ noteOn (1, 60) });
    EXPECT_EQ (learn.learning, "ride") << "a key does not learn a continuous parameter";
    EXPECT_TRUE (learn.bindings.isEmpty());
    EXPECT_EQ (learn.seen, "Key C3");

    send ({ cc (2, 21, 40) }, 1234);
    ASSERT_EQ (learn.bindings.size(), 1);
    EXPECT_EQ (learn.bindings[0].param, "ride");
    EXPECT_EQ (learn.bindings[0].describe(), "CC 21 ch 2");
    EXPECT_EQ (learn.seen, "CC 21 ch 2");
    EXPECT_EQ (learn.seenMs, 1234u);
    EXPECT_TRUE (learn.learning.isEmpty());
    EXPECT_TRUE (mapText().contains ("\"ride\""));
}

TEST_F (MidiLearnTest, LearningMovesNoParameter)
{
    setNormalised ("ride", 0.5f);
    bind ("ride", cc (1, 7, 60));
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.5f);
}

TEST_F (MidiLearnTest, SwitchLearnsAKeyOrAPressButNotARelease)
{
    learn.learn ("widthLow");
    send ({ cc (1, 20, 0) });
    EXPECT_TRUE (learn.bindings.isEmpty());
    EXPECT_EQ (learn.learning, "widthLow");

    send ({ noteOn (3, 64) });
    ASSERT_EQ (learn.bindings.size(), 1);
    EXPECT_EQ (learn.bindings[0].kind, vt::Binding::key);

    learn.learn ("tremStereo");
    // For learning, a controller counts as pressed from 0.001 on, far below the halfway point at
    // which an already bound switch toggles.
    send ({ cv (1, 20, 0.0009f) });
    EXPECT_EQ (learn.bindings.size(), 1);
    send ({ cv (1, 20, 0.001f) });
    ASSERT_EQ (learn.bindings.size(), 2);
    EXPECT_EQ (learn.bindings[1].param, "tremStereo");
}

TEST_F (MidiLearnTest, NoteOffNeverLearnsNorShows)
{
    learn.learn ("widthLow");
    send ({ noteOff (1, 60) });
    EXPECT_TRUE (learn.bindings.isEmpty());
    EXPECT_TRUE (learn.seen.isEmpty());
    EXPECT_EQ (learn.learning, "widthLow");
}

TEST_F (MidiLearnTest, OneControlPerParameterAndOneParameterPerControl)
{
    bind ("ride", cc (1, 1, 10));
    bind ("ride", cc (1, 2, 10));   // the parameter takes the new control
    ASSERT_EQ (learn.bindings.size(), 1);
    EXPECT_EQ (learn.bindings[0].number, 2);

    bind ("bend", cc (1, 2, 10));   // the control moves to the new parameter
    ASSERT_EQ (learn.bindings.size(), 1);
    EXPECT_EQ (learn.bindings[0].param, "bend");

    bind ("pan", wheel (2, 0.5f));
    // Added by hand because a wheel event from the helper carries number 0. Learning trem then
    // removes both pan and width from channel 2, leaving bend and trem.
    learn.bindings.add ({ "width", vt::Binding::pitchWheel, 2, 99 });
    bind ("trem", wheel (2, 0.1f)); // any number: one wheel per channel
    ASSERT_EQ (learn.bindings.size(), 2);
    EXPECT_EQ (learn.bindings[1].param, "trem");
}

TEST_F (MidiLearnTest, LearnAllWalksTheQueue)
{
    // The first list sets the order and is cut down to IDs found in the second: nope drops out,
    // ride is learned and bend waits.
    learn.learnAll ({ "nope", "ride", "bend" }, { "bend", "ride", "pan" });
    EXPECT_EQ (learn.learning, "ride");
    EXPECT_EQ (learn.queue, juce::StringArray ({ "bend" }));

    send ({ cc (1, 1, 5) });
    EXPECT_EQ (learn.learning, "bend");
    send ({ cc (1, 2, 5) });
    EXPECT_TRUE (learn.learning.isEmpty());
    EXPECT_EQ (learn.bindings.size(), 2);

    // When nothing of the first list survives, the second is walked whole.
    learn.learnAll ({ "nope" }, { "bend", "ride", "pan" });
    EXPECT_EQ (learn.learning, "bend");
    EXPECT_EQ (learn.queue.size(), 2);

    learn.cancelLearning();
    EXPECT_TRUE (learn.learning.isEmpty());
    EXPECT_TRUE (learn.queue.isEmpty());
}

//==============================================================================
TEST_F (MidiLearnTest, SoftTakeoverEngagesOnCrossingOrNearby)
{
    bind ("ride", cc (1, 7, 0));
    setNormalised ("ride", 0.5f);

    send ({ cv (1, 7, 0.1f), cv (1, 7, 0.2f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.5f);

    // From 0.2 to 0.6 the control passes 0.5 and is picked up; from here on it is followed
    // directly.
    send ({ cv (1, 7, 0.6f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.6f);

    send ({ cv (1, 7, 0.65f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.65f);

    bind ("bend", cc (1, 8, 0));   // learning again clears the pick-up
    setNormalised ("bend", 0.5f);
    // 0.48 does not cross 0.5 but is near enough to engage by itself.
    send ({ cv (1, 8, 0.48f) });
    EXPECT_FLOAT_EQ (param ("bend").getValue(), 0.48f);
}

TEST_F (MidiLearnTest, SomethingElseMovingTheParameterDisengages)
{
    bind ("ride", cc (1, 7, 0));
    setNormalised ("ride", 0.5f);
    send ({ cv (1, 7, 0.5f) });
    ASSERT_FLOAT_EQ (param ("ride").getValue(), 0.5f);

    // The jump from 0.5 to 0.8 is not one the control made, so the control loses its hold until it
    // comes back to the parameter.
    setNormalised ("ride", 0.8f); // automation
    send ({ cv (1, 7, 0.52f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.8f);
    send ({ cv (1, 7, 0.7f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.8f);
    send ({ cv (1, 7, 0.81f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.81f);

    setNormalised ("ride", 0.825f); // a small nudge keeps the pick-up
    // Going from 0.81 to 0.3 neither crosses 0.825 nor ends near it, so the parameter can follow
    // only because the pick-up held.
    send ({ cv (1, 7, 0.3f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.3f);
}

// A choice shows only its steps; a control moved slowly across the range must carry the choice
// along step by step, whichever step it starts from.
TEST_F (MidiLearnTest, ChoiceFollowsASlowControl)
{
    auto& type = param ("driveType"); // four choices
    bind ("driveType", cc (1, 9, 0));

    for (const int start : { 0, 2 })
    {
        SCOPED_TRACE (start);
        type.setValueNotifyingHost (type.convertTo0to1 ((float) start));

        int reached = -1;
        for (int v = 0; v <= 127; ++v)
        {
            send ({ cc (1, 9, v) });
            // The step nearest the control: 60/127 is about 0.472, times 3 is 1.42, so choice 1,
            // shown as 0.333. That gap of 0.14 must not be taken for an outside move, or the
            // control would lose the choice between steps.
            const float shown = type.convertTo0to1 (type.convertFrom0to1 ((float) v / 127.0f));
            // Until the control comes near the starting step it has no hold. Starting at choice 2,
            // at 0.667, checking begins at 0.637, which is position 81.
            if (v / 127.0f >= type.convertTo0to1 ((float) start) - 0.03f)
            {
                ASSERT_FLOAT_EQ (type.getValue(), shown) << "control at " << v;
            }
            reached = juce::roundToInt (type.convertFrom0to1 (type.getValue()));
        }
        EXPECT_EQ (reached, 3);

        // On the way down no position is exempt: the control was engaged at the top and must keep
        // its hold.
        for (int v = 127; v >= 0; --v)
        {
            send ({ cc (1, 9, v) });
            ASSERT_FLOAT_EQ (type.getValue(), type.convertTo0to1 (type.convertFrom0to1 ((float) v / 127.0f)))
                << "control at " << v;
        }
    }
}

TEST_F (MidiLearnTest, ChoiceMovedBySomethingElseIsPickedUpAgain)
{
    auto& type = param ("driveType");
    bind ("driveType", cc (1, 9, 0));
    send ({ cc (1, 9, 0), cc (1, 9, 10) });
    ASSERT_FLOAT_EQ (type.getValue(), 0.0f);

    type.setValueNotifyingHost (1.0f); // the host picks "Fuzz"
    send ({ cc (1, 9, 12) });
    EXPECT_FLOAT_EQ (type.getValue(), 1.0f);
    // Reaching the parameter's value picks it up without a visible change; the next event, 90/127
    // times 3 = 2.13, then moves it to choice 2.
    send ({ cc (1, 9, 127) });
    EXPECT_FLOAT_EQ (type.getValue(), 1.0f);
    send ({ cc (1, 9, 90) });
    EXPECT_FLOAT_EQ (type.getValue(), type.convertTo0to1 (2.0f));
}

TEST_F (MidiLearnTest, StutterIsMomentary)
{
    bind ("stutter", noteOn (1, 36));
    HostView host (param ("stutter"));

    send ({ noteOn (1, 36) });
    EXPECT_FLOAT_EQ (param ("stutter").getValue(), 1.0f);
    send ({ noteOn (1, 36) });
    send ({ noteOff (1, 37), noteOff (2, 36) });
    EXPECT_FLOAT_EQ (param ("stutter").getValue(), 1.0f);
    send ({ noteOff (1, 36) });
    EXPECT_FLOAT_EQ (param ("stutter").getValue(), 0.0f);

    // One complete gesture for the press and one for the release; the repeated press and the
    // releases of another key or channel add none.
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);
}

TEST_F (MidiLearnTest, OtherSwitchesToggleOnPresses)
{
    bind ("widthLow", cc (1, 20, 127)); // on by default
    HostView host (param ("widthLow"));

    send ({ cc (1, 20, 127) });
    EXPECT_FLOAT_EQ (param ("widthLow").getValue(), 0.0f);
    // 63/127 is just under a half and 64/127 just over, so 63 still counts as released.
    send ({ cc (1, 20, 0), cc (1, 20, 63) });
    EXPECT_FLOAT_EQ (param ("widthLow").getValue(), 0.0f);
    send ({ cc (1, 20, 64) });
    EXPECT_FLOAT_EQ (param ("widthLow").getValue(), 1.0f);
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);

    bind ("tremStereo", noteOn (1, 40));
    send ({ noteOn (1, 40), noteOff (1, 40) });
    EXPECT_FLOAT_EQ (param ("tremStereo").getValue(), 1.0f);
    send ({ noteOn (1, 40) });
    EXPECT_FLOAT_EQ (param ("tremStereo").getValue(), 0.0f);
}

TEST_F (MidiLearnTest, GestureStaysOpenWhileMovingAndClosesAfter351ms)
{
    bind ("ride", cc (1, 7, 0));
    setNormalised ("ride", 0.0f);
    HostView host (param ("ride"));

    uint32_t t = 5000;
    for (int i = 0; i < 10; ++i, t += 100)
        send ({ cc (1, 7, i) }, t);

    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 0);

    // The last event came at 5900, as t was stepped once more after it. At 6250 the gesture is
    // still open and at 6251 it closes.
    const uint32_t lastMove = t - 100;
    learn.service (processor.getParameterState(), lastMove + 350);
    EXPECT_EQ (host.ends, 0);
    learn.service (processor.getParameterState(), lastMove + 351);
    EXPECT_EQ (host.ends, 1);

    send ({ cc (1, 7, 20) }, lastMove + 400);
    EXPECT_EQ (host.begins, 2);
}

TEST_F (MidiLearnTest, GestureEndsAcrossTheCounterWrap)
{
    bind ("ride", cc (1, 7, 0));
    setNormalised ("ride", 0.0f);
    HostView host (param ("ride"));

    // The time wraps past zero after this event. Unsigned subtraction still gives the true age:
    // 0x10 - 0xffffff00 is 0x110, 272 ms, and 0x60 gives 0x160, 352 ms, past the 350 allowed.
    send ({ cc (1, 7, 1) }, 0xffffff00u);
    learn.service (processor.getParameterState(), 0x00000010u);
    EXPECT_EQ (host.ends, 0);
    learn.service (processor.getParameterState(), 0x00000060u);
    EXPECT_EQ (host.ends, 1);
}

TEST_F (MidiLearnTest, LockedMovesNothingButStillLearns)
{
    bind ("ride", cc (1, 7, 0));
    setNormalised ("ride", 0.0f);
    learn.locked = true;

    send ({ cc (1, 7, 0), cc (1, 7, 10) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.0f);

    bind ("bend", cc (1, 8, 0));
    EXPECT_EQ (learn.bindings.size(), 2);
    EXPECT_TRUE (mapText().contains ("\"bend\""));
}

TEST_F (MidiLearnTest, DispatchMatchesKindChannelAndNumber)
{
    bind ("ride", cc (1, 7, 0));
    bind ("bend", wheel (3, 0.0f));
    setNormalised ("ride", 0.0f);
    setNormalised ("bend", 0.0f);

    // Each event misses a binding in one respect: the channel, the number, the wheel's channel.
    send ({ cc (2, 7, 1), cc (1, 8, 1), wheel (1, 0.01f) });
    EXPECT_FLOAT_EQ (param ("ride").getValue(), 0.0f);
    EXPECT_FLOAT_EQ (param ("bend").getValue(), 0.0f);

    send ({ cc (1, 7, 1), wheel (3, 0.01f) });
    EXPECT_NEAR (param ("ride").getValue(), 1.0f / 127.0f, 1.0e-6f);
    EXPECT_NEAR (param ("bend").getValue(), 0.01f, 1.0e-6f);

    learn.bindings.add ({ "noSuchParameter", 0, 1, 9 });
    send ({ cc (1, 9, 64) }); // kept, moves nothing
    EXPECT_EQ (learn.bindings.size(), 3);
}

//==============================================================================
TEST_F (MidiLearnTest, MapRoundTrip)
{
    bind ("ride", cc (1, 21, 5));
    bind ("widthLow", noteOn (10, 60));
    bind ("bend", wheel (16, 0.2f));

    const auto text = mapText();
    // Line ends are CRLF throughout: a doubled \r would mean they were converted twice, and a \n
    // left after removing the pairs would be a bare one.
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.contains ("\r\r"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_LT (text.indexOf ("\"version\""), text.indexOf ("\"bindings\""));
    EXPECT_LT (text.indexOf ("\"param\""), text.indexOf ("\"kind\""));
    EXPECT_LT (text.indexOf ("\"channel\""), text.indexOf ("\"number\""));
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file left";

    vt::MidiLearn other;
    other.mapFile = learn.mapFile;
    other.load();
    ASSERT_EQ (other.bindings.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (other.bindings[i].param, learn.bindings[i].param);
        EXPECT_EQ (other.bindings[i].kind, learn.bindings[i].kind);
        EXPECT_EQ (other.bindings[i].channel, learn.bindings[i].channel);
        EXPECT_EQ (other.bindings[i].number, learn.bindings[i].number);
    }

    // forget and forgetAll save by themselves, so the other learner sees the change on its next
    // load.
    learn.forget ("widthLow");
    other.load();
    EXPECT_EQ (other.bindings.size(), 2);
    learn.forgetAll();
    other.load();
    EXPECT_TRUE (other.bindings.isEmpty());
}

TEST_F (MidiLearnTest, InvalidEntriesAreSkipped)
{
    // Kinds 3 and -1 lie outside 0 to 2, and three rows lack a usable parameter ID. The last row
    // is kept although it is incomplete, and its missing channel reads as 0.
    learn.mapFile.replaceWithText (R"({"version": 1, "bindings": [
        {"param": "ride", "kind": 0, "channel": 1, "number": 7},
        {"param": "bend", "kind": 3, "channel": 1, "number": 8},
        {"param": "pan", "kind": -1, "channel": 1, "number": 9},
        {"param": "", "kind": 0, "channel": 1, "number": 10},
        {"kind": 1, "channel": 2},
        "width",
        {"param": "trem", "kind": 2}
    ]})");
    learn.load();
    ASSERT_EQ (learn.bindings.size(), 2);
    EXPECT_EQ (learn.bindings[0].param, "ride");
    EXPECT_EQ (learn.bindings[1].param, "trem");
    EXPECT_EQ (learn.bindings[1].channel, 0);
}

TEST_F (MidiLearnTest, UnreadableMapIsKeptAsideByTheNextLearn)
{
    // Four ways to be unreadable: cut short, an array at the top, no bindings list, and no JSON at
    // all.
    for (const juce::String damaged : { "{\"version\": 1, \"bindings\": [ {\"param\": \"ri",
                                        "[]", "{\"version\": 2}", "\x01\x02garbage" })
    {
        SCOPED_TRACE (damaged);
        learn.mapFile.replaceWithText (damaged);
        learn.bindings.add ({ "ride", 0, 1, 7 });
        learn.load();
        EXPECT_TRUE (learn.bindings.isEmpty());

        // None of these three calls writes over a map that failed to load; it takes new learning
        // to replace it.
        learn.forget ("ride");
        learn.forgetAll();
        learn.save();
        EXPECT_EQ (mapText(), damaged);

        // The next learn starts a new map and keeps the one that could not be read beside it.
        bind ("bend", cc (1, 8, 0));
        bool kept = false;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "midi-map.damaged*.json"))
            kept = kept || f.loadFileAsString() == damaged;
        EXPECT_TRUE (kept);

        vt::MidiLearn other;
        other.mapFile = learn.mapFile;
        other.load();
        ASSERT_EQ (other.bindings.size(), 1);
        EXPECT_EQ (other.bindings[0].param, "bend");
        learn.forgetAll();
    }
}

TEST_F (MidiLearnTest, MissingOrEmptyMapGivesNoBindings)
{
    learn.bindings.add ({ "ride", 0, 1, 7 });
    learn.load();
    EXPECT_TRUE (learn.bindings.isEmpty());

    learn.mapFile.replaceWithText ("");
    learn.bindings.add ({ "ride", 0, 1, 7 });
    learn.load();
    EXPECT_TRUE (learn.bindings.isEmpty());

    learn.mapFile = juce::File();
    learn.bindings.add ({ "ride", 0, 1, 7 });
    learn.save(); // no map: nothing written anywhere
    // The one entry is the empty map file written above.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (MidiLearnTest, SaveCreatesTheFolder)
{
    learn.mapFile = dir.getChildFile ("new").getChildFile ("midi-map.json");
    bind ("ride", cc (1, 7, 0));
    EXPECT_TRUE (learn.mapFile.existsAsFile());
}

TEST_F (MidiLearnTest, ReloadsWhenTheFileTimeChanges)
{
    // 0 also stands for a missing file, so nothing has changed yet.
    int64_t known = 0;
    EXPECT_FALSE (learn.reloadIfChanged (learn.mapFile, known)) << "no file, time 0";

    vt::MidiLearn other;
    other.mapFile = learn.mapFile;
    other.learn ("ride");
    other.push (cc (1, 7, 0));
    other.service (processor.getParameterState(), 1);

    EXPECT_TRUE (learn.reloadIfChanged (learn.mapFile, known));
    EXPECT_EQ (known, vt::modificationTimeMs (learn.mapFile));
    ASSERT_EQ (learn.bindings.size(), 1);
    EXPECT_FALSE (learn.reloadIfChanged (learn.mapFile, known));

    // Rewritten with the same time: not read again.
    const auto time = modificationOf (learn.mapFile);
    // Holds no bindings, so a reload would show as an empty list.
    learn.mapFile.replaceWithText ("{\"bindings\": []}");
    ASSERT_TRUE (setModification (learn.mapFile, time));
    EXPECT_FALSE (learn.reloadIfChanged (learn.mapFile, known));
    EXPECT_EQ (learn.bindings.size(), 1);

    // Deletion counts as a change too: the time falls back to 0, and the bindings are cleared.
    learn.mapFile.deleteFile();
    EXPECT_TRUE (learn.reloadIfChanged (learn.mapFile, known));
    EXPECT_EQ (known, 0);
    EXPECT_TRUE (learn.bindings.isEmpty());
}

} // namespace
