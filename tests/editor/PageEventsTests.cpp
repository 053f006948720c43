/*
 * Sends page events, as JSON payloads, through PageEvents::dispatch and checks what comes out the
 * other side. Most tests use a fixture whose recording processor and output keep what reached
 * them, while a listener on the real processor logs what a host would see. Many steps build on the
 * state left by the step before, so their order inside a test matters. Later tests repeat the main
 * events against a real VantrelProcessor with a user folder of its own, and check the PagePrefs
 * store directly, including damaged and overfull files.
 */
#include "editor/PageBridge.h"
#include "editor/PageEvents.h"
#include "editor/PagePrefs.h"
#include "core/KeyTables.h"
#include "core/Rides.h"
#include "support/PageTestSupport.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

using namespace vt;

namespace
{
// Takes the payload as JSON text, so a test can also send what is no object at all, such as null,
// 7 or a list. The length comes from strlen, so the text ends at its first zero byte.
juce::var payloadOf (const char* text)
{
    return page::parseJson (text, std::strlen (text));
}

/** What a host sees of gestures and values. */
struct HostEvents final : juce::AudioProcessorListener
{
    // Logs the index without the value: the gesture test compares the order of calls, and SetParam
    // reads the values back itself.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { log.add ("value " + juce::String (i)); }
    // Left out of the log on purpose of the comparison: an extra entry here would break the exact
    // string the gesture test expects.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { log.add ("begin " + juce::String (i)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { log.add ("end " + juce::String (i)); }
    // Entries in call order, such as "begin 4" or "end 4", where the number is the parameter's
    // index.
    juce::StringArray log;
};

// Builds the page's side of the plug-in around a recording processor, with a window that is only a
// stored size. Each test gets a fresh one, so nothing carries over between tests.
struct EventsFixture : testing::Test
{
    EventsFixture()
    {
        // createTempFile only picks an unused name and creates nothing. The user folder below it
        // is therefore missing until something is saved, which lets the tests see that a mere read
        // leaves no file.
        folder = juce::File::createTempFile ("vt-page-events");
        processor.folder = folder.getChildFile ("user");
        window.getSize = [this] { return size; };
        // Every call counts, even one for the same size, so the resize test can tell whether a
        // needless resize was asked for.
        window.setSize = [this] (int w, int h) { size = { w, h }; ++resizes; };
        processor.real.addListener (&host);
    }

    ~EventsFixture() override
    {
        // The listener is a member and goes away before the processor, being declared after it, so
        // it has to be taken off the processor's list first.
        processor.real.removeListener (&host);
        folder.deleteRecursively();
    }

    // Returns dispatch's own answer: true when the name has a handler. A payload left out is an
    // empty object, not null.
    bool send (const char* name, const char* payload = "{}") { return events.dispatch (name, payloadOf (payload), 1000); }

