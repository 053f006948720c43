/*
 * Carries out the events the page sends. `dispatch` picks a handler by name; the handler reads its
 * payload through the `read...` helpers, bounds it, and acts on the processor, the window or the
 * user's files. Answers and notices go back through `output` as named events. Two things last from
 * one event to the next: the gestures the host has been told are open, and the name a damaged
 * presets file was moved to, until an answer has carried it to the page.
 */
#include "PageEvents.h"

#include "PageJson.h"
#include "PageProcessor.h"
#include "services/UserFolder.h"

#include <cerrno>
#include <cmath>
#include <utility>

namespace vt
{
//==============================================================================
juce::String PageEvents::readText (const juce::var& payload, const char* field)
{
    // A missing field and a payload that is no object both read as void, so they give empty text,
    // as do arrays and objects.
    const auto& value = payload[field];

    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();

    return {};
}

double PageEvents::readNumber (const juce::var& payload, const char* field)
{
    const auto& value = payload[field];

    // Text is converted too, so "12.5" gives 12.5. The result need not be finite, and callers test
    // it before they use it.
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool() || value.isString())
        return (double) value;

    return 0.0;
}

int PageEvents::readInteger (const juce::var& payload, const char* field)
{
    const auto& value = payload[field];

    if (value.isInt())
        return (int) value;

    const double number = readNumber (payload, field);

    if (! std::isfinite (number))
        return 0;

    // Limited before the cast, which is undefined for a double out of int's range: 3e9 gives
    // 2147483647, and 12.9 gives 12.
    return (int) juce::jlimit (-2147483647.0, 2147483647.0, number);
}

bool PageEvents::readFlag (const juce::var& payload, const char* field)
{
    const auto& value = payload[field];

    if (value.isBool() || value.isInt() || value.isInt64() || value.isString())
        return (bool) value;

    // Any double but zero is on, so 0.5 counts as true.
    if (value.isDouble())
        return (double) value != 0.0;

    return false;
}

juce::StringArray PageEvents::readTexts (const juce::var& payload, const char* field)
{
    juce::StringArray texts;

    // The cap is on the elements looked at, not on those kept: one that is not text is left out
    // but still uses up a place.
    if (const auto* list = payload[field].getArray())
        for (int i = 0; i < juce::jmin (list->size(), kMaxListLength); ++i)
            if (list->getReference (i).isString())
                texts.add (list->getReference (i).toString());

    return texts;
}

bool PageEvents::writeUserFile (const juce::File& file, const juce::String& text, int* error)
{
    return writeWholeFile (file, text, error);
}

void PageEvents::notify (PageOutput& output, const juce::String& sentence)
{
    auto notice = std::make_unique<juce::DynamicObject>();
    notice->setProperty ("text", sentence);
    output.emit ("__notice", juce::var (notice.release()));
}

bool PageEvents::save (const juce::File& file, const juce::String& text, const juce::String& what)
{
    int error = 0;

    // What stands there and could not be read is kept, never overwritten.
    if (keepAsideIfRefused (file) && writeUserFile (file, text, &error))
        return true;

    // When the old file could not be kept aside the write never ran and `error` is still 0, so the
    // reason is taken from `errno`. It has to be read before another call can change it.
    error = error != 0 ? error : errno;

    notify (output, saveFailedNotice (what, error));
    return false;
}

//==============================================================================
PageEvents::PageEvents (PageProcessor& p, PageFeed& f, PageWindow& w, PageOutput& o)
    : processor (p), feed (f), window (w), output (o)
{
}

PageEvents::~PageEvents() = default;

