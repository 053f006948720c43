/*
 * Turns JSON text into juce::var trees within limits on bytes, depth and value count, and writes
 * such trees back as compact or indented UTF-8. For reading, the nlohmann parser sends events to a
 * builder, which hangs each value on the innermost open container and stops the parse at the first
 * refusal. The tree is handed out only after the whole text has been accepted; otherwise the
 * result carries a reason. Writing is one recursive walk, with an indent that is negative for
 * compact output. Strings and non-finite numbers are converted on the way out so that the result
 * stays valid JSON.
 */
#include "services/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace vt::json
{
namespace
{
/** Builds the framework's values from the parser's events, within the limits. The parser keeps
    its place in a list of its own, so the depth is bounded here, not by the thread's stack. */
class Builder final
{
public:
    using Json = nlohmann::json;

    // Only a reference is kept, so the limits must outlive the builder.
    explicit Builder (const Limits& l) : limits (l) {}

    bool null() { return add (juce::var()); }
    bool boolean (bool b) { return add (juce::var (b)); }

    // Both bounds are exclusive: 2147483647 becomes an int, while 2147483648 and -2147483648
    // become int64.
    bool number_integer (Json::number_integer_t n)
    {
        // As the framework's reader gives them: int while the size fits in 31 bits.
        const bool small = n > -(std::int64_t (1) << 31) && n < (std::int64_t (1) << 31);
        return add (small ? juce::var ((int) n) : juce::var ((juce::int64) n));
    }

    bool number_unsigned (Json::number_unsigned_t n)
    {
        // The parser reports integers without a minus sign here, so ordinary positive numbers pass
        // through this branch and still end as int or int64.
        if (n <= (Json::number_unsigned_t) std::numeric_limits<std::int64_t>::max())
            return number_integer ((Json::number_integer_t) n);

        // Beyond what a var holds as an integer: the nearest double, which clamps where it is
        // used instead of wrapping to a small number.
        return add (juce::var ((double) n));
    }

    bool number_float (Json::number_float_t d, const Json::string_t&) { return add (juce::var (d)); }
    bool string (Json::string_t& s) { return add (juce::var (text (s))); }
    bool binary (Json::binary_t&) { return stop (Outcome::notJson); }

    bool start_object (std::size_t) { return open (juce::var (new juce::DynamicObject())); }
    bool start_array (std::size_t) { return open (juce::var (juce::Array<juce::var>())); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // The name waits in the innermost open container until the next add uses it. The parser sends
    // keys only inside an object, so the stack is not empty here. Keys do not count as values.
    bool key (Json::string_t& s)
    {
        const auto name = text (s);

        // The framework's objects name their members by identifiers, which cannot be empty.
        if (name.isEmpty())
            return stop (Outcome::notJson);

        stack.back().key = juce::Identifier (name);
        return true;
    }

    // Malformed text arrives here, as does a number too large for a double, such as 1e999.
    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        return stop (Outcome::notJson);
    }

    // Success needs a completed parse, no open container and a root. A failure with no recorded
    // reason becomes notJson, and the partial tree stays behind; the value count is reported
    // either way.
    Reading finish (bool parsed)
    {
        Reading r;
        r.values = values;
        r.outcome = parsed && stack.empty() && haveRoot ? Outcome::ok
                                                        : (outcome == Outcome::ok ? Outcome::notJson : outcome);

        if (r.ok())
            r.value = std::move (root);

        return r;
    }

private:
    // A container still being filled and, for an object, the name its next value will get.
    struct Open
    {
        juce::var container;
        juce::Identifier key;
    };

    static juce::String text (const Json::string_t& s)
    {
        // The parser has checked the bytes are UTF-8. A NUL would end the framework's text early.
        if (s.find ('\0') == std::string::npos)
            return juce::String::fromUTF8 (s.data(), (int) s.size());

        // Only the NULs are dropped, so the text on both sides is joined: a, NUL, b becomes "ab".
        std::string without;
        without.reserve (s.size());

        for (const char c : s)
            if (c != '\0')
                without += c;

        return juce::String::fromUTF8 (without.data(), (int) without.size());
    }

    // The first reason is kept. The false result ends the parse, so handlers can return this call
    // directly.
    bool stop (Outcome why)
    {
        if (outcome == Outcome::ok)
            outcome = why;

        return false;
    }

    // Containers count as well as their contents. With a limit of 3, [1,2] passes and [1,2,3]
    // stops at its fourth value.
    bool count() { return ++values <= limits.maxValues || stop (Outcome::tooManyValues); }

    bool add (juce::var value)
    {
        if (! count())
            return false;

        // With no container open, the value is the document itself.
        if (stack.empty())
        {
            root = std::move (value);
            haveRoot = true;
            return true;
        }

        auto& top = stack.back();

        // A repeated name replaces the earlier member, though both count towards the limit. The
        // stack holds only objects and arrays, so the other branch always has an array.
        if (auto* object = top.container.getDynamicObject())
            object->setProperty (top.key, std::move (value));
        else
            top.container.getArray()->add (std::move (value));

        return true;
    }

    bool open (juce::var container)
    {
        // Tested before the container is added: with a limit of 2, [[1]] passes and the third
        // bracket of [[[1]]] is refused.
        if ((int) stack.size() >= limits.maxDepth)
            return stop (Outcome::tooDeep);

        // The parent holds the same object or list, so filling it in later fills the parent's.
        if (! add (container))
            return false;

        stack.push_back ({ std::move (container), {} });
        return true;
    }

    bool close()
    {
        if (stack.empty())
            return stop (Outcome::notJson);

        // This drops only the stack's reference; the parent or the root still holds the container.
        stack.pop_back();
        return true;
    }

    const Limits& limits;
    std::vector<Open> stack;
    juce::var root;
    bool haveRoot = false;
    std::size_t values = 0;
    Outcome outcome = Outcome::ok;
};
} // namespace

Reading read (const char* utf8, std::size_t length, const Limits& limits)
{
    // A text of exactly maxBytes is still read. The test comes before any parsing, so an oversized
    // text costs nothing more.
    if (length > limits.maxBytes)
        return { {}, Outcome::tooLarge, 0 };

    if (utf8 == nullptr || length == 0)
        return {};

    Builder builder (limits);
    bool parsed = false;

    try
    {
        // The parser must reach the end of the text, so "1 2" fails although a root was already
        // stored. An exception ends as a failed parse too.
        parsed = nlohmann::json::sax_parse (utf8, utf8 + length, &builder);
    }
    catch (const std::exception&)
    {
        parsed = false;
    }

    return builder.finish (parsed);
}

Reading read (const std::string& utf8, const Limits& limits)
{
    return read (utf8.data(), utf8.size(), limits);
}

Reading read (const juce::String& text, const Limits& limits)
{
    // The length is in UTF-8 bytes, not characters, so an accented letter can count twice or more
    // against maxBytes.
    return read (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

juce::var parse (const juce::String& text, const Limits& limits)
{
    // The outcome is dropped here; a caller that must tell a JSON null from refused text needs
    // read.
    return read (text, limits).value;
}

//==============================================================================
namespace
{
// Three bytes long; appendString passes that length as a literal 3, so the two must change
// together.
constexpr const char* kReplacement = "\xef\xbf\xbd";

// The length of the valid UTF-8 sequence at bytes[0], or 0 when none starts there.
std::size_t sequenceAt (const unsigned char* bytes, std::size_t left) noexcept
{
    const auto lead = bytes[0];

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    // These bounds apply to the second byte only, where the special cases differ; later bytes use
    // the full continuation range. For ED A0 80, a surrogate, high is 9F, so A0 is refused.
    unsigned char low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    }
    else
        return 0;

    // The length is tested first, so a sequence cut off at the end is never read past it.
    if (left < length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;

    return length;
}

void appendValue (std::string& out, const juce::var& value, int indent);

void newLine (std::string& out, int indent)
{
    if (indent < 0)
        return;

    out += '\n';
    out.append ((std::size_t) indent, ' ');
}

// The indent is the column of the line on which the value starts, and children sit two further in.
// Compact output passes -1 down through every level. Kinds not matched below, such as void, are
// written as null.
void appendValue (std::string& out, const juce::var& value, int indent)
{
    const bool lines = indent >= 0;
    const int inner = lines ? indent + 2 : -1;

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

            newLine (out, inner);
            appendValue (out, array->getReference (i), inner);
        }

        // An empty array gets no line break and stays "[]"; the object branch does the same
        // through its flag.
        if (! array->isEmpty())
            newLine (out, indent);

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
            newLine (out, inner);
            appendString (out, property.name.toString());
            out += lines ? ": " : ":";
            appendValue (out, property.value, inner);
        }

        if (! first)
            newLine (out, indent);

        out += '}';
    }
    else
    {
        out += "null";
    }
}
} // namespace