    // The parameter holds a value from 0 to 1; this turns it back into real units, so that ride
    // reads as -6.5 and not as a fraction. The ID must exist, as getParameter gives null for an
    // unknown one.
    float real (const char* id)
    {
        auto* p = processor.real.getParameterState().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    // Host callbacks name a parameter by index, the page by ID; this links the two.
    int indexOf (const char* id) { return processor.real.getParameterState().getParameter (id)->getParameterIndex(); }

    // The order of these members matters: feed is built from processor, window and output, and
    // events from those and feed, so each must come after what it is given. They are destroyed in
    // reverse, the users before the used.
    juce::File folder;
    test::RecordingProcessor processor;
    test::RecordingOutput output;
    PageWindow window;
    juce::Point<int> size { 1000, 700 };
    int resizes = 0;
    PageFeed feed { processor, window, output };
    PageEvents events { processor, feed, window, output };
    HostEvents host;
};
} // namespace

TEST_F (EventsFixture, EveryPageEventHasAHandlerAndOthersAreNotDelivered)
{
    // Each event gets an empty object, so this also shows that a handler copes with every field
    // missing.
    for (const auto* name : PageEvents::kEventIds)
        EXPECT_TRUE (send (name)) << name;

    // No onUpdateMessage has been set by the test here, and the event still counts as delivered.
    EXPECT_TRUE (send ("ksv"));
    // Names must match exactly, capitals included; an unknown name returns false.
    EXPECT_FALSE (send ("Ready"));
    EXPECT_FALSE (send ("__proto__"));
    EXPECT_FALSE (send (""));
}

TEST_F (EventsFixture, SetParamTakesRealValuesAndIgnoresWhatIsNoValue)
{
    // The id is the parameter to read back, which need not be the one in the payload. The
    // unknown-ID row reads auto instead, to show that nothing else moved.
    struct Case { const char* payload; const char* id; float expected; };
    // The rows run in order on one processor, and an ignored row expects the value left by an
    // earlier one. The infinite and "nan" texts expect -30 because the -1e300 row was clamped
    // there. Moving or adding a row can change what later rows must expect.
    const Case cases[] = {
        { R"({"id":"ride","value":-6.5})", "ride", -6.5f },
        { R"({"id":"ride","value":"3"})", "ride", 3.0f },             // a number as text
        { R"({"id":"ride","value":1e300})", "ride", 12.0f },          // clamped to the range
        { R"({"id":"ride","value":-1e300})", "ride", -30.0f },
        { R"({"id":"ride","value":"1e999"})", "ride", -30.0f },       // infinite: ignored
        { R"({"id":"ride","value":"nan"})", "ride", -30.0f },         // not a number: ignored
        { R"({"id":"ride"})", "ride", 0.0f },                         // missing reads as 0
        { R"({"id":"ride","value":{"a":1}})", "ride", 0.0f },         // an object reads as 0
        { R"({"id":"autoSpeed","value":2.4})", "autoSpeed", 2.0f },   // a choice takes its index
        { R"({"id":"auto","value":1})", "auto", 1.0f },
        { R"({"id":"nope","value":1})", "auto", 1.0f },               // unknown ID: nothing
        { R"({"value":0})", "auto", 1.0f },
        { R"(["ride",5])", "ride", 0.0f },                            // not an object: ride stays
    };

    for (const auto& c : cases)
    {
        send ("setParam", c.payload);
        EXPECT_FLOAT_EQ (real (c.id), c.expected) << c.payload;
    }
}

TEST_F (EventsFixture, GesturesPairUpAndAReloadEndsTheOpenOnes)
{
    // Both are the index as text, ready to be put into the expected log.
    const auto ride = juce::String (indexOf ("ride")), width = juce::String (indexOf ("width"));

    send ("gesture", R"({"id":"ride","start":true})");
    send ("gesture", R"({"id":"ride","start":true})");     // repeated start: no second begin
    send ("setParam", R"({"id":"ride","value":2})");
    send ("gesture", R"({"id":"ride","start":false})");
    send ("gesture", R"({"id":"ride"})");                  // end without a start: nothing
    // The text "true" starts a gesture as the boolean does. This one is never ended by the page,
    // so it is still open when ready arrives.
    send ("gesture", R"({"id":"width","start":"true"})");
    send ("gesture", R"({"id":"nope","start":true})");
    send ("ready");                                         // the page reloaded mid-drag

    // Eight events leave five entries. The repeated start, the stray end and the unknown ID add
    // none, and the last "end" comes from ready closing width. A begin without its end would leave
    // a host thinking the control is still held.
    EXPECT_EQ (host.log.joinIntoString (","), "begin " + ride + ",value " + ride + ",end " + ride + ",begin " + width + ",end " + width);
}

TEST_F (EventsFixture, ReadyStartsTheConversation)
{
    auto& root = processor.real.getParameterState().state;
    root.setProperty ("notes", "my notes", nullptr);
    root.setProperty ("lock", "true", nullptr);
    // Set beforehand so that the check below sees ready clear it.
    processor.solo = { "bend" };

    send ("ready");
    send ("ready");

    EXPECT_TRUE (processor.solo.isEmpty());
    EXPECT_FALSE (processor.phone);
    EXPECT_TRUE (feed.isPageReady());

    const auto extras = output.named ("extras");
    // A page may load more than once, so each ready sends the extras again.
    ASSERT_EQ (extras.size(), 2u);
    // Texts that were never set go out as empty ones, not left out. The order is fixed: notes was
    // set before lock above, yet comes last here.
    EXPECT_EQ (extras[0].json, R"({"passes":"","abc":"","preset":"","first":"","lock":"true","sections":"","notes":"my notes"})");
}

TEST_F (EventsFixture, LearnAllKeepsLearnableIdsInTheirOrder)
{
    // The first ID kept is the one being learned, the rest wait in the queue. When nothing usable
    // is left, as with autoSpeed alone, a text in place of the list or no list, the full list is
    // taken, starting at ride. Repeats stay: lowpass, noSuchId, lowpass gives lowpass learning and
    // lowpass queued. "RIDE" is dropped, as case counts.
    struct Case { const char* payload; const char* learning; juce::StringArray queue; };
    const Case cases[] = {
        { R"({"ids":["autoSpeed"]})", "ride", { "lowpass", "highpass", "auto" } },
        { R"({"ids":["lowpass","noSuchId","lowpass"]})", "lowpass", { "lowpass" } },
        { R"({"ids":"lowpass"})", "ride", { "lowpass", "highpass", "auto" } },
        { R"({"ids":[1,{"x":"auto"},"auto","RIDE"]})", "auto", {} },
        { R"({})", "ride", { "lowpass", "highpass", "auto" } },
    };

    for (const auto& c : cases)
    {
        send ("learnAll", c.payload);
        EXPECT_EQ (processor.learning, c.learning) << c.payload;
        EXPECT_EQ (processor.queue, c.queue) << c.payload;
    }

    // Unlike learnAll, learn takes an ID without checking it against the learnable ones. It also
    // drops the queue, which the last row above left with three entries.
    send ("learn", R"({"id":"anything"})");
    EXPECT_EQ (processor.learning, "anything");
    EXPECT_TRUE (processor.queue.isEmpty());

    // An ID that is too long is cut to the limit, not refused.
    const std::string longId = R"({"id":")" + std::string (5000, 'x') + "\"}";
    send ("learn", longId.c_str());
    EXPECT_EQ (processor.learning.length(), PageEvents::kMaxIdLength);

