#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vt::page
{
/** Deepest nesting of arrays and objects accepted in a page message. The framework's JSON
    parser recurses per level, so a body of a few megabytes of "[" could exhaust the stack of
    the server thread; such bodies are refused before parsing. */
inline constexpr int kMaxJsonDepth = 64;

/** True when the JSON text nests arrays and objects at most maxDepth deep (brackets inside
    strings are not counted). Says nothing else about whether the text is valid. */
bool jsonDepthWithin (const char* text, std::size_t length, int maxDepth = kMaxJsonDepth);

/** Parses one JSON value; a text nested too deeply or not JSON gives an undefined var. */
juce::var parseJson (const char* text, std::size_t length);

/** Removes the NUL characters of a JSON text: the escape "\u0000" inside strings and raw NUL
    bytes. The framework's texts end at a NUL, so its JSON reader refuses the escape outright;
    without them the rest of the text is read as sent. */
void stripJsonNuls (std::string& text);

/** A page batch {"page", "seq", "events": [...]} read element by element. */
struct PageBatch
{
    bool readable = false;          // an object with an "events" list
    juce::var envelope;             // the object, with "events" emptied when it was read apart
    std::vector<juce::var> events;  // each element; undefined for one that is no JSON
};

/** Reads a batch as a whole, or, when that fails, its envelope and each element of its
    "events" list on its own, so that one unreadable element (a NaN, a broken escape) does not
    take the others with it. */
PageBatch parseBatch (const std::string& text);

/** Compact JSON that any browser's JSON.parse accepts: strings escaped as RFC 8259 asks,
    numbers that are not finite written as null, undefined values as null. The framework's
    own writer emits "\a", "undefined" and "nan" in places, which a page cannot parse. */
void appendJson (std::string& out, const juce::var& value);
std::string toJson (const juce::var& value);

/** Appends the shortest text that reads back as exactly this float (or null). */
void appendNumber (std::string& out, float value);
void appendNumber (std::string& out, double value);

/** Appends a JSON string literal of a UTF-8 text. */
void appendString (std::string& out, const juce::String& text);

/** Rounds half away from zero to a multiple of 1 / scale, in single precision. */
float roundTo (float value, float scale) noexcept;
} // namespace vt::page
