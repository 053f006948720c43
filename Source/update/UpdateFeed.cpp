/*
 * Holds the rules for addresses and versions, and uses them to turn feed text into a checked
 * UpdateInfo. parseUpdates picks the plug-in's entry, compares versions with compareVersions and
 * allows an install only when isSiteUrl, or a local test feed, accepts the package address. Site
 * addresses are built on siteBase, which a test hook can replace; hooks are read through testHook,
 * which answers empty while they are off. The switch for the hooks is the only state kept here, so
 * the results otherwise depend on the arguments, the build, the environment and the clock.
 */
#include "update/UpdateInternal.h"

#include "services/Json.h"

#include <climits>
#include <thread>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <spawn.h>
 #include <sys/wait.h>
// POSIX leaves this declaration to the program; openInBrowser passes it on so that the child gets
// this process's environment.
extern char** environ;
#endif

#ifndef KESTROVA_SITE_HOST
 #define KESTROVA_SITE_HOST "kestrova.com"
#endif

namespace kestrova
{
namespace
{
// Atomic because worker threads read hooks too, as the end of an install job does.
std::atomic<bool> hooksOn { false };

bool allOf (const juce::String& text, const char* allowed)
{
    return text.containsOnly (allowed);
}

/** "scheme://authority" of a URL, lower case, without user information; empty when it has none. */
juce::String originOf (const juce::String& url)
{
    const int sep = url.indexOf ("://");
    if (sep <= 0)
        return {};
    return url.substring (0, sep).toLowerCase() + "://" + hostOf (url)
         + [&] {
               auto rest = url.substring (sep + 3).trimCharactersAtStart ("/");
               const int end = rest.indexOfAnyOf ("/?#");
               auto authority = end >= 0 ? rest.substring (0, end) : rest;
               authority = authority.fromLastOccurrenceOf ("@", false, false);
               const int colon = authority.indexOfChar (':');
               return colon >= 0 ? authority.substring (colon) : juce::String();
           }();
}

/** A test site's base: http or https, a plain host, an optional port and a plain path. */
bool isPlainBase (const juce::String& base)
{
    juce::String rest;
    if (base.startsWith ("https://"))
        rest = base.substring (8);
    else if (base.startsWith ("http://"))
        rest = base.substring (7);
    else
        return false;

    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false);
    const auto path = rest.fromFirstOccurrenceOf ("/", true, false);
    const auto host = authority.upToFirstOccurrenceOf (":", false, false);
    const auto port = authority.fromFirstOccurrenceOf (":", false, false);
    // The colon is tested on its own because "host:" and "host" both leave port empty, and only
    // the second is allowed. A second colon lands in port and fails the digit test.
    return host.isNotEmpty() && allOf (host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
        && (! authority.containsChar (':') || (port.isNotEmpty() && port.length() <= 5 && allOf (port, "0123456789")))
        && allOf (path, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~/-");
}

/** The integer a version piece starts with, the way C's atoi reads it, but saturated instead of
    overflowing. */
int pieceValue (const juce::String& piece)
{
    auto p = piece.getCharPointer();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    int64_t value = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Stops at INT_MAX + 1, one above the largest int, so that a negative value can still
        // reach INT_MIN. The product before the cut is about 2.1e10 at most and fits 64 bits.
        value = std::min<int64_t> (value * 10 + (int) (p.getAndAdvance() - '0'), (int64_t) INT_MAX + 1);
    }
    value = negative ? -value : value;
    // A piece without leading digits gives 0, and "12abc" gives 12.
    return (int) juce::jlimit<int64_t> (INT_MIN, INT_MAX, value);
}

// For "beta10" this is "10"; for a text that ends in no digit it is empty.
juce::String trailingDigits (const juce::String& s)
{
    int i = s.length();
    while (i > 0 && juce::CharacterFunctions::isDigit (s[i - 1]))
        --i;
    return s.substring (i);
}
} // namespace

void enableTestHooks (bool on) noexcept { hooksOn.store (on); }
bool testHooksEnabled() noexcept { return hooksOn.load(); }

juce::String testHook (const char* name)
{
    // The one gate for hook variables: while the hooks are off the environment is not even read.
    return testHooksEnabled() ? juce::SystemStats::getEnvironmentVariable (name, {}) : juce::String();
}

juce::String siteHost() { return KESTROVA_SITE_HOST; }

juce::String siteBase()
{
    auto base = testHook ("KESTROVA_SITE_URL");
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);
    // A base that is not plain is ignored as a whole, and the real site is used.
    if (base.isNotEmpty() && isPlainBase (base))
        return base;
    return "https://" + siteHost();
}

juce::String pageUrl (const juce::String& slug)
{
    // The slug becomes part of a path, so only 1 to 40 lower-case letters, digits and dashes are
    // let in.
    if (slug.length() >= 1 && slug.length() <= 40 && allOf (slug, "abcdefghijklmnopqrstuvwxyz0123456789-"))
        return siteBase() + "/plugins/" + slug + ".html";
    return siteBase() + "/";
}

