/*
 * Turns XML text into a JUCE element tree under fixed limits, and cleans text that is to go into
 * XML. parseXmlStrict feeds the whole text to expat, whose callbacks reach an XmlBuilder through
 * the user data pointer. The builder grows the tree from its root, using a stack of open elements,
 * and stops the parser as soon as a limit is passed or a document type appears. A caller gets a
 * complete tree or nullptr, never a part of one.
 */
#include "services/SafeParse.h"

#include <expat.h>

#include <limits>
#include <string>
#include <vector>

namespace vt
{
namespace
{
// The static functions are the C callbacks expat needs; self is the builder given to
// XML_SetUserData. The limits are held by reference and must outlive the builder.
class XmlBuilder final
{
public:
    XmlBuilder (XML_Parser p, const XmlLimits& l) : parser (p), limits (l) {}

    static void start (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<XmlBuilder*> (self)->startElement (name, attributes);
    }

    static void end (void* self, const XML_Char*) { static_cast<XmlBuilder*> (self)->endElement(); }

    static void text (void* self, const XML_Char* s, int length)
    {
        // Expat may deliver one run of text in several calls, so the pieces are gathered until the
        // next tag.
        static_cast<XmlBuilder*> (self)->pending.append (s, (std::size_t) length);
    }

    // Stopping here, before the declarations inside are read, means that a document cannot define
    // entities of its own, so none can expand into huge text.
    static void doctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<XmlBuilder*> (self)->refuse();
    }

    std::unique_ptr<juce::XmlElement> root;
    bool refused = false;

private:
    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    void flushText()
    {
        if (pending.empty())
            return;

        const bool blank = pending.find_first_not_of (" \t\r\n") == std::string::npos;

        // Text that is only white space, such as indentation between tags, is dropped. Other text
        // keeps its outer spaces.
        if (! blank && ! open.empty())
            open.back()->addTextElement (juce::String::fromUTF8 (pending.data(), (int) pending.size()));

        pending.clear();
    }

    void startElement (const XML_Char* name, const XML_Char** attributes)
    {
        flushText();

        // The stack does not hold the new element yet: with a maxDepth of 2, a third level finds
        // two open and is refused.
        if ((int) open.size() >= limits.maxDepth || ++elements > limits.maxElements)
        {
            refuse();
            return;
        }

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        int count = 0;

        // Names and values alternate in the list, which ends with a null name. The count starts
        // afresh for each element.
        for (auto** a = attributes; a[0] != nullptr; a += 2)
        {
            if (++count > limits.maxAttributes)
            {
                refuse();
                return;
            }

            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));
        }

        auto* raw = element.get();

        // The root or the parent takes ownership, and the stack keeps plain pointers into that
        // tree.
        if (open.empty())
            root = std::move (element);
        else
            open.back()->addChildElement (element.release());

        open.push_back (raw);
    }

    void endElement()
    {
        flushText();

        // Expat can still report the end of an empty element whose start was refused, and that one
        // was never pushed.
        if (! open.empty())
            open.pop_back();
    }

    XML_Parser parser;
    const XmlLimits& limits;
    std::vector<juce::XmlElement*> open;
    std::string pending;
    std::size_t elements = 0;
};
} // namespace

// Replaces each character that XML 1.0 does not allow with U+FFFD, one for one, so a control
// character such as 0x01 cannot make the finished document unreadable.
juce::String xmlSafeText (const juce::String& text)
{
    const auto allowed = [] (juce::juce_wchar c) {
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0xd800) || (c >= 0xe000 && c < 0xfffe)
            || (c >= 0x10000 && c <= 0x10ffff);
    };

    // Most texts hold none: then they stay the same object.
    auto p = text.getCharPointer();
    while (! p.isEmpty() && allowed (*p))
        ++p;

    if (p.isEmpty())
        return text;

    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto q = text.getCharPointer(); ! q.isEmpty();)
    {
        const auto c = q.getAndAdvance();
        out += allowed (c) ? c : (juce::juce_wchar) 0xfffd;
    }

    return out;
}

std::unique_ptr<juce::XmlElement> parseXmlStrict (const char* utf8, std::size_t length, const XmlLimits& limits)
{
    // XML_Parse takes its length as an int, so a longer text must be turned away before the cast.
    if (utf8 == nullptr || length == 0 || length > (std::size_t) std::numeric_limits<int>::max())
        return nullptr;

    // The text is UTF-8 whatever its declaration says.
    auto* parser = XML_ParserCreate ("UTF-8");

    if (parser == nullptr)
        return nullptr;

    XmlBuilder builder (parser, limits);
    XML_SetUserData (parser, &builder);
    XML_SetElementHandler (parser, XmlBuilder::start, XmlBuilder::end);
    XML_SetCharacterDataHandler (parser, XmlBuilder::text);
    XML_SetStartDoctypeDeclHandler (parser, XmlBuilder::doctype);

    // XML_TRUE marks this as the last piece, so a document that breaks off early is an error.
    const bool parsed = XML_Parse (parser, utf8, (int) length, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree (parser);

    if (! parsed || builder.refused)
        return nullptr;

    return std::move (builder.root);
}
} // namespace vt
