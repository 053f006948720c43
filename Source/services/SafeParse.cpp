#include "services/SafeParse.h"

namespace vt
{
namespace
{
// Shows visit every character of a JSON text outside its strings, up to a NUL when the text
// ends there; stops when visit returns false. The structural characters are ASCII, so the
// UTF-8 bytes can be scanned as they are. Where a string stands is kept in inString and
// escaped, so a text can be walked in pieces.
template <typename Visit>
bool visitJsonStructure (const char* utf8, std::size_t length, bool endsAtNul, bool& inString, bool& escaped,
                         Visit&& visit) noexcept
{
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = utf8[i];

        if (c == 0 && endsAtNul)
            return true;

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
        else if (! visit (c))
        {
            return false;
        }
    }

    return true;
}
} // namespace

bool jsonNestsWithin (const char* utf8, std::size_t length, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false, escaped = false;

    return visitJsonStructure (utf8, length, true, inString, escaped, [&] (char c) {
        if (c == '[' || c == '{')
            return ++depth <= maxDepth;

        if (c == ']' || c == '}')
            --depth;

        return true;
    });
}

void JsonValueCounter::add (const char* utf8, std::size_t length) noexcept
{
    visitJsonStructure (utf8, length, false, inString, escaped, [this] (char c) {
        values += (c == '[' || c == '{' || c == ',') ? 1 : 0;
        return true;
    });
}

std::size_t jsonValuesAtMost (const char* utf8, std::size_t length) noexcept
{
    JsonValueCounter counter;
    counter.add (utf8, length);
    return counter.count();
}

namespace
{
// Counts element nesting the way the XML reader will meet it: comments, CDATA sections and
// processing instructions hold no elements, and quoted attribute values may hold any character.
bool xmlIsPlainAndShallow (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    int depth = 0;

    auto skipPast = [&p] (const char* terminator)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (terminator));
        if (at < 0)
            return false;
        p += at + (int) std::strlen (terminator);
        return true;
    };

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return true;

        if (c != '<')
            continue;

        if (*p == '/')
        {
            --depth;
            continue;
        }

        if (*p == '?')
        {
            if (! skipPast ("?>"))
                return true;
            continue;
        }

        if (*p == '!')
        {
            if (p.compareUpTo (juce::CharPointer_ASCII ("!--"), 3) == 0)
            {
                if (! skipPast ("-->"))
                    return true;
                continue;
            }

            if (p.compareUpTo (juce::CharPointer_ASCII ("![CDATA["), 8) == 0)
            {
                if (! skipPast ("]]>"))
                    return true;
                continue;
            }

            // A document type: never part of a state the plug-in writes, and its entities can
            // refer to themselves.
            return false;
        }

        // An opening tag: find its end outside quoted values and see whether it closes itself.
        juce::juce_wchar quote = 0, previous = 0;

        for (;;)
        {
            const auto t = p.getAndAdvance();

            if (t == 0)
                return true;

            if (quote != 0)
            {
                if (t == quote)
                    quote = 0;
            }
            else if (t == '"' || t == '\'')
            {
                quote = t;
            }
            else if (t == '>')
            {
                if (previous != '/' && ++depth > maxDepth)
                    return false;
                break;
            }

            previous = t;
        }
    }
}
} // namespace

juce::var parseJsonGuarded (const juce::String& text, int maxDepth)
{
    if (! jsonNestsWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth))
        return {};

    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};

    return result;
}

std::unique_ptr<juce::XmlElement> parseXmlGuarded (const juce::String& text, int maxDepth)
{
    if (! xmlIsPlainAndShallow (text, maxDepth))
        return nullptr;

    return juce::parseXML (text);
}
} // namespace vt
