#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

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
