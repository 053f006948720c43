#include "services/SafeParse.h"

namespace vt
{
bool jsonNestsWithin (const char* utf8, std::size_t length, int maxDepth) noexcept
{
    // The structural characters are ASCII, so the UTF-8 bytes can be scanned as they are.
    int depth = 0;
    bool inString = false;

    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = utf8[i];

        if (c == 0)
            return true;

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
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