// Each byte that starts no valid sequence is replaced alone and the scan resumes at the next one.
// The result can thus grow to three times the input, and the reserve is only a starting size.
std::string validUtf8 (const char* text, std::size_t length)
{
    std::string out;
    out.reserve (length);
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (std::size_t i = 0; i < length;)
    {
        const auto n = sequenceAt (bytes + i, length - i);

        if (n == 0)
        {
            out += kReplacement;
            ++i;
            continue;
        }

        out.append (text + i, n);
        i += n;
    }

    return out;
}

void appendString (std::string& out, const juce::String& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto length = text.getNumBytesAsUTF8();
    out += '"';

    for (std::size_t i = 0; i < length;)
    {
        const auto c = bytes[i];

        if (c >= 0x80)
        {
            // A text may hold what no standard reader accepts (a surrogate from another source):
            // the stream to the page carries valid UTF-8 only.
            const auto n = sequenceAt (bytes + i, length - i);
            // For a bad byte, three bytes are written but only one is consumed.
            out.append (n == 0 ? kReplacement : reinterpret_cast<const char*> (bytes + i), n == 0 ? 3 : n);
            i += n == 0 ? 1 : n;
            continue;
        }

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

        ++i;
    }

    out += '"';
}

// The float overload keeps the shortest text that reads back as the same float: 0.1f gives 0.1,
// where widening to double first would give 0.10000000149011612.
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
    // JSON has no form for infinity or NaN, so they become null and do not read back as numbers.
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    char buffer[40];
    // to_chars writes no terminator, so the end pointer sets the length. A whole double such as
    // 1.0 is written as 1 and reads back as an int.
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    out.append (buffer, end);
}

void append (std::string& out, const juce::var& value)
{
    // Adds to whatever the string already holds, without clearing it.
    appendValue (out, value, -1);
}

std::string write (const juce::var& value)
{
    std::string out;
    append (out, value);
    return out;
}

std::string writeLines (const juce::var& value)
{
    std::string out;
    // Starting at column 0 selects the indented form; no line break follows the last bracket.
    appendValue (out, value, 0);
    return out;
}
} // namespace vt::json
