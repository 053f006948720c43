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

/** Parses a JSON object or array; a void var when the text is no JSON, or nests its arrays and
    objects deeper than maxDepth. */
juce::var parseJsonGuarded (const juce::String& text, int maxDepth = 32);

/** Parses an XML document; nullptr when the text is no XML, declares a document type, or nests
    its elements deeper than maxDepth. */
std::unique_ptr<juce::XmlElement> parseXmlGuarded (const juce::String& text, int maxDepth = 16);
} // namespace vt
