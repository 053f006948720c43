#pragma once

#include "services/Json.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vt::page
{
/** What one page message may hold: the server's body limit, and a bound on its values that
    keeps what a batch costs once read small. */
json::Limits messageLimits();

/** Reads one JSON value of a page message; a text that cannot be read gives an undefined var. */
juce::var parseJson (const char* text, std::size_t length);

/** An upper bound of the number of values in a JSON text as it arrives in pieces, counted as
    the reader counts them (every list, object, element and member): a body that shows more
    than a batch may hold is refused before it is read into values. Exact for any text the
    reader accepts; for one it does not, the reader's own bound holds. */
class ValueCounter
{
public:
    void add (const char* utf8, std::size_t length) noexcept;
    std::size_t count() const noexcept { return values; }

private:
    std::size_t values = 1;
    bool inString = false, escaped = false;
};

/** Removes the NUL characters of a JSON text: the escape "\u0000" inside strings and raw NUL
    bytes. The framework's texts end at a NUL, so its JSON reader refuses the escape outright;
    without them the rest of the text is read as sent. */
void stripJsonNuls (std::string& text);

/** A page batch {"page", "seq", "events": [...]} read element by element. */
struct PageBatch
{
    bool readable = false;          // an object with an "events" list
    bool tooManyValues = false;     // more values than a batch may hold: refused whole
    juce::var envelope;             // the object, with "events" emptied when it was read apart
    std::vector<juce::var> events;  // each element; undefined for one that is no JSON
};

/** Reads a batch as a whole, or, when that fails, its envelope and each element of its
    "events" list on its own, so that one unreadable element (a NaN, a broken escape) does not
    take the others with it. The values of all of it together stay within the limits. An empty
    place in the list (",,") is no event. */
PageBatch parseBatch (const std::string& text, const json::Limits& = messageLimits());

/** Compact standard JSON, as any browser's JSON.parse accepts it (see json::append). */
inline void appendJson (std::string& out, const juce::var& value)
{
    json::append (out, value);
}
inline std::string toJson (const juce::var& value)
{
    return json::write (value);
}
using json::appendNumber;
using json::appendString;

/** Rounds half away from zero to a multiple of 1 / scale, in single precision. */
float roundTo (float value, float scale) noexcept;
} // namespace vt::page
