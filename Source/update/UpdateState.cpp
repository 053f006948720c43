#include "update/UpdateInternal.h"

#include "services/Json.h"
#include "services/UserFolder.h"

namespace kestrova
{
juce::CriticalSection& stateLock()
{
    static juce::CriticalSection lock;
    return lock;
}

namespace
{
/** What the file holds: an object, nothing (no file, or an empty one), or something unreadable. */
struct StateRead
{
    juce::var object; // a DynamicObject, or void
    bool damaged = false;
    bool unreadable = false;
};

StateRead readState (const juce::File& f)
{
    StateRead r;
    const auto file = vt::readUserFile (f);
    if (file.status == vt::FileRead::Status::missing)
        return r;
    if (file.status == vt::FileRead::Status::unreadable)
    {
        r.unreadable = true;
        return r;
    }
    if (file.ok() && juce::String::fromUTF8 (file.bytes.data(), (int) file.bytes.size()).trim().isEmpty())
        return r;
    auto doc = file.ok() ? vt::json::read (file.bytes) : vt::json::Reading();
    if (doc.ok() && doc.value.getDynamicObject() != nullptr)
        r.object = std::move (doc.value);
    else
        r.damaged = true;
    return r;
}

/** Keeps a damaged state file beside the new one, under a name of its own. */
void keepAside (const juce::File& f)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto aside = f.getSiblingFile (f.getFileName() + ".damaged-" + stamp);
    for (int i = 1; aside.exists(); ++i)
        aside = f.getSiblingFile (f.getFileName() + ".damaged-" + stamp + "-" + juce::String (i));
    f.moveFileTo (aside);
}

/** Read, change and write the file under both locks. */
void modify (const std::function<void (juce::DynamicObject&)>& change)
{
    // Another process (another host, the other build, another of the maker's plug-ins) may be
    // writing at the same moment. When the lock cannot be had in time the save is dropped: the
    // state is a cache, and a write without the lock could lose the others' entries. The lock is
    // polled, so a busy neighbour can keep it for a while (each write is fsynced): a background
    // save waits long enough to get its turn, the message thread no longer than a click may.
    const bool messageThread = juce::MessageManager::existsAndIsCurrentThread();
    FileLock crossProcess ("KestrovaUpdateState");
    if (crossProcess.usable() && ! crossProcess.tryEnter (messageThread ? 3000 : 30000))
        return;
    // Taken once the file lock is held (each save has a file lock of its own, so the threads of
    // this process take turns there too): a read on the message thread never waits behind a save
    // that waits for another process.
    const juce::ScopedLock sl (stateLock());

    const auto f = UpdateState::file();
    auto read = readState (f);
    if (read.unreadable)
        return;
    if (read.damaged)
        keepAside (f);

    juce::var root = read.object.isObject() ? read.object : juce::var (new juce::DynamicObject());
    change (*root.getDynamicObject());

    const auto dir = f.getParentDirectory();
    if (! dir.isDirectory())
        dir.createDirectory();
    // A temporary file of its own beside the state file, then one rename over it: a reader sees
    // the old file or the new one, never none and never half of one.
    const auto text = vt::json::writeLines (root);
    vt::writeWholeFile (f, juce::String::fromUTF8 (text.data(), (int) text.size()));
}
} // namespace

juce::File UpdateState::file()
{
    const auto custom = juce::SystemStats::getEnvironmentVariable ("KESTROVA_UPDATE_STATE", {});
    if (custom.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (custom);
    return vt::applicationSupportFolder().getChildFile ("Kestrova").getChildFile ("Updates").getChildFile ("state.json");
}

juce::var UpdateState::load (const juce::String& key)
{
    const juce::ScopedLock sl (stateLock());
    if (key.isEmpty())
        return {};
    const auto read = readState (file());
    return read.object.isObject() ? read.object.getProperty (juce::Identifier (key), {}) : juce::var();
}

void UpdateState::save (const juce::String& key, const juce::var& value)
{
    if (key.isEmpty())
        return;
    modify ([&] (juce::DynamicObject& root) { root.setProperty (juce::Identifier (key), value); });
}

void UpdateState::saveSkip (const juce::String& key, const juce::String& version)
{
    if (key.isEmpty())
        return;
    modify ([&] (juce::DynamicObject& root) {
        const juce::Identifier id (key);
        auto* entry = new juce::DynamicObject();
        if (auto* old = root.getProperty (id).getDynamicObject())
            for (auto& p : old->getProperties())
                entry->setProperty (p.name, p.value);
        entry->setProperty ("skip", version);
        root.setProperty (id, juce::var (entry));
    });
}
} // namespace kestrova