    // An empty ID ends the learning.
    send ("learn", R"({"id":""})");
    EXPECT_TRUE (processor.learning.isEmpty());
}

TEST_F (EventsFixture, PageTextsAreKeptCutAndActedOn)
{
    auto& root = processor.real.getParameterState().state;

    // The text is kept as sent, but only the exact "true" locks.
    send ("setExtra", R"({"key":"lock","text":"True"})");
    EXPECT_EQ (root["lock"].toString(), "True");
    EXPECT_FALSE (processor.locked);

    send ("setExtra", R"({"key":"lock","text":"true"})");
    EXPECT_TRUE (processor.locked);

    // An unknown key must not become a property, or the page could add anything to the saved
    // state.
    send ("setExtra", R"({"key":"colour","text":"x"})");
    EXPECT_FALSE (root.hasProperty ("colour"));

    // A number is stored as its text.
    send ("setExtra", R"({"key":"notes","text":17})");
    EXPECT_EQ (root["notes"].toString(), "17");

    // Longer than the cap: kept cut at 400,000 characters (not bytes); marks get the whole text.
    const auto marks = "[{\"b\":0,\"w\":\"build\"}"
                       + juce::String::repeatedString (juce::String::fromUTF8 (",{\"b\":4,\"w\":\"\xc3\xa9\"}"), 25000) + "]";
    // Guards the test itself, as a shorter text would never be cut. Each repeated mark is 16
    // characters, so 25,000 of them plus the first mark with its bracket (20) and the closing one
    // make 400,021, just over the cap. In UTF-8 that is 425,021 bytes, as é takes two, so a cut
    // counted in bytes would come out shorter and fail below.
    ASSERT_GT (marks.length(), PageEvents::kMaxPageTextLength);
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("key", "sections");
    payload->setProperty ("text", marks);
    // The var takes over the raw object by reference count, so nothing has to be deleted here.
    events.dispatch ("setExtra", juce::var (payload), 0);
    EXPECT_EQ (root["sections"].toString().length(), PageEvents::kMaxPageTextLength);
    // The stored copy loses its last 21 characters, closing bracket included, and is no longer
    // valid JSON; the processor must therefore be given the text from before the cut.
    EXPECT_EQ (processor.sections, marks);

    // Nested too deeply to be marks: kept, and handed on whole (the marks' own reader refuses it).
    const juce::String deep = juce::String::repeatedString ("[", 1000);
    auto* deepPayload = new juce::DynamicObject();
    deepPayload->setProperty ("key", "sections");
    deepPayload->setProperty ("text", deep);
    events.dispatch ("setExtra", juce::var (deepPayload), 0);
    EXPECT_EQ (root["sections"].toString(), deep);
    EXPECT_EQ (processor.sections, deep);
    // One call for each of the two sections events; the lock, notes and unknown keys made none.
    EXPECT_EQ (processor.sectionsCalls, 2);
}