juce::String feedUrl()
{
    const auto hook = testHook ("KESTROVA_UPDATE_URL");
    return hook.isNotEmpty() ? hook : siteBase() + "/updates.json";
}

juce::String hostOf (const juce::String& url)
{
    const int sep = url.indexOf ("://");
    if (sep < 0)
        return {};
    auto rest = url.substring (sep + 3).trimCharactersAtStart ("/");
    const int end = rest.indexOfAnyOf ("/?#");
    auto authority = end >= 0 ? rest.substring (0, end) : rest;
    authority = authority.fromLastOccurrenceOf ("@", false, false);
    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

bool isSiteUrl (const juce::String& url)
{
    // Back-slashes, blanks and control characters are read differently by different URL
    // parsers; no address of the site needs them.
    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= ' ' || *p == '\\' || *p == 127)
            return false;

    if (url.startsWith ("https://"))
    {
        const auto host = hostOf (url);
        const auto site = siteHost().toLowerCase();
        // The dot in front keeps out hosts that merely end in the same letters: for the site
        // "a.com", "dl.a.com" passes and "xa.com" does not.
        if (host == site || host.endsWith ("." + site))
            return true;
    }

    // The test site of the hooks counts as the site (same scheme, host and port).
    const auto testBase = siteBase();
    return testHooksEnabled() && testBase != "https://" + siteHost() && originOf (url) == originOf (testBase);
}

// Splits "v1.4.2-beta3" into the numbers 1, 4, 2 and the suffix "beta3". An empty text, or one
// that starts with the separator, leaves no numbers.
void splitVersion (const juce::String& text, juce::Array<int>& numbers, juce::String& suffix)
{
    numbers.clear();
    suffix = {};

    auto t = text.trim();
    if (t.startsWithChar ('v') || t.startsWithChar ('V'))
        t = t.substring (1);

    auto numeric = t;
    // The first "-", "+" or blank ends the numbers; later ones stay in the suffix.
    const int p = t.indexOfAnyOf ("-+ ");
    if (p >= 0)
    {
        suffix = t.substring (p + 1).trim();
        numeric = t.substring (0, p);
    }

    if (numeric.isEmpty())
        return;

    juce::StringArray pieces;
    pieces.addTokens (numeric, ".", {});
    for (auto& piece : pieces)
        numbers.add (pieceValue (piece));
}

// Numbers decide first, then the suffix, so 1.10 is newer than 1.9 and 2.0 is newer than
// 2.0-beta2.
int compareVersions (const juce::String& a, const juce::String& b)
{
    juce::Array<int> na, nb;
    juce::String sa, sb;
    splitVersion (a, na, sa);
    splitVersion (b, nb, sb);

    for (int i = 0; i < juce::jmax (na.size(), nb.size()); ++i)
    {
        // Missing pieces count as 0, so "1.2" and "1.2.0" are the same version.
        const int x = i < na.size() ? na[i] : 0;
        const int y = i < nb.size() ? nb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }

    // With equal numbers, the version without a suffix is the newer one.
    if (sa.isEmpty() != sb.isEmpty())
        return sa.isEmpty() ? 1 : -1;
    if (sa == sb)
        return 0;

    // Splits the number off the suffix so that it is compared by value: "beta2" and "beta10" share
    // the text "beta", and 2 is less than 10, though as plain text "beta10" would sort first.
    const auto da = trailingDigits (sa), db = trailingDigits (sb);
    const auto ta = sa.dropLastCharacters (da.length()), tb = sb.dropLastCharacters (db.length());
    if (ta != tb)
    {
        // Texts that differ only in case compare equal when case is ignored; the case then
        // decides, so that a and b never both count as the newer.
        const int natural = ta.compareNatural (tb, false);
        return (natural != 0 ? natural : ta.compare (tb)) < 0 ? -1 : 1;
    }

    // A suffix without a number counts as 0, so "beta" is older than "beta1".
    const int x = pieceValue (da), y = pieceValue (db);
    return x < y ? -1 : (x > y ? 1 : 0);
}

juce::String currentMacOSVersion()
{
    const auto fake = testHook ("KESTROVA_TEST_MACOS");
    if (fake.isNotEmpty())
        return fake;
   #if JUCE_MAC
    // Keeps only what follows the last blank of the system's name, which is the version.
    return juce::SystemStats::getOperatingSystemName().fromLastOccurrenceOf (" ", false, false).trim();
   #else
    return {};
   #endif
}

