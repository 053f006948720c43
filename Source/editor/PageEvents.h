#pragma once

#include "PageFeed.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <vector>

namespace vt
{
class PageProcessor;

/** The handlers of every event the page sends. Each reads its payload defensively: a missing
    or mistyped field reads as an empty text, 0, false or an empty list; numbers that are not
    finite are ignored; lists and texts are bounded. Message thread only. */
class PageEvents
{
public:
    /** The page's events, in the order their listeners are registered. */
    static constexpr std::array<const char*, 21> kEventIds {
        "ready", "pong", "setParam", "gesture", "learn", "learnAll", "setOrder", "tourDone",
        "setRides", "setSolo", "phoneCheck", "bassFind", "setExtra", "saveDefaultRides",
        "giveWay", "presetOp", "getPresets", "forget", "forgetAll", "relearn", "resize"
    };

    /** The page's texts kept with the song, in the order "extras" lists them. */
    static constexpr std::array<const char*, 7> kPageTexts {
        "passes", "abc", "preset", "first", "lock", "sections", "notes"
    };

    static constexpr int kMaxPageTextLength = 400000;
    static constexpr int kMinWidth = 640, kMaxWidth = 1800, kMinHeight = 520, kMaxHeight = 1300;

    /** Longest list the page can usefully send (ride and order keys, learn IDs, give-way
        items); further elements are ignored. */
    static constexpr int kMaxListLength = 4096;

    /** Longest parameter ID kept as a learn target. */
    static constexpr int kMaxIdLength = 256;

    /** The user's preset list is bounded, so that its file cannot grow without end, a save
        (which reads and writes the whole file on the message thread) stays quick, and the
        "presets" answer always fits what the page's stream carries. A save beyond a bound is
        refused: the answer keeps the list as it was and says why in "error". */
    static constexpr int kMaxPresets = 1000;
    static constexpr std::size_t kMaxPresetBytes = 64u << 10;
    static constexpr std::size_t kMaxPresetListBytes = 2u << 20;

    PageEvents (PageProcessor&, PageFeed&, PageWindow&, PageOutput&);
    ~PageEvents();

    /** Handles one event; false when no listener exists for its name. */
    bool dispatch (const juce::String& name, const juce::var& payload, std::uint32_t now);

    /** The update module's page messages ("ksv"). */
    std::function<void (const juce::var&)> onUpdateMessage;

    /** Ends the host gestures the page opened and did not close (a reload, or the window
        closing, in the middle of a drag). */
    void endOpenGestures();

    // User files in the user folder.
    static constexpr const char* kTourFile = "tour-done-2.txt";
    static constexpr const char* kRidesFile = "default-rides.txt";
    static constexpr const char* kOrderFile = "default-order.txt";
    static constexpr const char* kPresetsFile = "rack-presets.json";

    /** Writes a text file whole through a temporary file beside it, UTF-8 with CR LF line
        ends, creating its folder. False when it could not be written (the file is then as it
        was), with the system's error number in error. */
    static bool writeUserFile (const juce::File& file, const juce::String& text, int* error = nullptr);

    /** Shows the page a sentence for the user ("__notice" {text}). */
    static void notify (PageOutput&, const juce::String& sentence);

    // Payload readers (the framework's conversions, made safe for any input).
    static juce::String readText (const juce::var& payload, const char* field);
    static double readNumber (const juce::var& payload, const char* field);
    static int readInteger (const juce::var& payload, const char* field);
    static bool readFlag (const juce::var& payload, const char* field);
    static juce::StringArray readTexts (const juce::var& payload, const char* field);

private:
    void ready (std::uint32_t now);
    void setParam (const juce::var&);
    void gesture (const juce::var&);
    void learnAll (const juce::var&);
    void setExtra (const juce::var&);
    void saveDefaultRides();
    void giveWay (const juce::var&);
    void presetOp (const juce::var&);
    void getPresets();
    void answerPresets (const juce::Array<juce::var>& list, std::string json, juce::String error);
    void resize (const juce::var&);

    /** Writes a user file; when that fails, the page is told that what could not be saved. */
    bool save (const juce::File& file, const juce::String& text, const juce::String& what);

    juce::RangedAudioParameter* findParameter (const juce::String& id) const;

    PageProcessor& processor;
    PageFeed& feed;
    PageWindow& window;
    PageOutput& output;
    std::vector<juce::RangedAudioParameter*> openGestures;
    juce::String damagedPresets; // a presets file just moved aside, said with the next answer
};
} // namespace vt