TEST_F (EventsFixture, RideSoloAndOrderListsTakeOnlyTexts)
{
    // The number and the null are dropped and the order is kept. The repeated "volume" stays too:
    // this layer only filters types, and the real processor removes repeats, as the processor test
    // further down shows.
    send ("setRides", R"({"rides":["volume",5,"bend",null,"volume"]})");
    EXPECT_EQ (processor.rides, juce::StringArray ({ "volume", "bend", "volume" }));

    send ("setRides", R"({"rides":"volume"})");
    EXPECT_TRUE (processor.rides.isEmpty());
    // A text where a list belongs counts as an empty list and is still passed on, so it clears the
    // rides.
    EXPECT_EQ (processor.ridesCalls, 2);

    send ("setSolo", R"({"rides":["bend"]})");
    EXPECT_EQ (processor.solo, juce::StringArray ({ "bend" }));

    send ("setOrder", R"({"order":["filter","volume"]})");
    EXPECT_EQ (processor.orderSet, juce::StringArray ({ "filter", "volume" }));
    send ("setOrder", "{}");
    EXPECT_TRUE (processor.orderSet.isEmpty());

    // Ten thousand valid names, so only the length limit can shorten the list.
    juce::String many = "{\"rides\":[";
    for (int i = 0; i < 10000; ++i)
        many << (i ? "," : "") << "\"volume\"";
    send ("setRides", (many + "]}").toRawUTF8());
    EXPECT_EQ (processor.rides.size(), PageEvents::kMaxListLength);
}

TEST_F (EventsFixture, FlagsAndRequests)
{
    send ("phoneCheck", R"({"on":true})");
    EXPECT_TRUE (processor.phone);
    send ("phoneCheck", R"({"on":0})");
    EXPECT_FALSE (processor.phone);
    // The text "1" counts as on, while a list counts as off even with a 1 in it.
    send ("phoneCheck", R"({"on":"1"})");
    EXPECT_TRUE (processor.phone);
    send ("phoneCheck", R"({"on":[1]})");
    EXPECT_FALSE (processor.phone);

    // Requests without arguments act whatever the payload is, even null or a bare number.
    send ("bassFind", "null");
    send ("relearn", "7");
    EXPECT_TRUE (processor.bassFind);
    EXPECT_TRUE (processor.relearn);

    send ("forget", R"({"id":"ride"})");
    send ("forget", "{}");
    send ("forgetAll");
    // A missing ID reaches the processor as an empty text; it does not turn into forgetAll.
    EXPECT_EQ (processor.forgotten, juce::StringArray ({ "ride", "" }));
    EXPECT_EQ (processor.forgetAllCalls, 1);

    juce::var seen;
    // The handler holds a reference to the local above, so no update message may be sent once this
    // test has ended.
    events.onUpdateMessage = [&] (const juce::var& v) { seen = v; };
    send ("ksv", R"({"type":"check"})");
    EXPECT_EQ (seen["type"].toString(), "check");
}

TEST_F (EventsFixture, GiveWayWritesOnlyRealSlots)
{
    // Slots 64 and -1 lie just outside the range at either end. Numbers as text are accepted, an
    // item whose db is "nan" is dropped whole, and a missing slot reads as 0.
    send ("giveWay", R"({"items":[{"slot":64,"db":-1},{"slot":-1,"db":-1},{"slot":3,"db":-2.5},
                                  {"slot":"5","db":"-1"},{"slot":7,"db":"nan"},{"slot":8,"db":1e300},{"db":-3},
                                  {"slot":18446744073709551617,"db":-1},{"slot":-18446744073709551617,"db":-1}]})");
    send ("giveWay", R"({"items":{"slot":3}})");

    // 2^64 + 1 and its negative are far beyond the last slot and before the first, never slot 1.
    const std::vector<std::pair<int, float>> expected { { 3, -2.5f }, { 5, -1.0f }, { 8, 1000.0f }, { 0, -3.0f } };
    // Kept in the order sent, with 1e300 limited to 1000. The second message has an object for its
    // items and must leave this list unchanged.
    EXPECT_EQ (processor.giveWay, expected);
}

