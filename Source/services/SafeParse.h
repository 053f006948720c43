#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace vt
{
/** Bounds of an XML document read from outside (a saved state). */
struct XmlLimits
{
    int maxDepth = 16;
    std::size_t maxElements = 65536;
    int maxAttributes = 1024; // on one element
};

/** Reads an XML document (UTF-8) that must be well formed as a whole: quoted attribute values,
    no attribute twice, only the predefined entities and character references, every tag closed
    and nothing after the root element. A document that is not, that declares a document type
    (whose entities could refer to themselves) or that goes beyond the limits gives nullptr, so
    nothing of a damaged text is ever taken as if it were whole. The framework's own reader takes
    much of that as it comes and reads the rest as best it can; this one is Debian's expat, which
    keeps its own stack. White space between elements gives no text elements. */
/** The text with every character that XML 1.0 cannot hold (control characters other than tab
    and line ends, surrogates, U+FFFE and U+FFFF) replaced by U+FFFD: a text kept in a saved
    state must read back, and the strict reader refuses a document that holds one. */
juce::String xmlSafeText (const juce::String&);

std::unique_ptr<juce::XmlElement> parseXmlStrict (const char* utf8, std::size_t length, const XmlLimits& = {});
} // namespace vt