juce::var UpdateInfo::toVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "info");
    o->setProperty ("ok", ok);
    o->setProperty ("newer", newer);
    o->setProperty ("skipped", skipped);
    o->setProperty ("canInstall", canInstall);
    o->setProperty ("osTooOld", osTooOld);
    o->setProperty ("minMacOS", minMacOS);
    o->setProperty ("current", current);
    o->setProperty ("latest", latest);
    o->setProperty ("notes", notes);
    o->setProperty ("page", page);
    // Sent as double, which holds whole numbers exactly up to 2^53.
    o->setProperty ("bytes", (double) bytes);
    o->setProperty ("checkedAt", (double) checkedAt);
    return juce::var (o);
}

// Never fails outright: text that cannot be used gives a result with ok false that still carries
// the installed version and the product page. The skipped flag is not set here.
UpdateInfo parseUpdates (const juce::String& text, const PluginInfo& info)
{
    UpdateInfo u;
    u.current = info.version;
    u.page = pageUrl (info.slug);

    const auto doc = vt::json::parse (text);
    // An Identifier must not be empty, so an empty slug is looked up as "-".
    const auto entry = doc.getDynamicObject() != nullptr ? doc.getProperty (juce::Identifier (info.slug.isEmpty() ? "-" : info.slug), {})
                                                         : juce::var();

    const auto version = entry.getProperty ("version", {}).toString().trim();
    // The version later becomes part of a file name and of messages, so its length and characters
    // are limited before it is stored.
    if (version.isEmpty() || version.length() > 32 || ! allOf (version, "0123456789.-abcdefghijklmnopqrstuvwxyz"))
        return u;

    u.ok = true;
    u.latest = version;
    u.newer = compareVersions (u.current, u.latest) == -1;
    u.notes = entry.getProperty ("notes", {}).toString().substring (0, 400);

    const auto minOs = entry.getProperty ("minMacOS", {}).toString().trim();
    // A minimum that is too long or has other characters than digits and dots counts as no
    // minimum.
    u.minMacOS = (minOs.length() <= 12 && allOf (minOs, "0123456789.")) ? minOs : juce::String();

    const auto macOS = currentMacOSVersion();
    // Needs a newer version and both system versions known, so on other systems, where the macOS
    // version is empty, it stays false.
    u.osTooOld = u.newer && u.minMacOS.isNotEmpty() && macOS.isNotEmpty() && compareVersions (macOS, u.minMacOS) == -1;

    const auto pkg = entry.getProperty ("pkg", {});
    u.url = pkg.getProperty ("url", {}).toString();
    u.sha256 = pkg.getProperty ("sha256", {}).toString().trim().toLowerCase();
    const auto bytes = pkg.getProperty ("bytes", {});
    if (bytes.isInt() || bytes.isInt64() || bytes.isDouble())
    {
        const double b = (double) bytes;
        // Converting a double outside the 64-bit range is undefined, so the value is first held
        // within 9.0e18, just under the limit of about 9.22e18. Infinity and NaN become 0, which
        // means unknown.
        u.bytes = std::isfinite (b) ? (int64_t) juce::jlimit (-9.0e18, 9.0e18, b) : 0;
    }

    // Packages from local files are accepted only when the feed itself was redirected to a local
    // file by the hook.
    const bool fileFeed = testHook ("KESTROVA_UPDATE_URL").startsWith ("file://");
    const bool urlOk = isSiteUrl (u.url) || (u.url.startsWith ("file://") && fileFeed);
    // Without a well-formed checksum of 64 hex digits the download could not be verified, so no
    // install is offered. It does not ask whether the version is newer; that is told apart by the
    // newer flag.
    u.canInstall = ! u.osTooOld && urlOk && u.sha256.length() == 64 && allOf (u.sha256, "0123456789abcdef");

    u.checkedAt = juce::Time::currentTimeMillis();
    return u;
}

juce::var errorEvent (const juce::String& stage, const juce::String& message)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "error");
    o->setProperty ("stage", stage);
    o->setProperty ("message", message);
    return juce::var (o);
}

// True means that the opener was started, not that a page was shown.
bool openInBrowser (const juce::String& url)
{
    // The scheme test is case-sensitive and keeps other kinds of address, and plain file paths,
    // away from the system's opener.
    if (! (url.startsWith ("https://") || url.startsWith ("http://") || url.startsWith ("file://")))
        return false;
   #if JUCE_MAC
    return juce::URL (url).launchInDefaultBrowser();
   #elif JUCE_LINUX || JUCE_BSD
    // An argument vector, never a command line: nothing in the address reaches a shell.
    const std::string target = url.toStdString();
    char arg0[] = "xdg-open";
    // The list must end with a null pointer, and target must live until the spawn call returns
    // because the list points into its text.
    char* argv[] = { arg0, const_cast<char*> (target.c_str()), nullptr };
    pid_t pid = 0;
    if (posix_spawnp (&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // A finished child stays as a zombie until someone waits for it; a detached thread does so
    // without holding up the caller.
    std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
    return true;
   #else
    return juce::URL (url).launchInDefaultBrowser();
   #endif
}
} // namespace kestrova