TEST_F (EventsFixture, ResizeClampsAndAnswersTheSize)
{
    // Width is held to 640 to 1800 and height to 520 to 1300. A missing side reads as 0 and so
    // becomes the minimum, and a fraction is dropped: 1200.7 gives 1200.
    struct Case { const char* payload; int w, h; };
    const Case cases[] = {
        { R"({"w":500,"h":5000})", 640, 1300 },
        { R"({})", 640, 520 },
        { R"({"w":1200.7,"h":"800"})", 1200, 800 },
        { R"({"w":1e300,"h":-1e300})", 1800, 520 },
        { R"({"w":1800,"h":520})", 1800, 520 },
    };

    for (const auto& c : cases)
    {
        send ("resize", c.payload);
        // The answer carries the size after clamping, not the one asked for, and is sent even when
        // the window does not change.
        EXPECT_EQ (output.sent.back().json, "{\"w\":" + std::to_string (c.w) + ",\"h\":" + std::to_string (c.h) + "}") << c.payload;
    }

    // Five rows but four calls: the fourth was clamped to 1800 by 520, which is exactly what the
    // fifth asks for.
    EXPECT_EQ (resizes, 4); // the last asked for the size the window had
}

TEST_F (EventsFixture, UserFilesAreWrittenWholeWithCrLf)
{
    send ("tourDone");
    EXPECT_TRUE (processor.tourDone);
    EXPECT_EQ (processor.folder.getChildFile ("tour-done-2.txt").loadFileAsString(), "seen");

    send ("saveDefaultRides");
    EXPECT_EQ (processor.folder.getChildFile ("default-rides.txt").loadFileAsString(), "volume,bend");
    EXPECT_EQ (processor.folder.getChildFile ("default-order.txt").loadFileAsString(), "volume,steadylead,makeroom");

    const auto file = processor.folder.getChildFile ("notes.txt");
    // A lone line feed becomes CR LF, while a pair that is already there is not doubled.
    ASSERT_TRUE (PageEvents::writeUserFile (file, "a\nb\r\nc"));
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), "a\r\nb\r\nc");

    // Nothing but the file itself is left in the folder.
    EXPECT_EQ (processor.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 4);
    // Counted again with hidden files included, so a hidden temporary file left by a save would
    // show. The four are the tour, rides, order and notes files.
    EXPECT_EQ (processor.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);
}

TEST_F (EventsFixture, PresetListIsKeptByName)
{
    const auto file = processor.folder.getChildFile ("rack-presets.json");
    // Looks at the newest answer each time it is called, so call it after the event in question.
    const auto lastText = [&] { return output.named ("presets").back().value()["text"].toString(); };

    send ("getPresets");
    EXPECT_EQ (lastText(), "[]");
    // Asking for the list does not create the file.
    EXPECT_FALSE (file.exists());

    send ("presetOp", R"({"op":"save","preset":{"n":"A","p":{"ride":-3.25},"o":["volume"]}})");
    send ("presetOp", R"({"op":"save","preset":{"n":"B","f":"Mine"}})");
    // Saving under a name already taken removes the old preset and adds the new one at the end, so
    // A now follows B. Nothing is merged: the old "o" is gone.
    send ("presetOp", R"({"op":"save","preset":{"n":"A","p":{"ride":1}}})");
    send ("presetOp", R"({"op":"save","preset":{"p":{}}})");       // no name: not added
    send ("presetOp", R"({"op":"save","preset":"A"})");             // not an object: not added
    EXPECT_EQ (lastText(), R"([{"n":"B","f":"Mine"},{"n":"A","p":{"ride":1}}])");
    EXPECT_EQ (file.loadFileAsString(), lastText());

    send ("getPresets");
    EXPECT_EQ (lastText(), file.loadFileAsString());

    // Written past the handler, to hold entries that a save would not accept. The next operation
    // drops those with a missing or empty name, while the number 5 counts as a name.
    file.replaceWithText (R"([{"n":"X"},{"p":1},{"n":""},{"n":5}])");
    send ("presetOp", R"({"op":"delete","n":""})");
    EXPECT_EQ (lastText(), R"([{"n":"X"},{"n":5}])");
    send ("presetOp", R"({"op":"delete","n":5})");
    EXPECT_EQ (lastText(), R"([{"n":"X"}])");

    file.replaceWithText ("{not a list");
    // A file that is no list reads as an empty one, and an operation that is neither save nor
    // delete still writes the list back and answers with it.
    send ("presetOp", R"({"op":"rename","n":"X"})");
    EXPECT_EQ (lastText(), "[]");
    EXPECT_EQ (file.loadFileAsString(), "[]");
}

