#include "PageJson.h"

#include "services/SafeParse.h"

#include <charconv>
#include <cmath>

namespace vt::page
{
bool jsonDepthWithin (const char* text, std::size_t length, int maxDepth)
{
    return jsonNestsWithin (text, length, maxDepth);
}

juce::var parseJson (const char* text, std::size_t length)
{
    if (text == nullptr || length == 0 || ! jsonDepthWithin (text, length))
        return juce::var::undefined();

    juce::var result;

    if (juce::JSON::parse (juce::String::fromUTF8 (text, (int) length), result).failed())
        return juce::var::undefined();

    return result;
}

void stripJsonNuls (std::string& text)
{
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
                if (text.compare (i + 1, 5, "u0000") == 0)
                {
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
                    if (skipSpace (text, start) < j || d == ',')
                        elements.emplace_back (start, j);

                    start = j + 1;

                    if (d == ']')
                    {
                        list.second = j + 1;
                        return true;
                    }
                }
            }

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

PageBatch parseBatch (const std::string& text)
{
    PageBatch batch;
    batch.envelope = parseJson (text.data(), text.size());

    if (batch.envelope.isObject())
    {
        if (const auto* list = batch.envelope["events"].getArray())
        {
            batch.readable = true;
            batch.events.assign (list->begin(), list->end());
            return batch;
        }

        return batch;
    }

    std::pair<std::size_t, std::size_t> list;
    std::vector<std::pair<std::size_t, std::size_t>> elements;

    if (! findMemberList (text, "events", list, elements))
        return batch;

    const auto envelope = text.substr (0, list.first) + "[]" + text.substr (list.second);
    batch.envelope = parseJson (envelope.data(), envelope.size());

    if (! batch.envelope.isObject())
        return batch;

    batch.readable = true;
    batch.events.reserve (elements.size());

    for (const auto& [begin, end] : elements)
        batch.events.push_back (parseJson (text.data() + begin, end - begin));

    return batch;
}

void appendNumber (std::string& out, float value)
{
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    char buffer[32];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    out.append (buffer, end);
}

void appendNumber (std::string& out, double value)
{
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    char buffer[40];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    out.append (buffer, end);
}

void appendString (std::string& out, const juce::String& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;

        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                else
                {
                    out += (char) c;
                }
        }
    }

    out += '"';
}

void appendJson (std::string& out, const juce::var& value)
{
    if (value.isString())
    {
        appendString (out, value.toString());
    }
    else if (value.isBool())
    {
        out += (bool) value ? "true" : "false";
    }
    else if (value.isInt() || value.isInt64())
    {
        out += std::to_string ((juce::int64) value);
    }
    else if (value.isDouble())
    {
        appendNumber (out, (double) value);
    }
    else if (auto* array = value.getArray())
    {
        out += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';

            appendJson (out, array->getReference (i));
        }

        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;

        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';

            first = false;
            appendString (out, property.name.toString());
            out += ':';
            appendJson (out, property.value);
        }

        out += '}';
    }
    else
    {
        out += "null";
    }
}

std::string toJson (const juce::var& value)
{
    std::string out;
    appendJson (out, value);
    return out;
}

float roundTo (float value, float scale) noexcept
{
    return std::round (value * scale) / scale;
}
} // namespace vt::page
