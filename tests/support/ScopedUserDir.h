#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vt::test
{
/** Sets an environment variable for the scope of a test and restores it afterwards. */
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const char* value) : key (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnv()
    {
        if (previous)
            ::setenv (key.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (key.c_str());
    }

    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

private:
    std::string key;
    std::optional<std::string> previous;
};

/** Points VANTREL_USER_DIR at a fresh folder of its own (not created until asked) and removes it
    at the end, so tests that write user files never meet each other. */
class ScopedUserDir
{
public:
    ScopedUserDir()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("vantrel-user-" + juce::Uuid().toString())),
          env ("VANTREL_USER_DIR", folder.getFullPathName().toRawUTF8())
    {
    }

    ~ScopedUserDir() { folder.deleteRecursively(); }

    const juce::File& dir() const noexcept { return folder; }

    /** Writes a file into the folder, creating the folder first. */
    juce::File write (const juce::String& name, const juce::String& text) const
    {
        folder.createDirectory();
        auto f = folder.getChildFile (name);
        f.replaceWithText (text, false, false, nullptr);
        return f;
    }

private:
    juce::File folder;
    ScopedEnv env;
};
} // namespace vt::test