TEST_F (EventsFixture, PresetListIsBoundedWithARefusalThePageCanShow)
{
    const auto file = processor.folder.getChildFile ("rack-presets.json");
    const auto answer = [&] { return output.named ("presets").back().value(); };
    const auto names = [&] {
        juce::StringArray n;
        const auto text = answer()["text"].toString();
        // Kept in a local because getArray points into it; the list would be gone if the parse
        // result were a temporary.
        const auto parsed = page::parseJson (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (const auto* list = parsed.getArray())
            for (const auto& p : *list)
                n.add (p["n"].toString());
        return n;
    };
    // Writes the file directly, so it can go beyond what presetOp would allow. The padding sets
    // the size of each preset.
    const auto fileWith = [&] (int count, std::size_t padding) {
        std::string text = "[";
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + std::string ("{\"n\":\"P") + std::to_string (i) + "\",\"p\":{\"x\":\"" + std::string (padding, 'a') + "\"}}";
        // No save has run yet the first time, so the folder may not exist.
        processor.folder.createDirectory();
        file.replaceWithText (text + "]");
    };

    // Full by count: one more is refused, the list and the file stay as they were.
    fileWith (PageEvents::kMaxPresets, 0);
    const auto full = file.loadFileAsString();
    send ("presetOp", R"({"op":"save","preset":{"n":"New","p":{"ride":1}}})");
    EXPECT_TRUE (answer()["error"].toString().contains ("1000 is the most")) << answer()["error"].toString();
    EXPECT_EQ (answer()["text"].toString(), full);
    EXPECT_EQ (file.loadFileAsString(), full);

    // Replacing one keeps the count, a delete makes room.
    send ("presetOp", R"({"op":"save","preset":{"n":"P5","p":{"ride":2}}})");
    EXPECT_FALSE (answer().hasProperty ("error"));
    EXPECT_EQ (names().size(), PageEvents::kMaxPresets);
    // A replaced preset moves to the end, so P5 is now last.
    EXPECT_EQ (names()[PageEvents::kMaxPresets - 1], "P5");
    send ("presetOp", R"({"op":"delete","n":"P6"})");
    send ("presetOp", R"({"op":"save","preset":{"n":"New","p":{"ride":1}}})");
    EXPECT_FALSE (answer().hasProperty ("error"));
    EXPECT_EQ (names()[PageEvents::kMaxPresets - 1], "New");

    // One preset larger than the bound is refused.
    const auto huge = R"({"op":"save","preset":{"n":"Huge","p":{"x":")" + std::string (PageEvents::kMaxPresetBytes, 'h') + "\"}}}";
    send ("presetOp", huge.c_str());
    EXPECT_TRUE (answer()["error"].toString().startsWith ("This preset is too large"));
    EXPECT_FALSE (names().contains ("Huge"));
    EXPECT_FALSE (file.loadFileAsString().contains ("Huge"));

    // A file larger than the bounds (kept from before them): the answers show the first presets
    // that fit and say so, a delete still shrinks it, a save is refused while it is full.
    const int big = 50;
    // Each preset adds at most 24 characters around its padding, so it stays under its own limit;
    // only the 50 together break the limit of the list.
    const std::size_t padding = PageEvents::kMaxPresetBytes - 100;
    fileWith (big, padding);
    ASSERT_GT (file.getSize(), (juce::int64) PageEvents::kMaxPresetListBytes);

    for (const auto* event : { "getPresets", "presetOp" })
    {
        // Both events get the same payload. getPresets has no use for it and only shows the list;
        // presetOp then deletes P0.
        send (event, R"({"op":"delete","n":"P0"})");
        const auto sent = output.named ("presets").back();
        EXPECT_LE (answer()["text"].toString().getNumBytesAsUTF8(), PageEvents::kMaxPresetListBytes) << event;
        // The list travels as text inside JSON, where each quote is escaped, so the whole event is
        // larger than the list and is checked against the queue's limit separately.
        EXPECT_LT (sent.json.size(), PageServer::kMaxQueuedBytes) << event;
        EXPECT_TRUE (answer()["error"].toString().startsWith ("Only the first ")) << event;
        EXPECT_GT (names().size(), 10) << event;
    }

    EXPECT_FALSE (file.loadFileAsString().contains ("\"P0\""));
    // The last preset must survive in the file although the answer shows only the first ones.
    // Writing the shortened list back would lose the rest.
    EXPECT_TRUE (file.loadFileAsString().contains ("\"P49\""));
    send ("presetOp", R"({"op":"save","preset":{"n":"More","p":{"ride":1}}})");
    EXPECT_TRUE (answer()["error"].toString().startsWith ("Your presets are full"));
    EXPECT_FALSE (file.loadFileAsString().contains ("More"));
}

