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
