/*
 * Reads the page's JSON messages within fixed limits and saves what it can of a batch that does
 * not parse. parseBatch tries the whole text first; only if that fails for a reason other than
 * size does findMemberList mark out the "events" list, so that the envelope and each element can
 * be read alone. ValueCounter and stripJsonNuls work on the raw text instead, each with its own
 * small scan for strings. These scans go byte by byte, which suits UTF-8, as no byte of a
 * multi-byte character equals a quote, bracket or comma.
 */
#include "PageJson.h"

#include "PageServer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vt::page
{
json::Limits messageLimits()
{
    json::Limits limits;
    limits.maxBytes = PageServer::kMaxBodyBytes;
    limits.maxValues = PageServer::kMaxBatchValues;
    return limits;
}

juce::var parseJson (const char* text, std::size_t length)
{
    auto reading = json::read (text, length, messageLimits());
    return reading.ok() ? std::move (reading.value) : juce::var::undefined();
}

// The string and escape state lives in the members, so a piece may end inside a string or right
// after a backslash. The count starts at 1 for the outermost value, and each opening bracket or
// comma adds one: {"a":[1,2]} gives 1 + 2 + 1 = 4.
void ValueCounter::add (const char* utf8, std::size_t length) noexcept
{
    // Strings are the only place where brackets and commas are no values: in standard JSON
    // they are in double quotes, and a backslash escapes the next character.
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = utf8[i];

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else
        {
            values += (c == '[' || c == '{' || c == ',') ? 1 : 0;
        }
    }
}

void stripJsonNuls (std::string& text)
{
    // The text is compacted in place; out never passes i, so no unread character is overwritten.
    std::size_t out = 0;
    bool inString = false;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];

        if (c == 0)
            continue;

        if (inString)
        {
            if (c == '\\' && i + 1 < text.size())
            {
                // Compared only at the start of an escape. In an escaped backslash followed by
                // u0000 both backslashes are copied together below, so those five characters stay
                // as ordinary text.
                if (text.compare (i + 1, 5, "u0000") == 0)
                {
                    // Five here and one from the loop step over the six characters of the escape.
                    i += 5;
                    continue;
                }

                text[out++] = c;

                if (text[++i] != 0)
                    text[out++] = text[i];

                continue;
            }

            if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }

        text[out++] = c;
    }

    text.resize (out);
}

namespace
{
std::size_t skipSpace (const std::string& text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;

    return at;
}

// Finds the list that is the value of the given member of the top-level object: the spans of
// its elements and the span of the whole list. False when there is no such list or it is not
// closed.
bool findMemberList (const std::string& text, const char* member, std::pair<std::size_t, std::size_t>& list,
                     std::vector<std::pair<std::size_t, std::size_t>>& elements)
{
    int depth = 0;
    std::size_t stringStart = 0;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];

        if (c == '"')
        {
            stringStart = i + 1;

            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;

            // Only a key of the outermost level counts, compared as written, without decoding
            // escapes. The colon test below tells a key from a value with the same text, as in
            // {"page":"events"}.
            if (depth != 1 || text.compare (stringStart, i - stringStart, member) != 0)
                continue;

            auto at = skipSpace (text, i + 1);

            if (at >= text.size() || text[at] != ':')
                continue;

            at = skipSpace (text, at + 1);

            if (at >= text.size() || text[at] != '[')
                continue;

            // The list: elements end at a comma or the closing bracket at its own level.
            list.first = at;
            // Brackets are only counted, not matched by kind; a mismatched pair is left for
            // json::read to reject when the element is read.
            int inner = 0;
            std::size_t start = at + 1;

            for (std::size_t j = at + 1; j < text.size(); ++j)
            {
                const char d = text[j];

                if (d == '"')
                {
                    for (++j; j < text.size() && text[j] != '"'; ++j)
                        if (text[j] == '\\')
                            ++j;
                }
                else if (d == '[' || d == '{')
                {
                    ++inner;
                }
                else if ((d == ']' || d == '}') && inner > 0)
                {
                    --inner;
                }
                else if (inner == 0 && (d == ',' || d == ']'))
                {
                    // An empty place between two commas holds no event.
                    if (skipSpace (text, start) < j)
                        elements.emplace_back (start, j);

                    start = j + 1;

                    if (d == ']')
                    {
                        // Spans are half open. In {"events":[1,,2]} the list is 10 to 16 and the
                        // elements are 11 to 12 and 14 to 15; the empty place at 13 adds none.
                        list.second = j + 1;
                        return true;
                    }
                }
            }

            // Without the closing bracket the end of the last element is unknown, so the elements
            // gathered so far do not count.
            return false;
        }

        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
    }

    return false;
}
} // namespace

PageBatch parseBatch (const std::string& text, const json::Limits& limits)
{
    PageBatch batch;
    auto whole = json::read (text, limits);

    // A text over the limits is given up here, since reading it in pieces would only repeat the
    // work. Both outcomes are reported as tooManyValues.
    if (whole.outcome == json::Outcome::tooManyValues || whole.outcome == json::Outcome::tooLarge)
    {
        batch.tooManyValues = true;
        return batch;
    }

    // Valid JSON without an "events" list still returns its envelope, but readable stays false. On
    // this path the envelope keeps its events.
    if (whole.ok())
    {
        batch.envelope = std::move (whole.value);

        if (const auto* list = batch.envelope.isObject() ? batch.envelope["events"].getArray() : nullptr)
        {
            batch.readable = true;
            batch.events.assign (list->begin(), list->end());
        }

        return batch;
    }

    std::pair<std::size_t, std::size_t> list;
    std::vector<std::pair<std::size_t, std::size_t>> elements;

    if (! findMemberList (text, "events", list, elements))
        return batch;

    // Read apart, the pieces share one bound on their values, so splitting a batch costs no
    // more than reading it whole.
    auto left = limits;
    const auto take = [&] (const char* begin, std::size_t length) {
        auto piece = json::read (begin, length, left);

        if (piece.outcome == json::Outcome::tooManyValues)
            batch.tooManyValues = true;

        // The minimum keeps the unsigned budget from wrapping below zero. With 100 values allowed
        // and 3 used by the envelope, the first element may use 97.
        left.maxValues -= std::min (left.maxValues, piece.values);
        return piece.ok() ? std::move (piece.value) : juce::var::undefined();
    };

    // The list is cut out and replaced by an empty one, so a broken element cannot spoil the
    // envelope: the example above becomes {"events":[]}.
    const auto envelope = text.substr (0, list.first) + "[]" + text.substr (list.second);
    batch.envelope = take (envelope.data(), envelope.size());

    if (! batch.envelope.isObject())
        return batch;

    batch.events.reserve (elements.size());

    for (const auto& [begin, end] : elements)
    {
        // An unreadable element keeps its place as undefined, so the later ones do not move up.
        batch.events.push_back (take (text.data() + begin, end - begin));

        if (batch.tooManyValues)
        {
            // Events already read are dropped too, so the caller never gets part of a refused
            // batch.
            batch.events.clear();
            return batch;
        }
    }

    batch.readable = true;
    return batch;
}

float roundTo (float value, float scale) noexcept
{
    // The scale must not be zero. With scale 4, 0.125 becomes 0.5, rounds to 1 and gives 0.25;
    // -0.125 gives -0.25.
    return std::round (value * scale) / scale;
}
} // namespace vt::page