TEST (PageEventsOnTheProcessor, RidesSoloOrderAndUserFilesReachTheProcessor)
{
    // Declared before the processors, so the folder is in place when they are built and outlives
    // them.
    test::ScopedUserDir user;
    VantrelProcessor processor (kPlainBuild);
    auto link = makeProcessorLink (processor);
    test::RecordingOutput output;
    PageWindow window = PageBridge::headlessWindow (processor);
    PageFeed feed (*link, window, output);
    PageEvents events (*link, feed, window, output);
    const auto send = [&] (const char* name, const char* payload) { events.dispatch (name, payloadOf (payload), 0); };

    send ("setRides", R"({"rides":["bend","volume","highlight","nope","bend"]})");
    // The real processor drops names it does not take and repeats, and puts the rides in its own
    // order: bend was sent first but comes second.
    EXPECT_EQ (ridesToText (processor.getRides()), "volume,bend");

    send ("setSolo", R"({"rides":["bend","nope"]})");
    EXPECT_EQ (ridesToText (processor.getSolo()), "bend");
    send ("ready", "{}");
    EXPECT_TRUE (processor.getSolo().empty());

    send ("setOrder", R"({"order":["filter","volume"]})");
    EXPECT_EQ (processor.getOrder()[0], "filter");
    // A partial order is completed: the keys sent come first and the others follow, so the count
    // stays the same.
    EXPECT_EQ (processor.getOrder().size(), kNumOrderKeys);

    send ("saveDefaultRides", "{}");
    EXPECT_EQ (user.dir().getChildFile ("default-rides.txt").loadFileAsString(), "volume,bend");
    EXPECT_EQ (user.dir().getChildFile ("default-order.txt").loadFileAsString(), processor.getOrder().joinIntoString (","));

    send ("tourDone", "{}");
    EXPECT_TRUE (processor.isTourDone());
    EXPECT_TRUE (user.dir().getChildFile ("tour-done-2.txt").existsAsFile());

    send ("learnAll", R"({"ids":["autoSpeed"]})");
    EXPECT_EQ (processor.getMidiLearn().learning, learnable()[0]);
    EXPECT_EQ (processor.getMidiLearn().queue.size(), learnable().size() - 1);
    send ("learn", R"({"id":"lowpass"})");
    EXPECT_EQ (processor.getMidiLearn().learning, "lowpass");
    EXPECT_TRUE (processor.getMidiLearn().queue.isEmpty());

    send ("setExtra", R"({"key":"lock","text":"true"})");
    EXPECT_TRUE (processor.getMidiLearn().locked.load());
    send ("setExtra", R"({"key":"lock","text":"True"})");
    // Any text other than the exact "true" also releases a lock that is on.
    EXPECT_FALSE (processor.getMidiLearn().locked.load());

    // A new instance starts from the saved defaults.
    VantrelProcessor next (kPlainBuild);
    // These values can only come from the files, as the second processor never received an event.
    EXPECT_EQ (ridesToText (next.getRides()), "volume,bend");
    EXPECT_EQ (next.getOrder()[0], "filter");
    EXPECT_TRUE (next.isTourDone());
}