// True means that the name is known, even when the handler then ignored the payload; the bridge
// reports only such events as handled.
bool PageEvents::dispatch (const juce::String& name, const juce::var& payload, std::uint32_t now)
{
    if (name == "ready")                  ready (now);
    else if (name == "pong")              feed.pageHeard (now);
    else if (name == "setParam")          setParam (payload);
    else if (name == "gesture")           gesture (payload);
    else if (name == "learn")             processor.learn (readText (payload, "id").substring (0, kMaxIdLength));
    else if (name == "learnAll")          learnAll (payload);
    else if (name == "setOrder")          processor.setOrder (readTexts (payload, "order"));
    else if (name == "tourDone")
    {
        // The processor is told first, so the tour counts as done there even when the file cannot
        // be saved. The last argument of `save` is the subject of the failure sentence.
        processor.setTourDone();
        save (processor.userFolder().getChildFile (kTourFile), "seen", "That you have seen the tour");
    }
    else if (name == "setRides")          processor.setRides (readTexts (payload, "rides"));
    else if (name == "setSolo")           processor.setSolo (readTexts (payload, "rides"));
    else if (name == "phoneCheck")        processor.setPhoneCheck (readFlag (payload, "on"));
    else if (name == "bassFind")          processor.requestBassFind();
    else if (name == "setExtra")          setExtra (payload);
    else if (name == "saveDefaultRides")  saveDefaultRides();
    else if (name == "giveWay")           giveWay (payload);
    else if (name == "presetOp")          presetOp (payload);
    else if (name == "getPresets")        getPresets();
    else if (name == "forget")            processor.forget (readText (payload, "id"));
    else if (name == "forgetAll")         processor.forgetAll();
    else if (name == "relearn")           processor.requestRelearn();
    else if (name == "resize")            resize (payload);
    else if (name == "ksv")
    {
        if (onUpdateMessage)
            onUpdateMessage (payload);
    }
    else
    {
        return false;
    }

    return true;
}

//==============================================================================
void PageEvents::ready (std::uint32_t now)
{
    // A page that was reloaded in the middle of a drag never ends its gesture.
    endOpenGestures();

    // A solo or phone check that the page before left on is cleared, so each page starts with both
    // off.
    processor.clearSolo();
    processor.setPhoneCheck (false);

    auto extras = std::make_unique<juce::DynamicObject>();

    // A text that was never stored is sent as empty, so the page gets an entry for every key.
    for (const auto* key : kPageTexts)
        extras->setProperty (key, processor.stateProperty (key).toString());

    output.emit ("extras", juce::var (extras.release()));
    // Last, so that the stored texts are sent before the feed takes the page as ready.
    feed.pageReady (now);
}

juce::RangedAudioParameter* PageEvents::findParameter (const juce::String& id) const
{
    if (id.isEmpty())
        return nullptr;

    // An unknown id gives null as well, and both callers then ignore the event.
    return processor.parameterState().getParameter (id);
}

void PageEvents::setParam (const juce::var& payload)
{
    auto* parameter = findParameter (readText (payload, "id"));
    const double value = readNumber (payload, "value");

    if (parameter == nullptr || ! std::isfinite (value))
        return;

    // The page sends the value in the parameter's own units, while the host takes 0 to 1. In a
    // range of 20 to 20000, a value of 30000 is limited to 20000 and reaches the host as 1. NaN
    // has to be turned away before this, since limiting does not catch it.
    const auto& range = parameter->getNormalisableRange();
    const auto real = (float) juce::jlimit ((double) range.start, (double) range.end, value);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (real));
}

void PageEvents::gesture (const juce::var& payload)
{
    auto* parameter = findParameter (readText (payload, "id"));

    if (parameter == nullptr)
        return;

    const auto open = std::find (openGestures.begin(), openGestures.end(), parameter);

    // Hosts expect gestures to pair up; a repeated start or an end without a start is dropped.
    if (readFlag (payload, "start"))
    {
        if (open == openGestures.end())
        {
            openGestures.push_back (parameter);
            parameter->beginChangeGesture();
        }
    }
    else if (open != openGestures.end())
    {
        // Erased before the host is told, so a call back into this object would find the gesture
        // closed already and could not end it twice.
        openGestures.erase (open);
        parameter->endChangeGesture();
    }
}

void PageEvents::endOpenGestures()
{
    // The list is emptied before any host call, so each gesture is ended once however often this
    // runs. The `clear` is needed because a moved-from vector is not promised to be empty.
    auto open = std::move (openGestures);
    openGestures.clear();

    for (auto* parameter : open)
        parameter->endChangeGesture();
}

void PageEvents::learnAll (const juce::var& payload)
{
    const auto learnable = processor.learnableIds();
    juce::StringArray ids;

    // Ids that cannot be learned are dropped, and when none is left everything learnable is
    // learned. With a, b and c learnable, "b, x" learns b alone, while "x" or an empty list learns
    // all three.
    for (const auto& id : readTexts (payload, "ids"))
        if (learnable.contains (id))
            ids.add (id);

    processor.learnAll (ids.isEmpty() ? learnable : ids);
}

