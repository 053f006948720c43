#pragma once

// The maker's update service, shared by its plug-ins: the feed and version rules, the state
// file all of the maker's plug-ins share, the updater of one plug-in window, the installer
// download with its checks, and the bridge to the page's update script.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrova
{
/** The plug-in's identity for the update service. */
struct PluginInfo
{
    juce::String slug;    // key in the feed and the state file, part of the product page path
    juce::String name;    // display name in messages
    juce::String version; // installed version text
};

/** One plug-in's entry of the feed, read and checked. */
struct UpdateInfo
{
    bool ok = false;         // the entry had a valid "version"
    bool newer = false;      // latest is newer than current
    bool skipped = false;    // latest is the version the user chose to skip
    bool canInstall = false; // the package may be downloaded and checked from inside the plug-in
    bool osTooOld = false;   // the running macOS is older than the entry's minimum
    juce::String current, latest, notes, url, sha256, page, minMacOS;
    int64_t bytes = 0;       // expected package size, 0 or less when unknown
    int64_t checkedAt = 0;   // milliseconds since 1970

    /** The "info" event for the page ("url" and "sha256" are never sent). */
    juce::var toVar() const;
};

//==============================================================================
// Test hooks. The environment variables KESTROVA_SITE_URL, KESTROVA_UPDATE_URL,
// KESTROVA_TEST_MACOS and KESTROVA_TEST_FINISH_DELAY_MS redirect the service to a test server
// or fake the system; they are read only after a test harness has switched the hooks on, so a
// value in a user's environment can never point a plug-in at another site.
void enableTestHooks (bool on) noexcept;
bool testHooksEnabled() noexcept;

/** The maker's site host, a setting of the build (no scheme, no path). */
juce::String siteHost();

/** "https://" + the site host, or the test hook's base without trailing "/". */
juce::String siteBase();

/** The product page of a slug, or the site base + "/" for a slug that is not a plain word. */
juce::String pageUrl (const juce::String& slug);

/** The feed's address, read afresh on every call. */
juce::String feedUrl();

/** True for an https URL whose host is the site host or one of its sub-hosts (and, with the test
    hooks on, for a URL on the test site's own scheme, host and port). */
bool isSiteUrl (const juce::String& url);

/** The host of a URL: its authority without user information and port, lower case. */
juce::String hostOf (const juce::String& url);

void splitVersion (const juce::String& text, juce::Array<int>& numbers, juce::String& suffix);

/** -1 when a is older than b, 0 for the same version, 1 when a is newer. */
int compareVersions (const juce::String& a, const juce::String& b);

/** The running macOS version ("14.5"); empty on other systems, which no macOS minimum concerns. */
juce::String currentMacOSVersion();

/** The system this build runs on, as the feed names it: "macos", "linux" or "windows". */
juce::String thisSystem();

/** The system an installer file is made for, by its name ("macos" for .pkg and .dmg,
    "windows" for .exe and .msi), or empty when its name does not tell. */
juce::String installerSystemOf (const juce::String& url);

/** Reads the entry of info's slug from feed text, with the package for `system`: the entry's
    "packages" object holds one per system ({"macos": {...}, "linux": {...}}); its "pkg", the
    feed's first form, is the macOS installer. A system the entry has no package for gets none
    (and so cannot install from inside the plug-in), nor one whose file is another system's
    installer. */
UpdateInfo parseUpdates (const juce::String& text, const PluginInfo& info, const juce::String& system = thisSystem());

/** {"type": "error", "stage": stage, "message": message} */
juce::var errorEvent (const juce::String& stage, const juce::String& message);

/** Opens an address in the user's default browser, without a shell. */
bool openInBrowser (const juce::String& url);

//==============================================================================
/** The state file that all of the maker's plug-ins share, one entry per slug. Every
    read-modify-write holds a lock within the process and one across processes; every write goes
    to a temporary file of its own that then replaces the state file in one rename. A file that
    cannot be read as an object is kept aside, never silently overwritten. */
struct UpdateState
{
    static juce::File file();
    static juce::var load (const juce::String& key);
    static void save (const juce::String& key, const juce::var& value);
    /** Saves the property "skip" of key's entry, keeping its other properties, in one locked step. */
    static void saveSkip (const juce::String& key, const juce::String& version);
};

/** The in-process lock of the state file (one per loaded plug-in). */
juce::CriticalSection& stateLock();

//==============================================================================
/** The update engine of one plug-in window: checks, the cached answer, skip, install and stop.
    Slow work runs on a pool of two threads shared by the instances of one build; every result
    reaches onUpdateEvent on the message thread. Destruction never waits for the network. */
class Updater
{
public:
    struct Core;

    explicit Updater (PluginInfo);
    ~Updater();

    std::function<void (const juce::var&)> onUpdateEvent;
    std::function<bool (const juce::File& package, juce::String& why)> checkSignature;
    std::function<bool (const juce::File& package)> openInstaller;
    std::function<juce::String (const juce::String& feedUrl)> fetch;
    std::function<bool (const juce::String& url)> openPage;
    juce::File downloadDir;
    int64_t recheckAfterMs = 72000000;
    int feedDeadlineMs = 10000; // the longest a check's request may take, body and redirects included
    PluginInfo info;
    std::shared_ptr<Core> core;

    void runCheck (bool quiet);
    void install();
    void skip();
    void cancel();
    /** The cached answer, then a quiet check when it is missing or older than recheckAfterMs. */
    void autoAnswer();

    static juce::String sha256Of (const juce::File&);

private:
    void checkFinished (bool installWasAsked);

    JUCE_DECLARE_NON_COPYABLE (Updater)
};

//==============================================================================
/** Turns the page's "ksv" messages into updater operations and sends every updater event to the
    page as "ksvUpdate". */
class WebUpdateBridge
{
public:
    WebUpdateBridge (PluginInfo, std::function<void (const juce::String&, const juce::var&)> sendToPage);

    void handle (const juce::var& payload);

    PluginInfo info;
    std::function<void (const juce::String&, const juce::var&)> sendToPage;
    Updater updater;
};
} // namespace kestrova
