#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vt
{
/** The framework's JSON and XML readers recurse once per level of nesting, and its XML reader
    expands document-type entities without a bound. Texts from saved states and user files can
    be anything, so they are read through these guards: a text that nests deeper than any text
    the plug-in writes, or that declares a document type, is treated as unreadable. */

/** Whether the arrays and objects of a JSON text (UTF-8 bytes) nest no deeper than maxDepth. */
bool jsonNestsWithin (const char* utf8, std::size_t length, int maxDepth) noexcept;

/** An upper bound of the number of values in a JSON text (UTF-8 bytes, NULs included): each
    list, object, element and member counts. Reading a text into values costs memory per
    value, so this tells before reading whether a text is too costly to read. The text may be
    given in pieces, as it arrives. */
class JsonValueCounter
{
public:
    void add (const char* utf8, std::size_t length) noexcept;
    std::size_t count() const noexcept { return values; }

private:
    std::size_t values = 1;
    bool inString = false, escaped = false;
};

std::size_t jsonValuesAtMost (const char* utf8, std::size_t length) noexcept;

/** Parses a JSON object or array; a void var when the text is no JSON, or nests its arrays and
    objects deeper than maxDepth. */
juce::var parseJsonGuarded (const juce::String& text, int maxDepth = 32);

/** Parses an XML document; nullptr when the text is no XML, declares a document type, or nests
    its elements deeper than maxDepth. */
std::unique_ptr<juce::XmlElement> parseXmlGuarded (const juce::String& text, int maxDepth = 16);
} // namespace vt
