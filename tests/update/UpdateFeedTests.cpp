// Feed and version rules of the update service.

#include "UpdateTestSupport.h"

using namespace kestrova;
using vt_test::setEnv;

namespace
{
// The installed side of each comparison: entries with 0.3.0 or 1.0 are newer than this 0.2.29, an
// entry with 0.2.29 is not.
const PluginInfo kPlugin { "vantrel", "Vantrel", "0.2.29" };

// Puts the entry beside one for another slug, so the parser has to pick by slug; taking the wrong
// one would show as version 9.9. The entry is pasted in unescaped and must already be valid JSON.
juce::String feedWith (const juce::String& entryJson, const juce::String& slug = "vantrel")
{
    return "{\"other\":{\"version\":\"9.9\"},\"" + slug + "\":" + entryJson + "}";
}

const juce::String kSha = vt_test::rep (64, 'a');
} // namespace

TEST (UpdateVersions, ComparisonTable)
{
    struct Case { const char* a; const char* b; int expected; };
    // Missing or empty number pieces count as 0, so 1.2 equals v1.2.0, and pieces compare as
    // numbers, so 1.10 is above 1.9. A suffix ranks below the bare version, even one after a plus
    // sign. Numbers inside suffixes also compare as numbers, which puts rc2 below rc10, and
    // letters compare by case: B comes before b.
    const Case cases[] = {
        { "v1.2.0", "1.2", 0 },        { "1.10", "1.9", 1 },          { "2.0", "2.0-rc1", 1 },
        { "2.0-rc2", "2.0-rc10", -1 }, { "2.0-alpha", "2.0-beta", -1 }, { "V3", "3.0.0", 0 },
        { "1..2", "1.0.2", 0 },        { " 1.2 ", "1.2", 0 },          { "1.2 beta", "1.2-beta", 0 },
        { "1.2-Beta", "1.2-beta", -1 }, { "", "0", 0 },                 { "1.2+build", "1.2", -1 },
        { "0.2.29", "0.2.30", -1 },    { "10", "9.99.99", 1 },         { "1.0-rc", "1.0-rc0", 0 },
        // Pieces beyond what an int holds saturate instead of wrapping round.
        { "99999999999999999999", "2147483647", 0 }, { "99999999999999999999", "1", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST (UpdateVersions, ComparisonIsAntisymmetricAndReflexive)
{
    // Includes odd texts such as "abc" and "1.-1", for which no particular rank is demanded here,
    // only that swapping the arguments flips the sign. 4294967296 is 2 to the power 32 and would
    // become 0 if it wrapped in 32 bits.
    const char* corpus[] = { "1", "1.0", "1.0.1", "1.0-alpha", "1.0-alpha2", "1.0-alpha10", "1.0-beta", "1.0-rc1",
                             "v1.1", "1.10", "2", "2.0-rc2", "2.0-rc10", "0.9.9", "1.0 final", "1.0+meta", "-1",
                             "1.-1", "abc", "", "3.2.1-x9", "3.2.1-X9", "4294967296.1" };
    for (auto* a : corpus)
    {
        EXPECT_EQ (compareVersions (a, a), 0) << a;
        for (auto* b : corpus)
            EXPECT_EQ (compareVersions (a, b), -compareVersions (b, a)) << a << " vs " << b;
    }
}

TEST (UpdateFeed, VersionAndFieldValidation)
{
    struct Case { const char* version; bool ok; };
    // Outer spaces are trimmed, inner ones refuse the version. A plus sign and capitals are
    // refused here although compareVersions can order them. The last two rows mark the length
    // limit: 32 characters pass, 33 do not.
    const Case cases[] = {
        { "1.2.0", true }, { "1.2.0 ", true }, { "1.2.0+build", false }, { "1.2 0", false }, { "1.2.0-RC1", false },
        { "", false }, { "abcdefghijklmnopqrstuvwxyz012345", true }, { "abcdefghijklmnopqrstuvwxyz0123456", false },
    };
    for (const auto& c : cases)
    {
        const auto u = parseUpdates (feedWith ("{\"version\":\"" + juce::String (c.version) + "\"}"), kPlugin);
        EXPECT_EQ (u.ok, c.ok) << "'" << c.version << "'";
        // The time of the check is set only for an accepted answer, so a refused one does not look
        // like a finished check.
        EXPECT_EQ (u.checkedAt > 0, c.ok);
    }

    // In turn: nothing, no JSON, an array, an entry that is a string instead of an object, and a
    // slug that differs only in case.
    for (const char* bad : { "", "not json", "[]", "{\"vantrel\":\"1.0\"}", "{\"Vantrel\":{\"version\":\"1.0\"}}" })
        EXPECT_FALSE (parseUpdates (bad, kPlugin).ok) << bad;

    // One entry with several fields out of shape, to show that each is repaired or dropped without
    // refusing the whole: 500 characters of notes are cut to 400, 12.9 bytes become 12, and the
    // hash is trimmed and put in lower case.
    const auto u = parseUpdates (feedWith ("{\"version\":\"0.3.0\",\"notes\":\"" + juce::String::repeatedString ("n", 500)
                                           + "\",\"minMacOS\":\" 13.0.1.2.3.45 \",\"pkg\":{\"bytes\":12.9,\"sha256\":\" "
                                           + vt_test::rep (64, 'A') + " \"}}"),
                                 kPlugin, "macos");
    EXPECT_TRUE (u.ok && u.newer);
    EXPECT_EQ (u.latest, "0.3.0");
    EXPECT_EQ (u.current, "0.2.29");
    EXPECT_EQ (u.notes.length(), 400);
    EXPECT_EQ (u.minMacOS, ""); // 13 characters
    // Twelve characters are still kept. A longer text is dropped whole, because its first twelve
    // characters would read as a different version.
    EXPECT_EQ (parseUpdates (feedWith ("{\"version\":\"1.0\",\"minMacOS\":\"13.0.1.2.3.4\"}"), kPlugin).minMacOS, "13.0.1.2.3.4");
    EXPECT_EQ (u.bytes, 12);
    EXPECT_EQ (u.sha256, vt_test::rep (64, 'a'));
    EXPECT_EQ (u.page, "https://kestrova.com/plugins/vantrel.html");

    // The hash is present in u, as checked above, so its absence here shows that toVar leaves it
    // out.
    const auto v = u.toVar();
    EXPECT_EQ (v["type"].toString(), "info");
    EXPECT_FALSE (v.hasProperty ("url"));
    EXPECT_FALSE (v.hasProperty ("sha256"));
}

TEST (UpdateFeed, InstallabilityRules)
{
    vt_test::UpdateEnvironment env;
    struct Case { const char* url; int shaLength; bool canInstall; };
    // A package can be installed when its scheme is lower-case https, its host is kestrova.com or
    // dl.kestrova.com in any case, and its hash has exactly 64 digits. The refused hosts carry the
    // name in another place: as the start of a longer host, after other letters without a dot, in
    // the path, in the query or before an @ sign.
    const Case cases[] = {
        { "https://kestrova.com/p.pkg", 64, true },
        { "https://dl.kestrova.com/p.pkg", 64, true },
        { "https://DL.Kestrova.COM:443/p.pkg", 64, true },
        { "http://dl.kestrova.com/p.pkg", 64, false },
        { "HTTPS://kestrova.com/p.pkg", 64, false },
        { "https://kestrova.com.evil.net/p.pkg", 64, false },
        { "https://evilkestrova.com/p.pkg", 64, false },
        { "https://evil.net/kestrova.com/p.pkg", 64, false },
        { "https://evil.net/?u=https://kestrova.com", 64, false },
        { "https://kestrova.com@evil.net/p.pkg", 64, false },
        { "https://evil.net\\@kestrova.com/p.pkg", 64, false },
        { "https://kestrova.com/p.pkg", 63, false },
        { "https://kestrova.com/p.pkg", 65, false },
        { "file:///tmp/p.pkg", 64, false }, // only while the feed itself is a local file
    };
    for (const auto& c : cases)
    {
        // The backslash is doubled for JSON. Left single, it would form an invalid escape, and the
        // row would test broken JSON instead of the address.
        const auto feed = feedWith ("{\"version\":\"1.0\",\"pkg\":{\"url\":\"" + juce::String (c.url).replace ("\\", "\\\\")
                                    + "\",\"sha256\":\"" + vt_test::rep (c.shaLength, 'b') + "\"}}");
        EXPECT_EQ (parseUpdates (feed, kPlugin, "macos").canInstall, c.canInstall) << c.url << " " << c.shaLength;
    }

    // With a local feed address, the kind of file address refused in the table becomes
    // installable. This stays after the loop, whose last row needs the variable not to name a
    // local file.
    setEnv ("KESTROVA_UPDATE_URL", "file:///tmp/updates.json");
    EXPECT_TRUE (parseUpdates (feedWith ("{\"version\":\"1.0\",\"pkg\":{\"url\":\"file:///tmp/p.pkg\",\"sha256\":\"" + kSha + "\"}}"),
                               kPlugin, "macos").canInstall);
}

TEST (UpdateFeed, EachSystemGetsItsOwnPackageOrNone)
{
    vt_test::UpdateEnvironment env;
    // Host and hash are valid in each package, so the outcome depends only on the system and the
    // kind of file.
    const auto pkg = [] (const char* file) { return "{\"url\":\"https://dl.kestrova.com/" + juce::String (file) + "\",\"sha256\":\"" + kSha + "\"}"; };
    struct Case
    {
        const char* what;
        juce::String entry;
        const char *onMac, *onLinux, *onWindows; // the package file each system takes; "" none
    };
    // A lone "pkg" serves macOS only, and an entry in "packages" wins over it: V.pkg is taken, not
    // old.pkg. A file whose ending belongs to another system is dropped, also in capitals and with
    // a query behind it, as V.MSI?x=1 is for macOS.
    const Case cases[] = {
        { "the first form: its package is the macOS installer", "\"pkg\":" + pkg ("V.pkg"), "V.pkg", "", "" },
        { "one per system", "\"pkg\":" + pkg ("old.pkg") + ",\"packages\":{\"macos\":" + pkg ("V.pkg") + ",\"linux\":" + pkg ("v.tar.gz") + ",\"windows\":" + pkg ("V.exe") + "}",
          "V.pkg", "v.tar.gz", "V.exe" },
        { "another system's installer, by its name", "\"packages\":{\"linux\":" + pkg ("V.pkg") + ",\"macos\":" + pkg ("V.MSI?x=1") + ",\"windows\":" + pkg ("V.dmg") + "}", "", "", "" },
        { "packages that are no object", "\"packages\":[" + pkg ("v.tar.gz") + "]", "", "", "" },
    };
    for (const auto& c : cases)
    {
        for (const auto& [system, want] : { std::pair<const char*, const char*> { "macos", c.onMac }, { "linux", c.onLinux }, { "windows", c.onWindows } })
        {
            const auto u = parseUpdates (feedWith ("{\"version\":\"1.0\"," + c.entry + "}"), kPlugin, system);
            // Without a package the url is empty and has no slash; the call then returns the empty
            // text, which matches "" in the table.
            EXPECT_EQ (u.url.fromLastOccurrenceOf ("/", false, false), want) << c.what << ", " << system;
            EXPECT_EQ (u.canInstall, *want != 0) << c.what << ", " << system;
        }
    }

    // The package's file keeps its own type.
    struct Name { const char* url; const char* file; };
    // The name is built from the display name and the version; only the ending comes from the
    // address, after the query or fragment is removed. The double ending .tar.gz stays whole, and
    // an ending with other characters, such as t$r, is dropped. An address without an ending gets
    // .pkg on macOS and none elsewhere.
    const Name names[] = {
        { "https://dl.kestrova.com/v/vantrel-0.3.0-linux.tar.gz?from=feed", "Vantrel-0.3.0.tar.gz" },
        { "https://dl.kestrova.com/v/vantrel.deb#x", "Vantrel-0.3.0.deb" },
        { "https://dl.kestrova.com/v/Vantrel.pkg", "Vantrel-0.3.0.pkg" },
        { "https://dl.kestrova.com/v/download", thisSystem() == "macos" ? "Vantrel-0.3.0.pkg" : "Vantrel-0.3.0" },
        { "https://dl.kestrova.com/v/odd.t$r", "Vantrel-0.3.0" },
    };
    for (const auto& n : names)
        EXPECT_EQ (InstallJob::packageName (kPlugin, "0.3.0", n.url), n.file) << n.url;
}

TEST (UpdateFeed, MacOSMinimumOnlyForNewerEntries)
{
    vt_test::UpdateEnvironment env;
    const auto entry = [] (const char* version) {
        return feedWith ("{\"version\":\"" + juce::String (version) + "\",\"minMacOS\":\"13\",\"pkg\":{\"url\":"
                         "\"https://kestrova.com/p.pkg\",\"sha256\":\"" + kSha + "\"}}");
    };
    // This system has no macOS version, so no minimum can make it too old.
    EXPECT_FALSE (parseUpdates (entry ("1.0"), kPlugin).osTooOld);

    setEnv ("KESTROVA_TEST_MACOS", "12.6");
    // 12.6 is below the minimum of 13, which blocks the install although the package itself is
    // valid.
    const auto newer = parseUpdates (entry ("1.0"), kPlugin);
    EXPECT_TRUE (newer.osTooOld);
    EXPECT_FALSE (newer.canInstall);
    // Same system and same minimum, but the entry is the installed version, so there is nothing to
    // be too old for.
    EXPECT_FALSE (parseUpdates (entry ("0.2.29"), kPlugin).osTooOld);
    setEnv ("KESTROVA_TEST_MACOS", "13.0.1");
    EXPECT_FALSE (parseUpdates (entry ("1.0"), kPlugin).osTooOld);
}

TEST (UpdateFeed, SiteAndPageAddresses)
{
    vt_test::UpdateEnvironment env;
    EXPECT_EQ (siteBase(), "https://kestrova.com");
    EXPECT_EQ (feedUrl(), "https://kestrova.com/updates.json");
    EXPECT_EQ (pageUrl ("vantrel"), "https://kestrova.com/plugins/vantrel.html");
    // A slug with a capital or with more than 40 characters leads to the site's front page instead
    // of a plug-in page.
    EXPECT_EQ (pageUrl ("Vantrel"), "https://kestrova.com/");
    EXPECT_EQ (pageUrl (vt_test::rep (41, 'a')), "https://kestrova.com/");
    EXPECT_EQ (pageUrl (vt_test::rep (40, 'a')), "https://kestrova.com/plugins/" + vt_test::rep (40, 'a') + ".html");

    // Both trailing slashes must go, or the feed address would contain a doubled slash.
    setEnv ("KESTROVA_SITE_URL", "http://127.0.0.1:8123//");
    EXPECT_EQ (siteBase(), "http://127.0.0.1:8123");
    EXPECT_EQ (feedUrl(), "http://127.0.0.1:8123/updates.json");

    // A base that is not a plain address is ignored: it later reaches the browser.
    for (const char* bad : { "javascript:alert(1)", "http://a b/", "http://host/$(touch x)", "ftp://host", "http://user@host",
                             "http://host:99999999" })
    {
        // The rows fail by scheme, a space in the host, characters outside a plain path, scheme
        // again, a user name, and a port above 65535.
        setEnv ("KESTROVA_SITE_URL", bad);
        EXPECT_EQ (siteBase(), "https://kestrova.com") << bad;
    }

    // Without the test hooks the environment is not read at all.
    setEnv ("KESTROVA_SITE_URL", "http://127.0.0.1:8123");
    setEnv ("KESTROVA_UPDATE_URL", "http://127.0.0.1:8123/feed");
    enableTestHooks (false);
    EXPECT_EQ (siteBase(), "https://kestrova.com");
    EXPECT_EQ (feedUrl(), "https://kestrova.com/updates.json");
    // The variables are still set, so the override returns at once: the environment is read on
    // each call, not cached. The feed's own variable also wins over the site base, giving /feed
    // and not /updates.json.
    enableTestHooks (true);
    EXPECT_EQ (feedUrl(), "http://127.0.0.1:8123/feed");
}