TEST (PagePrefsStore, KeepsOnlyPreferenceKeysWithinTheLimits)
{
    test::ScopedUserDir user;
    // Two stores on one folder, as with two open instances. They share nothing but the file, so
    // each change must start from what is on disk, or one store would undo the other's.
    const PagePrefs a ([&] { return user.dir(); }), b ([&] { return user.dir(); });

    // Only the first two are kept. "other" lacks the prefix, "vt-" has nothing after it, and vt-n
    // is a number, not a text.
    a.apply (payloadOf (R"({"set":{"vt-theme2":"dark","vt.inTrim":"-3","other":"x","vt-":"short","vt-n":5}})"));
    b.apply (payloadOf (R"({"set":{"vt-help":"1"},"remove":["vt.inTrim","other",7]})"));

    // One character over the limit: the value is left out whole, not cut.
    const std::string big (PagePrefs::kMaxValueLength + 1, 'x');
    a.apply (payloadOf (("{\"set\":{\"vt-recent\":\"" + big + "\"}}").c_str()));
    a.apply (payloadOf ("[1,2]"));

    EXPECT_EQ (page::toJson (b.read()), R"({"vt-theme2":"dark","vt-help":"1"})");
    EXPECT_EQ (user.dir().getChildFile ("page-prefs.json").loadFileAsString(), R"({"vt-theme2":"dark","vt-help":"1"})");

    user.write ("page-prefs.json", "{broken");
    EXPECT_EQ (page::toJson (a.read()), "{}");
    // Reading the damaged file is what sets the notice; taking it clears it.
    EXPECT_TRUE (a.takeNotice().contains ("page-prefs.json")) << "the page is told once";
    EXPECT_EQ (a.takeNotice(), "");

    // The next change keeps the file that could not be read beside the new one.
    EXPECT_EQ (a.apply (payloadOf (R"({"set":{"vt-help":"0"}})")), "");
    EXPECT_EQ (user.dir().getChildFile ("page-prefs.damaged.json").loadFileAsString(), "{broken");
    // The new file starts from nothing, so the earlier vt-theme2 is not in it.
    EXPECT_EQ (user.dir().getChildFile ("page-prefs.json").loadFileAsString(), R"({"vt-help":"0"})");
}

// Whatever the page sends, the preferences stay small: every page load carries them all.
TEST (PagePrefsStore, StayWithinTheirTotalBoundAndSaySoWhenFull)
{
    test::ScopedUserDir user;
    const PagePrefs prefs ([&] { return user.dir(); });
    const auto file = user.dir().getChildFile ("page-prefs.json");
    // JSON writes a backslash as two, so a value of half the allowed length fills the full length
    // in the file. A limit that counted unescaped characters would let the file grow past its
    // bound.
    const juce::String value = juce::String::repeatedString ("\\", PagePrefs::kMaxValueLength / 2);
    int refused = 0;

    // Each value is within its own limit, and escaped it takes twice its length.
    for (int i = 0; i < 16; ++i)
    {
        auto* set = new juce::DynamicObject();
        set->setProperty ("vt-k" + juce::String (i), value);
        auto* change = new juce::DynamicObject();
        change->setProperty ("set", juce::var (set));
        const auto sentence = prefs.apply (juce::var (change));
        refused += sentence.isNotEmpty() ? 1 : 0;
        EXPECT_TRUE (sentence.isEmpty() || sentence.startsWith ("The page's settings are full")) << sentence;
        // Checked after every change, as the bound must hold at each step and not just at the end.
        ASSERT_LE ((std::size_t) file.getSize(), PagePrefs::kMaxTotalBytes);
    }

    EXPECT_GE (refused, 8);
    // A refused change leaves no trace: what is read back has the same size as what is on disk.
    EXPECT_EQ (page::toJson (prefs.read()).size(), (std::size_t) file.getSize());

    // Room made by removing a key is there to use again.
    EXPECT_EQ (prefs.apply (payloadOf (R"({"remove":["vt-k0"],"set":{"vt-theme2":"dark"}})")), "");
    EXPECT_EQ (prefs.read()["vt-theme2"].toString(), "dark");
}
