/*
 * Loads, filters and updates one JSON file of string settings, rereading it on every call and
 * caching no values in memory. Reading yields a Stored, which pairs the accepted entries with a
 * running byte count and a flag for anything left out. An update applies removals and then
 * additions to that object, checks each addition against the limits, and rewrites the file only if
 * something changed. All instances in the process share one mutex, which also guards the pending
 * notice.
 */
#include "PagePrefs.h"

#include "PageEvents.h"
#include "PageJson.h"
#include "services/UserFolder.h"

#include <cerrno>
#include <mutex>
#include <utility>

namespace vt
{
namespace
{
// One mutex for every PagePrefs in the process, since separate instances may work on the same
// file. It is not recursive, so a caller holding it must not call read(), apply() or takeNotice().
std::mutex& prefsLock()
{
    static std::mutex lock;
    return lock;
}

bool isPrefValue (const juce::var& value)
{
    return value.isString() && value.toString().length() <= PagePrefs::kMaxValueLength;
}

/** What one kept preference takes in the file: its name, its value and their punctuation. */
std::size_t entryBytes (const juce::String& key, const juce::var& value)
{
    std::string text;
    page::appendString (text, key);
    page::appendString (text, value.toString());
    return text.size() + 2;
}

// object and bytes must change together: fits() trusts bytes and never measures the object again.
struct Stored
{
    juce::var object;      // a DynamicObject of key to text
    std::size_t bytes = 2; // as written: the braces and each entry
    bool whole = true;     // the file was read as it is, nothing of it left out
    juce::String problem;  // a sentence for the user when it was not
};

// replaced is the size of the entry being overwritten and must already be counted in s.bytes, or
// the unsigned subtraction wraps. Taking it off first lets a full store still accept a value no
// longer than the old one.
bool fits (const Stored& s, const juce::String& key, const juce::var& value, std::size_t replaced = 0)
{
    return isPrefValue (value) && s.bytes - replaced + entryBytes (key, value) <= PagePrefs::kMaxTotalBytes;
}

Stored readFile (const juce::File& file)
{
    Stored s;
    auto* result = new juce::DynamicObject();
    s.object = juce::var (result);

    const auto read = readUserFile (file);

    // A missing file counts as whole, so the first save has nothing to set aside.
    if (read.status == FileRead::Status::missing)
        return s;

    auto parsed = read.ok() ? json::read (read.bytes) : json::Reading();
    auto* stored = parsed.ok() ? parsed.value.getDynamicObject() : nullptr;

    if (stored == nullptr)
    {
        s.whole = false;
        s.problem = read.refused()
            ? refusalNotice (file, read)
            : file.getFileName() + " in your Vantrel folder could not be read, so the page starts with its own settings. It is left as it is.";
        return s;
    }

    for (const auto& entry : stored->getProperties())
    {
        // Entries are taken in file order until a limit is met. A skipped one clears whole but
        // sets no problem, so the user gets no notice of it.
        const auto key = entry.name.toString();

        if (PagePrefs::isPrefKey (key) && result->getProperties().size() < PagePrefs::kMaxKeys
            && fits (s, key, entry.value))
        {
            result->setProperty (entry.name, entry.value);
            s.bytes += entryBytes (key, entry.value);
        }
        else
        {
            s.whole = false;
        }
    }

    return s;
}
} // namespace

PagePrefs::PagePrefs (std::function<juce::File()> f) : folder (std::move (f)) {}

bool PagePrefs::isPrefKey (const juce::String& key)
{
    // The bare prefix is no key: "vt-" has length 3 and fails, "vt-a" has 4 and passes.
    return key.length() > 3 && key.length() <= kMaxKeyLength && (key.startsWith ("vt-") || key.startsWith ("vt."));
}

juce::File PagePrefs::file() const
{
    const auto dir = folder ? folder() : juce::File();
    return dir == juce::File() ? juce::File() : dir.getChildFile (kFileName);
}

juce::var PagePrefs::read() const
{
    std::lock_guard<std::mutex> lock (prefsLock());
    auto stored = readFile (file());

    // A later good read leaves an earlier notice waiting until takeNotice() collects it.
    if (stored.problem.isNotEmpty())
        notice = stored.problem;

    return stored.object;
}

juce::String PagePrefs::takeNotice() const
{
    std::lock_guard<std::mutex> lock (prefsLock());
    return std::exchange (notice, {});
}

juce::String PagePrefs::apply (const juce::var& change) const
{
    const auto target = file();

    if (target == juce::File())
        return {};

    // The mutex is needed besides the interprocess lock, which on POSIX is held per process and
    // does not keep its threads apart.
    std::lock_guard<std::mutex> lock (prefsLock());
    juce::InterProcessLock processes ("VantrelPagePrefs");
    juce::InterProcessLock::ScopedLockType crossProcess (processes);

    // Read, change and write under the locks, so that two windows changing different keys
    // keep both changes.
    auto current = readFile (target);
    auto* stored = current.object.getDynamicObject();
    bool changed = false, refused = false;

    // Removals come first, so they free room for the additions, and a key named in both lists ends
    // up set.
    if (const auto* removed = change["remove"].getArray())
    {
        for (const auto& key : *removed)
        {
            if (key.isString() && isPrefKey (key.toString()) && stored->hasProperty (key.toString()))
            {
                // The size must be taken while the old value is still stored.
                current.bytes -= entryBytes (key.toString(), stored->getProperty (key.toString()));
                stored->removeProperty (key.toString());
                changed = true;
            }
        }
    }

    if (auto* set = change["set"].getDynamicObject())
    {
        for (const auto& entry : set->getProperties())
        {
            const auto key = entry.name.toString();

            if (! isPrefKey (key) || ! isPrefValue (entry.value) || stored->getProperty (entry.name) == entry.value)
                continue;

            const bool known = stored->hasProperty (entry.name);
            const auto replaced = known ? entryBytes (key, stored->getProperty (entry.name)) : 0;

            if ((! known && stored->getProperties().size() >= kMaxKeys) || ! fits (current, key, entry.value, replaced))
            {
                refused = true;
                continue;
            }

            stored->setProperty (entry.name, entry.value);
            // With a shorter value the difference wraps, but the unsigned sum still comes out
            // right: 14 bytes with an entry going from 12 to 10 gives 12.
            current.bytes += entryBytes (key, entry.value) - replaced;
            changed = true;
        }
    }

    juce::String sentence;

    if (refused)
        sentence =
            "The page's settings are full: a setting it wanted to keep was left out. Everything else works as before.";

    // Without a change even a damaged file stays where it is, though a refusal is still reported.
    if (! changed)
        return sentence;

    // What could not be read whole is kept, never overwritten.
    if (! current.whole && target.exists() && keepAside (target).isEmpty())
        return saveFailedNotice ("The page's settings", errno);

    int error = 0;

    const auto text = page::toJson (current.object);

    if (! PageEvents::writeUserFile (target, juce::String::fromUTF8 (text.data(), (int) text.size()), &error))
        return saveFailedNotice ("The page's settings", error);

    return sentence;
}
} // namespace vt