void PageEvents::setExtra (const juce::var& payload)
{
    const auto key = readText (payload, "key");

    // Only the listed keys pass, so the page cannot write other state properties through this
    // event. The lambda compares the text, not the pointers.
    if (std::find_if (kPageTexts.begin(), kPageTexts.end(), [&] (const char* k) { return key == k; }) == kPageTexts.end())
        return;

    const auto text = readText (payload, "text");
    // The cut applies to the stored copy alone; `text` itself stays whole for the steps below.
    processor.setStateProperty (key, text.substring (0, kMaxPageTextLength));

    if (key == "sections")
    {
        // Marks are read from the whole text.
        processor.setSections (text);
    }
    else if (key == "lock")
    {
        // Exactly "true" locks; any other text, "True" and "1" included, unlocks.
        processor.setLocked (text == "true");
    }
}

void PageEvents::saveDefaultRides()
{
    const auto folder = processor.userFolder();

    // One notice for the pair: the second is not tried when the first could not be saved.
    save (folder.getChildFile (kRidesFile), processor.ridesText(), "Your default rides")
        && save (folder.getChildFile (kOrderFile), processor.order().joinIntoString (","), "Your default order");
}

void PageEvents::giveWay (const juce::var& payload)
{
    const auto* items = payload["items"].getArray();

    if (items == nullptr)
        return;

    for (int i = 0; i < juce::jmin (items->size(), kMaxListLength); ++i)
    {
        const auto& item = items->getReference (i);
        const int slot = readInteger (item, "slot");
        const double db = readNumber (item, "db");

        // A bad item is skipped by itself and the rest are still applied. Slots run from 0 to 63.
        if (slot < 0 || slot > 63 || ! std::isfinite (db))
            continue;

        processor.requestGiveWay (slot, (float) juce::jlimit (-1000.0, 1000.0, db));
    }
}

namespace
{
// What reading the presets came to: the list; an empty list with the name the damaged file now
// has; or an empty list that must not be written back.
struct PresetFile
{
    juce::Array<juce::var> list;
    juce::String keptAs;   // where a damaged file was moved, empty when none was
    bool writable = true;  // false while a damaged file could not be moved aside
};

/** The user presets. A file that is there but is no list (or no plain file, or too large to
    read) is moved aside, never overwritten. */
PresetFile readPresets (const juce::File& file)
{
    PresetFile out;
    const auto read = readUserFile (file);

    // No file is the normal state before the first save: the list is empty, nothing is moved, and
    // writing is allowed.
    if (read.status == FileRead::Status::missing)
        return out;

    if (read.ok())
    {
        auto parsed = json::read (read.bytes);

        // Valid JSON that is not an array counts as damaged too: "[]" is an empty list, but "{}"
        // is moved aside.
        if (const auto* elements = parsed.ok() ? parsed.value.getArray() : nullptr)
        {
            out.list = *elements;
            return out;
        }
    }

    // An empty name means that the file is still in its place, so `writable` turns false and the
    // caller must not write over it.
    out.keptAs = keepAside (file);
    out.writable = out.keptAs.isNotEmpty();
    return out;
}
} // namespace

// Reads the file afresh, changes a copy of the list, checks the bounds, writes, then answers. A
// refused or failed operation answers with the list as it was read, a successful one with the new
// list, so the page is told what was kept.
void PageEvents::presetOp (const juce::var& payload)
{
    const auto file = processor.userFolder().getChildFile (kPresetsFile);
    file.getParentDirectory().createDirectory();

    const auto read = readPresets (file);

    if (! read.writable)
    {
        answerPresets ({}, "[]",
                       "Your presets file (" + file.getFileName()
                           + ") could not be read, and could not be moved "
                             "aside either, so it is left as it is and nothing was saved.");
        return;
    }

    const auto& list = read.list;
    // Set before any of the answers below, so whichever one goes out carries the name.
    damagedPresets = read.keptAs;
    const auto op = readText (payload, "op");
    // Within this method the flag hides the member function `save`; the file is written through
    // `writeUserFile`, `readPresets` having already moved a damaged one aside.
    const bool save = op == "save";
    const auto name = save ? readText (payload["preset"], "n") : readText (payload, "n");

    auto changed = list;
    // Every operation takes out the presets of that name, and a save then adds the new one at the
    // end. From A, B, C, saving A gives B, C, A; an operation other than "save" that names B gives
    // A, C.
    changed.removeIf ([&] (const juce::var& element) { return readText (element, "n") == name; });

    if (save && name.isNotEmpty())
    {
        const auto& preset = payload["preset"];

        // Measured as the JSON that would be stored, and refused before the file is touched, so an
        // older preset of the same name stays.
        if (page::toJson (preset).size() > kMaxPresetBytes)
        {
            answerPresets (list, page::toJson (juce::var (list)),
                           "This preset is too large to keep. Turn off a few modules, then save it again.");
            return;
        }

        changed.add (preset);
    }

    // The same text is measured, written and sent to the page.
    auto json = page::toJson (juce::var (changed));

    // A list that is over a bound already (kept from before the bounds) may still shrink.
    if (changed.size() > kMaxPresets && changed.size() > list.size())
    {
        // Only growth past the bound is refused. Were it 100, a 101st preset would be turned away,
        // while saving over one of the 100, or deleting one of 120, goes through.
        answerPresets (list, page::toJson (juce::var (list)),
                       "Your presets are full: " + juce::String (kMaxPresets)
                           + " is the most that can be kept. Delete one or more, then save again.");
        return;
    }

    if (json.size() > kMaxPresetListBytes && json.size() > page::toJson (juce::var (list)).size())
    {
        // The old list is measured as JSON written by the same function, so spacing in the file
        // does not affect the comparison.
        answerPresets (list, page::toJson (juce::var (list)),
                       "Your presets are full: they fill all the room there is for them. Delete one or more, then save again.");
        return;
    }

    int error = 0;

    if (! writeUserFile (file, juce::String::fromUTF8 (json.data(), (int) json.size()), &error))
    {
        answerPresets (list, page::toJson (juce::var (list)), saveFailedNotice ("Your presets", error));
        return;
    }

    // Sent only after the write has succeeded, so the page does not show a preset as saved that is
    // not on disk.
    answerPresets (changed, std::move (json), {});
}

