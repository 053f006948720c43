#include "PagePrefs.h"

#include "PageEvents.h"
#include "PageJson.h"

#include <mutex>

namespace vt
{
namespace
{
std::mutex& prefsLock()
{
    static std::mutex lock;
    return lock;
}

juce::var readFile (const juce::File& file)
{
    auto* result = new juce::DynamicObject();
    juce::var object (result);

    if (! file.existsAsFile())
        return object;

    const auto text = file.loadFileAsString();
    const auto parsed = page::parseJson (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (auto* stored = parsed.getDynamicObject())
        for (const auto& entry : stored->getProperties())
            if (PagePrefs::isPrefKey (entry.name.toString()) && entry.value.isString()
                && entry.value.toString().length() <= PagePrefs::kMaxValueLength
                && result->getProperties().size() < PagePrefs::kMaxKeys)
                result->setProperty (entry.name, entry.value);

    return object;
}
} // namespace

PagePrefs::PagePrefs (std::function<juce::File()> f) : folder (std::move (f)) {}

bool PagePrefs::isPrefKey (const juce::String& key)
{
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
    return readFile (file());
}

void PagePrefs::apply (const juce::var& change) const
{
    const auto target = file();

    if (target == juce::File())
        return;

    std::lock_guard<std::mutex> lock (prefsLock());
    juce::InterProcessLock processes ("VantrelPagePrefs");
    juce::InterProcessLock::ScopedLockType crossProcess (processes);

    // Read, change and write under the locks, so that two windows changing different keys
    // keep both changes.
    auto current = readFile (target);
    auto* stored = current.getDynamicObject();
    bool changed = false;

    if (auto* set = change["set"].getDynamicObject())
    {
        for (const auto& entry : set->getProperties())
        {
            const auto key = entry.name.toString();

            if (! isPrefKey (key) || ! entry.value.isString() || entry.value.toString().length() > kMaxValueLength)
                continue;

            if (! stored->hasProperty (entry.name) && stored->getProperties().size() >= kMaxKeys)
                continue;

            if (stored->getProperty (entry.name) != entry.value)
            {
                stored->setProperty (entry.name, entry.value);
                changed = true;
            }
        }
    }

    if (const auto* removed = change["remove"].getArray())
    {
        for (const auto& key : *removed)
        {
            if (key.isString() && isPrefKey (key.toString()) && stored->hasProperty (key.toString()))
            {
                stored->removeProperty (key.toString());
                changed = true;
            }
        }
    }

    if (changed)
        PageEvents::writeUserFile (target, page::toJson (current));
}
} // namespace vt
