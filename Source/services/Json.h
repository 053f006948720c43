#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace vt::json
{
/** The one way the plug-in reads JSON that comes from outside: saved states' texts, the user's
    files, the update state and feed, and the page's events.

    Only standard JSON (RFC 8259) is read, by a parser that keeps its own stack rather than
    recursing, and every text is held to a size, a depth and a count of values before anything
    is built from it, so no text can exhaust the stack or the memory. The values come out as the
    framework's own JSON reader would give them: objects as DynamicObjects (a repeated name keeps
    its first place and its last value), arrays, texts, bools, a void var for null, integers as
    int where they fit in 31 bits and as int64 otherwise, other numbers as double. Integers too
    large for 64 bits become doubles (so they clamp where they are used, never wrap), and a NUL
    inside a text is removed, as the framework's texts end at a NUL. */
struct Limits
{
    std::size_t maxBytes = 16u << 20;
    int maxDepth = 64;                // arrays and objects within each other
    std::size_t maxValues = 1u << 20; // every value counts: each array, object, element and member
};

enum class Outcome
{
    ok,
    tooLarge,
    tooDeep,
    tooManyValues,
    notJson
};

struct Reading
{
    juce::var value;
    Outcome outcome = Outcome::notJson;
    std::size_t values = 0; // read before it stopped

    bool ok() const noexcept { return outcome == Outcome::ok; }
};

/** Reads one JSON value from UTF-8 bytes. An empty text (or white space alone) is no JSON. */
Reading read (const char* utf8, std::size_t length, const Limits& = {});
Reading read (const std::string& utf8, const Limits& = {});
Reading read (const juce::String& text, const Limits& = {});

/** The value of a text, or a void var when it could not be read. */
juce::var parse (const juce::String& text, const Limits& = {});

/** Standard JSON that any reader accepts, this one and a browser's JSON.parse alike: strings
    escaped as RFC 8259 asks and always valid UTF-8 (a broken sequence or a lone surrogate
    becomes U+FFFD), numbers that are not finite and undefined values as null. The framework's
    own writer emits "\a", "undefined" and lone surrogates in places, which no standard reader
    takes back. */
void append (std::string& out, const juce::var& value);
std::string write (const juce::var& value);

/** The same on several lines, indented by two spaces per level (line ends "\n"). */
std::string writeLines (const juce::var& value);

/** Appends a JSON string literal of a text. */
void appendString (std::string& out, const juce::String& text);

/** Appends the shortest text that reads back as exactly this number (or null). */
void appendNumber (std::string& out, float value);
void appendNumber (std::string& out, double value);

/** The text as valid UTF-8: broken sequences, encoded surrogates and code points past U+10FFFF
    each become U+FFFD. */
std::string validUtf8 (const char* bytes, std::size_t length);
} // namespace vt::json