void PageEvents::answerPresets (const juce::Array<juce::var>& list, std::string json, juce::String error)
{
    // Never more than the bounds, whatever the file holds: the first presets that fit.
    if (list.size() > kMaxPresets || json.size() > kMaxPresetListBytes)
    {
        // Only the answer is shortened here; the file keeps all its presets.
        json = "[";
        int shown = 0;

        for (const auto& preset : list)
        {
            const auto one = page::toJson (preset);

            // The 2 leaves room for a comma and the closing bracket. With a bound of 100 and 90
            // bytes so far, a preset of 8 bytes fits and one of 9 does not. The first that does
            // not fit ends the loop, so smaller ones after it are not tried.
            if (shown == kMaxPresets || json.size() + one.size() + 2 > kMaxPresetListBytes)
                break;

            // `shown` decides on the comma before it is raised: 0 for the first preset, which gets
            // none.
            json += (shown++ > 0 ? "," : "") + one;
        }

        json += "]";

        // An error the caller gave comes first, since the answer has room for one sentence.
        if (error.isEmpty())
            error = "Only the first " + juce::String (shown) + " of your " + juce::String (list.size())
                    + " presets can be shown. Delete some of them to see the rest.";
    }

    auto answer = std::make_unique<juce::DynamicObject>();
    answer->setProperty ("text", juce::String::fromUTF8 (json.data(), (int) json.size()));

    if (error.isNotEmpty())
        answer->setProperty ("error", error);

    // The name a damaged file was kept under, once, with the answer after it was moved.
    if (damagedPresets.isNotEmpty())
        answer->setProperty ("damaged", std::exchange (damagedPresets, {}));

    output.emit ("presets", juce::var (answer.release()));
}

void PageEvents::getPresets()
{
    const auto read = readPresets (processor.userFolder().getChildFile (kPresetsFile));
    // Merely asking for the presets can move a damaged file aside, so the name is kept here too
    // for the answer.
    damagedPresets = read.keptAs;
    answerPresets (read.list, page::toJson (juce::var (read.list)), {});
}

void PageEvents::resize (const juce::var& payload)
{
    // A missing or unreadable size reads as 0 and so becomes the minimum.
    const int width = juce::jlimit (kMinWidth, kMaxWidth, readInteger (payload, "w"));
    const int height = juce::jlimit (kMinHeight, kMaxHeight, readInteger (payload, "h"));

    // The window is left alone when it has the size already, or when it lacks either function.
    if (window.getSize && window.setSize && window.getSize() != juce::Point<int> (width, height))
        window.setSize (width, height);

    // Asked again after the change, because the window may settle on another size than the one
    // wanted; the page is told the real one. Without `getSize` the limited request is sent back.
    const auto size = window.getSize ? window.getSize() : juce::Point<int> (width, height);

    auto answer = std::make_unique<juce::DynamicObject>();
    answer->setProperty ("w", size.x);
    answer->setProperty ("h", size.y);
    output.emit ("resized", juce::var (answer.release()));
}
} // namespace vt
