// The updater against a loopback site: checks, the cached answer, skip, install refusals, the
// download with its checks, stop, and closing the window mid-download.

#include "UpdateTestSupport.h"

using namespace kestrova;
using vt_test::pumpUntil;
using vt_test::setEnv;

namespace
{
/** The pattern the test site streams, as a stream, so a checksum of hundreds of megabytes needs
    no memory. */
class PatternStream : public juce::InputStream
{
public:
    explicit PatternStream (juce::int64 n) : size (n) {}
    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return pos >= size; }
    juce::int64 getPosition() override { return pos; }
    bool setPosition (juce::int64 p) override { pos = p; return true; }
    int read (void* dest, int max) override
    {
        // Worked out in 64 bits because the size may not fit an int. Near the end this gives a
        // short read, and at the end 0: with 10 bytes left and a max of 4096, n is 10, then 0.
        const int n = (int) std::min<juce::int64> (max, size - pos);
        auto* d = static_cast<char*> (dest);
        for (int i = 0; i < n; ++i)
            d[i] = vt_test::UpdateSite::pattern ((size_t) (pos + i));
        pos += n;
        return n;
    }

private:
    juce::int64 size, pos = 0;
};

// Uses the same pattern function as the site's stream(), so the result is the checksum of exactly
// the first n bytes that stream() serves. Lower case, ready to be put into a feed.
juce::String shaOfPattern (int64_t n)
{
    PatternStream s (n);
    return juce::SHA256 (s).toHexString().toLowerCase();
}

// Member order matters. Members are destroyed in reverse, so the updater goes before the events
// its callback writes to, then the site's server stops, and the environment is put back last.
struct Fixture : public ::testing::Test
{
    vt_test::UpdateEnvironment env;
    vt_test::UpdateSite site;
    std::vector<juce::var> events;
    std::unique_ptr<Updater> updater;
    juce::StringArray pagesOpened;
    int signatureChecks = 0;

    void SetUp() override
    {
        // The feed address must be in the environment before a test starts its first check. Tests
        // that need another feed set KESTROVA_UPDATE_URL again later.
        env.site (site.base());
        updater = makeUpdater (events);
    }

    // Builds an updater whose outside effects are replaced by recorders. The sink is captured by
    // reference, so it has to outlive the updater.
    std::unique_ptr<Updater> makeUpdater (std::vector<juce::var>& sink)
    {
        // The installed version is 0.2.29, so a feed naming 0.3.0 offers an update and one naming
        // 0.2.29 does not.
        auto u = std::make_unique<Updater> (PluginInfo { "vantrel", "Vantrel", "0.2.29" });
        u->downloadDir = env.downloads();
        u->onUpdateEvent = [&sink] (const juce::var& e) { sink.push_back (e); };
        // Records the address instead of opening a browser, so a test can tell which page was
        // asked for and how often.
        u->openPage = [this] (const juce::String& url) { pagesOpened.add (url); return true; };
        // Accepts each file but counts the calls, which lets a test prove that the signature step
        // ran.
        u->checkSignature = [this] (const juce::File&, juce::String&) { ++signatureChecks; return true; };
        // Reports success only if the package is really on disk at that moment, so a path to a
        // file that was not put in place fails here.
        u->openInstaller = [] (const juce::File& f) { return f.existsAsFile(); };
        return u;
    }

    /** A feed with the package for the system the tests run on. */
    static std::string feed (const std::string& version, const std::string& url, const juce::String& sha, int64_t bytes)
    {
        // The text is joined without escaping, so arguments must not hold quotes or backslashes.
        // With bytes at 0 or less the "bytes" field is left out, which gives a feed that states no
        // size. The "other" entry lets a test check that an unrelated product is not stored.
        return "{\"vantrel\":{\"version\":\"" + version + "\",\"notes\":\"Better.\",\"packages\":{\"" + thisSystem().toStdString()
             + "\":{\"url\":\"" + url + "\",\"sha256\":\"" + sha.toStdString() + "\""
             + (bytes > 0 ? ",\"bytes\":" + std::to_string (bytes) : "") + "}}},\"other\":{\"version\":\"1\"}}";
    }

    /** Serves a feed offering 0.3.0 with a package of `size` pattern bytes at /vantrel.tar.gz. */
    void offerPackage (int64_t size, int chunk = 65536, int pauseMs = 0, int64_t feedBytes = -2, bool announce = true)
    {
        // A feedBytes of -2 means "state the true size": offerPackage (200000) puts 200000 in the
        // feed, while 0 would leave the field out. The checksum always covers all `size` bytes.
        site.serve ("/updates.json", feed ("0.3.0", site.base() + "/vantrel.tar.gz", shaOfPattern (size), feedBytes == -2 ? size : feedBytes));
        site.stream ("/vantrel.tar.gz", size, chunk, pauseMs, announce);
    }

    // Returns matching events in the order they arrived, counted from the last events.clear().
    std::vector<juce::var> ofType (const char* type) const
    {
        std::vector<juce::var> r;
        for (auto& e : events)
            if (e["type"].toString() == type)
                r.push_back (e);
        return r;
    }

    // Counts events that are already there as well as new ones. Clear the list before starting an
    // action, or an older event of the same type satisfies the wait at once.
    bool waitFor (const char* type, size_t count = 1, int timeoutMs = 20000)
    {
        return pumpUntil ([&] { return ofType (type).size() >= count; }, timeoutMs);
    }

    /** A manual check whose answer becomes the updater's last answer. */
    void checkNow()
    {
        // Leaves the event list alone, so a test that has already had an answer clears it first. A
        // failed assertion below ends only this helper, not the test that called it.
        updater->runCheck (false);
        ASSERT_TRUE (waitFor ("info"));
    }

    // Searches backwards for the newest event that ends an action, passing over "progress" and
    // "info". With none it returns a void var, so lastFinal().isObject() serves as the test for
    // "the install has finished, well or badly".
    juce::var lastFinal() const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if ((*it)["type"].toString() != "progress" && (*it)["type"].toString() != "info")
                return *it;
        return {};
    }

    // Looks in the download folder itself, not below it. A leftover here means that an unfinished
    // download was not cleaned up.
    juce::Array<juce::File> partFiles() const
    {
        return env.downloads().findChildFiles (juce::File::findFiles, false, "*.part");
    }
};
} // namespace

//==============================================================================
TEST_F (Fixture, FeedRequestSendsItsHeadersAndReadsAtMostOneMebibyte)
{
    // The fetch function is called directly, with no check around it, so it returns its answer
    // here and no events are involved.
    site.serve ("/updates.json", feed ("0.3.0", "", "", 0));
    EXPECT_TRUE (updater->fetch (feedUrl()).contains ("0.3.0"));
    const auto headers = site.lastHeaders();
    // The agent name is put together from the id and version given to PluginInfo in makeUpdater.
    EXPECT_EQ (headers.find ("User-Agent")->second, "Kestrova-vantrel/0.2.29");
    EXPECT_EQ (headers.find ("Cache-Control")->second, "no-cache");

    // The body is 8 MiB and the result exactly 1 MiB: an oversized answer is cut at the limit
    // rather than turned into an empty one.
    site.serve ("/huge", std::string (8 * 1048576, 'x'));
    EXPECT_EQ (updater->fetch (site.base() + "/huge").getNumBytesAsUTF8(), (size_t) 1048576);
}

TEST_F (Fixture, RedirectsAreFollowedOnlyWithinTheSiteAndOnlyThreeTimes)
{
    // The routes form a chain: /r3 leads to /r2, /r1 and then /feed, which is three redirects and
    // answered; /r4 adds a fourth and is not. /r2 points to a full address on the same site and
    // the others to bare paths, so both forms are covered.
    site.serve ("/feed", feed ("0.3.0", "", "", 0));
    site.redirect ("/r1", "/feed");
    site.redirect ("/r2", site.base() + "/r1");
    site.redirect ("/r3", "/r2");
    site.redirect ("/r4", "/r3");
    site.redirect ("/away", "https://evil.example/feed");
    // Starts with a slash like a local path, but names another host and takes over the current
    // scheme. A test for a leading slash alone would let it through.
    site.redirect ("/schemeless", "//evil.example/feed");
    site.serve ("/missing", "{}", 404);
    // The body is a perfectly good feed, so an empty result can only come from the status 500.
    site.serve ("/broken", feed ("0.3.0", "", "", 0), 500);

    struct Case { const char* path; bool answered; };
    for (const Case c : { Case { "/feed", true }, Case { "/r1", true }, Case { "/r3", true }, Case { "/r4", false },
                          Case { "/away", false }, Case { "/schemeless", false }, Case { "/missing", false },
                          Case { "/broken", false } })
        EXPECT_EQ (updater->fetch (site.base() + c.path).isNotEmpty(), c.answered) << c.path;
}

TEST_F (Fixture, ManualCheckDuringQuietCheckMakesOneRequestAndAnswers)
{
    // The delay keeps the first check in flight while the second is asked for. A handler set with
    // route() is not counted by the site, which is why requests are counted in the fetch wrapper
    // below.
    site.route ("/updates.json", [this] (const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        res.set_content (feed ("0.3.0", "", "", 0), "application/json");
    });
    // With this version skipped, a quiet answer would carry "skipped". That makes the manual
    // answer's unset flag meaningful.
    UpdateState::saveSkip ("vantrel", "0.3.0");
    int requests = 0;
    // A copy of the original function is kept, so the wrapper calls that and not itself.
    auto fetch = updater->fetch;
    updater->fetch = [&requests, fetch] (const juce::String& url) { ++requests; return fetch (url); };

    // The manual request arrives while the quiet check is still fetching: the running check
    // answers it, as a manual answer.
    updater->runCheck (true);
    updater->runCheck (false);
    ASSERT_TRUE (waitFor ("info"));
    // The predicate never holds, so this simply runs the message loop for 300 ms, giving a second,
    // unwanted answer time to show up before the counts are checked.
    pumpUntil ([] { return false; }, 300);

    EXPECT_EQ (requests, 1);
    ASSERT_EQ (ofType ("info").size(), 1u);
    EXPECT_FALSE ((bool) events[0]["auto"]);
    EXPECT_FALSE ((bool) events[0]["skipped"]) << "a manual answer always offers";

    // The check stored the feed's own entry and kept the skip.
    const auto stored = UpdateState::load ("vantrel");
    EXPECT_EQ (stored["skip"].toString(), "0.3.0");
    // The answer is stored as JSON text inside the state entry, so it has to be parsed a second
    // time.
    EXPECT_EQ (juce::JSON::parse (stored["answer"].toString())["vantrel"]["notes"].toString(), "Better.");
    EXPECT_FALSE (juce::JSON::parse (stored["answer"].toString()).hasProperty ("other"));

    // A quiet check alone answers with the skip in place.
    events.clear();
    // The same feed and the same skip as before, now with no manual request joining in, so the
    // flags come out the other way round.
    updater->runCheck (true);
    ASSERT_TRUE (waitFor ("info"));
    EXPECT_TRUE ((bool) events[0]["auto"]);
    EXPECT_TRUE ((bool) events[0]["skipped"]);
}

TEST_F (Fixture, CachedAnswerIsUsedForTwentyHours)
{
    site.serve ("/updates.json", feed ("0.3.0", "", "", 0));
    // Writes a stored answer of a chosen age. It names 0.4.0 while the site's feed names 0.3.0, so
    // "latest" shows which of the two an event came from.
    const auto cache = [] (int64_t ageMs) {
        // The var made from this pointer below takes shared ownership of the object, so there is
        // no delete.
        auto* e = new juce::DynamicObject();
        e->setProperty ("answer", R"({"vantrel":{"version":"0.4.0"}})");
        e->setProperty ("checkedAt", (double) (juce::Time::currentTimeMillis() - ageMs));
        e->setProperty ("skip", "");
        UpdateState::save ("vantrel", juce::var (e));
    };

    // Twenty hours are 72000000 ms. This age is 19 h 43 min 20 s, just inside, so the stored
    // answer is enough and the site gets no request.
    cache (71000000);
    updater->autoAnswer();
    ASSERT_TRUE (waitFor ("info"));
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0]["latest"].toString(), "0.4.0");
    EXPECT_TRUE ((bool) events[0]["auto"]);
    EXPECT_EQ (site.requests ("/updates.json"), 0);

    // This age is 20 h 16 min 40 s, just outside. The stored answer still comes first, so there is
    // something to show at once, and a fresh check follows with a second event.
    cache (73000000);
    events.clear();
    updater->autoAnswer();
    ASSERT_TRUE (waitFor ("info", 2));
    EXPECT_EQ (events[0]["latest"].toString(), "0.4.0");
    EXPECT_EQ (events[1]["latest"].toString(), "0.3.0");
    EXPECT_TRUE ((bool) events[1]["auto"]);
    EXPECT_EQ (site.requests ("/updates.json"), 1);
}

TEST_F (Fixture, FailedChecksAnswerOnlyWhenAskedForAndSayWhatTheSiteDid)
{
    site.serve ("/updates.json", "oops", 500);
    // A quiet check that fails sends no event at all, so there is nothing to wait for: the loop
    // runs for half a second and the list must still be empty.
    updater->runCheck (true);
    pumpUntil ([] { return false; }, 500);
    EXPECT_TRUE (events.empty());

    // A feed that trickles in is given up at the deadline, whatever its size.
    updater->feedDeadlineMs = 1500;
    // 1 MiB in pieces of 64 bytes is 16384 pieces, and at 40 ms each that takes about 11 minutes.
    // Data keeps arriving all the while, so a limit on silence between pieces would not end it;
    // the overall deadline of 1500 ms does.
    site.stream ("/trickle.json", 1 << 20, 64, 40, true);
    // JSON that breaks off after the key: the site answers with status 200, but the text can't be
    // parsed.
    site.serve ("/broken.json", "{\"vantrel\":");
    struct Case { std::string url; const char* message; const char* reason; };
    const Case cases[] = {
        { site.base() + "/updates.json", "kestrova.com answered with an error (500), so there is no news of updates. Vantrel keeps working as it is.", "answered" },
        { site.base() + "/broken.json", "kestrova.com answered, but not with an update list Vantrel can read. Vantrel keeps working as it is.", "answered" },
        { site.base() + "/trickle.json", "kestrova.com was too slow to answer, so the check was stopped. Vantrel keeps working as it is.", "slow" },
        { "http://127.0.0.1:9/updates.json", "The Kestrova site didn't answer. Vantrel keeps working as it is.", "" },
    };
    // Each address fails in its own way and must give its own message and reason. The last case
    // uses a port where no server is expected, so there is no answer to describe.
    for (const auto& c : cases)
    {
        setEnv ("KESTROVA_UPDATE_URL", juce::String (c.url));
        events.clear();
        const auto started = juce::Time::getMillisecondCounter();
        updater->runCheck (false);
        ASSERT_TRUE (waitFor ("error")) << c.url;
        // A loose bound, well above the 1.5 s deadline, that still catches a check waiting for the
        // whole trickle.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 8000u) << c.url;
        EXPECT_EQ (events[0]["stage"].toString(), "check");
        EXPECT_EQ (events[0]["message"].toString(), c.message);
        EXPECT_EQ (events[0]["reason"].toString(), c.reason);
    }
}

TEST_F (Fixture, SkipStoresTheLastAnswersVersion)
{
    // Before any check there is no version to skip, so the call must not even create the state
    // file.
    updater->skip();
    EXPECT_FALSE (UpdateState::file().exists());

    site.serve ("/updates.json", feed ("0.3.0", "", "", 0));
    checkNow();
    updater->skip();
    EXPECT_EQ (UpdateState::load ("vantrel")["skip"].toString(), "0.3.0");

    events.clear();
    // The skip is read back through the quiet path, which marks the answer as skipped instead of
    // withholding it.
    updater->autoAnswer();
    ASSERT_TRUE (waitFor ("info"));
    EXPECT_TRUE ((bool) events[0]["skipped"]);
}

TEST_F (Fixture, InstallRefusals)
{
    // No check has run yet, so there is no answer to install from. It is refused with the same
    // message as an answer that isn't newer.
    updater->install();
    ASSERT_TRUE (waitFor ("error"));
    EXPECT_EQ (lastFinal()["message"].toString(), "There is no newer version to install.");

    // The same version as the installed one. The checksum is 64 characters long like a real one,
    // but the refusal comes before any file could be compared with it.
    site.serve ("/same.json", feed ("0.2.29", site.base() + "/vantrel.tar.gz", vt_test::rep (64, 'a'), 0));
    setEnv ("KESTROVA_UPDATE_URL", juce::String (site.base() + "/same.json"));
    events.clear();
    checkNow();
    updater->install();
    ASSERT_TRUE (waitFor ("error"));
    EXPECT_EQ (lastFinal()["stage"].toString(), "download");
    EXPECT_EQ (lastFinal()["message"].toString(), "There is no newer version to install.");

    // Uses the "pkg" form of the feed, with a lowest macOS version of 13.
    site.serve ("/old.json", "{\"vantrel\":{\"version\":\"0.3.0\",\"minMacOS\":\"13\",\"pkg\":{\"url\":\"" + site.base()
                                 + "/vantrel.tar.gz\",\"sha256\":\"" + std::string (64, 'a') + "\"}}}");
    setEnv ("KESTROVA_UPDATE_URL", juce::String (site.base() + "/old.json"));
    // Replaces the system version the updater sees: 12.6 is below 13, so the refusal has the stage
    // "os" and names both versions.
    setEnv ("KESTROVA_TEST_MACOS", "12.6");
    events.clear();
    checkNow();
    updater->install();
    ASSERT_TRUE (waitFor ("error"));
    EXPECT_EQ (lastFinal()["stage"].toString(), "os");
    EXPECT_EQ (lastFinal()["message"].toString(),
               "Vantrel 0.3.0 needs macOS 13 or newer. This Mac has macOS 12.6, so Vantrel 0.2.29 stays as it is.");

    // The package is on a host other than the site. The updater doesn't fetch it and opens the
    // plugin's page instead.
    site.serve ("/elsewhere.json", feed ("0.3.0", "https://elsewhere.example/p.tar.gz", vt_test::rep (64, 'a'), 0));
    setEnv ("KESTROVA_UPDATE_URL", juce::String (site.base() + "/elsewhere.json"));
    // Takes the pretended macOS version away again, leaving the package's host as the reason for
    // the refusal.
    setEnv ("KESTROVA_TEST_MACOS", {});
    events.clear();
    checkNow();
    updater->install();
    ASSERT_TRUE (waitFor ("error"));
    EXPECT_EQ (lastFinal()["message"].toString(), "Vantrel 0.3.0 can't be installed from here yet, so its page is open in your browser.");
    // One page in total, so the three refusals before this one opened none.
    ASSERT_EQ (pagesOpened.size(), 1);
    EXPECT_EQ (pagesOpened[0], juce::String (site.base()) + "/plugins/vantrel.html");
}

TEST_F (Fixture, OnLinuxOnlyThisSystemsPackageIsEverDownloaded)
{
    if (thisSystem() != "linux")
        GTEST_SKIP() << "the packages of this system";

    const int64_t size = 100000;
    const auto sha = shaOfPattern (size).toStdString();
    // All four files are served with the same valid bytes. A wrong choice would therefore download
    // without trouble and be seen in the request counts, not hidden behind a 404.
    for (const auto* path : { "/Vantrel-0.3.0.pkg", "/Vantrel-0.3.0.dmg", "/Vantrel-0.3.0.exe", "/vantrel-0.3.0-linux.tar.gz" })
        site.stream (path, size, 65536, 0, true);
    const auto package = [&] (const char* path) {
        return "{\"url\":\"" + site.base() + path + "\",\"sha256\":\"" + sha + "\",\"bytes\":" + std::to_string (size) + "}";
    };
    // Serves each feed under a name of its own and makes it the updater's last answer, with the
    // event list emptied first so that index 0 is this check's event.
    const auto offer = [&] (const std::string& name, const std::string& packages) {
        site.serve (name, "{\"vantrel\":{\"version\":\"0.3.0\"," + packages + "}}");
        setEnv ("KESTROVA_UPDATE_URL", juce::String (site.base() + name));
        events.clear();
        checkNow();
    };
    // The answer must already say that it can't be installed, and an install asked for anyway must
    // end in the page being opened.
    const auto refused = [&] {
        EXPECT_FALSE ((bool) ofType ("info")[0]["canInstall"]);
        updater->install();
        ASSERT_TRUE (waitFor ("error"));
        EXPECT_EQ (lastFinal()["message"].toString(), "Vantrel 0.3.0 can't be installed from here yet, so its page is open in your browser.");
    };

    // The feed's first form: its package is the macOS installer, and this system has none.
    offer ("/mac-only.json", "\"pkg\":" + package ("/Vantrel-0.3.0.pkg"));
    refused();
    // Listed for this system but made for another, by its name.
    offer ("/mislabelled.json", "\"packages\":{\"linux\":" + package ("/Vantrel-0.3.0.dmg") + "}");
    refused();
    EXPECT_EQ (pagesOpened.size(), 2);
    // Both refusals happened without either file being requested.
    EXPECT_EQ (site.requests ("/Vantrel-0.3.0.pkg") + site.requests ("/Vantrel-0.3.0.dmg"), 0);

    // Packages for several systems: this system's own, and only it.
    offer ("/all.json", "\"pkg\":" + package ("/Vantrel-0.3.0.pkg") + ",\"packages\":{\"macos\":" + package ("/Vantrel-0.3.0.pkg")
                            + ",\"windows\":" + package ("/Vantrel-0.3.0.exe") + ",\"linux\":" + package ("/vantrel-0.3.0-linux.tar.gz") + "}");
    EXPECT_TRUE ((bool) ofType ("info")[0]["canInstall"]);
    updater->install();
    ASSERT_TRUE (waitFor ("installerOpened"));
    // The local name is made from the product's name and version, not taken from the address,
    // which ended in vantrel-0.3.0-linux.tar.gz.
    EXPECT_EQ (ofType ("installerOpened")[0]["file"].toString(), env.downloads().getChildFile ("Vantrel-0.3.0.tar.gz").getFullPathName());
    EXPECT_EQ (site.requests ("/vantrel-0.3.0-linux.tar.gz"), 1);
    EXPECT_EQ (site.requests ("/Vantrel-0.3.0.pkg") + site.requests ("/Vantrel-0.3.0.exe"), 0);
}

TEST_F (Fixture, DownloadIsCheckedAndOpenedWithSpacedProgress)
{
    const int64_t size = 1200000;
    // 1200000 bytes in pieces of 32768 make 37 pieces, and at 25 ms each the download takes a
    // little over 0.9 s, long enough for several progress events.
    offerPackage (size, 32768, 25);
    checkNow();
    updater->install();
    ASSERT_TRUE (waitFor ("installerOpened"));

    const auto done = ofType ("installerOpened")[0];
    const auto package = env.downloads().getChildFile ("Vantrel-0.3.0.tar.gz");
    EXPECT_EQ (done["file"].toString(), package.getFullPathName());
    EXPECT_EQ (done["latest"].toString(), "0.3.0");
    EXPECT_EQ (package.getSize(), size);
    EXPECT_EQ (signatureChecks, 1);
    // The file has its final name by the time the installer is opened, so no .part file may
    // remain.
    EXPECT_TRUE (partFiles().isEmpty());

    const auto progress = ofType ("progress");
    ASSERT_GE (progress.size(), 2u);
    EXPECT_EQ ((double) progress[0]["total"], (double) size);
    // About a second of download at one event per 121 ms at most.
    EXPECT_LE (progress.size(), 12u);

    // A package already present and intact is used without downloading it again.
    events.clear();
    // The package is now in place with the right checksum. The request count stays at 1, but the
    // signature is checked again, so its count rises to 2.
    updater->install();
    ASSERT_TRUE (waitFor ("installerOpened"));
    EXPECT_EQ (site.requests ("/vantrel.tar.gz"), 1);
    EXPECT_EQ (signatureChecks, 2);
}

TEST_F (Fixture, DownloadFailuresLeaveNoPartFileAndKeepTheOldPackage)
{
    // A file with other contents sits under the final name. It fails the checksum, so it doesn't
    // count as the package, yet a failed download must not destroy it.
    const auto package = env.downloads().getChildFile ("Vantrel-0.3.0.tar.gz");
    env.downloads().createDirectory();
    package.replaceWithText ("an older download");

    // `served` is what the server sends and `feedBytes` what the feed claims; 0 means that neither
    // the feed nor the server states a length.
    struct Case { const char* name; int64_t served; int64_t feedBytes; juce::String sha; const char* stage; const char* message; };
    const int64_t n = 300000;
    // In the first case the feed claims 300000 bytes and 299990 arrive, so it is reported as cut
    // off, not as a wrong checksum. In the last one no length is known and the checksum alone can
    // find the fault.
    const Case cases[] = {
        { "cut off", n - 10, n, shaOfPattern (n), "download", "The download was cut off. Try again." },
        { "wrong checksum", n, n, vt_test::rep (64, 'c'), "verify",
          "The download doesn't match Kestrova's checksum, so it was deleted and nothing was installed." },
        { "no length, wrong checksum", n, 0, vt_test::rep (64, 'd'), "verify",
          "The download doesn't match Kestrova's checksum, so it was deleted and nothing was installed." },
    };
    for (const auto& c : cases)
    {
        // A new server for each case, with its own port, so the environment has to be pointed at
        // it before the check.
        vt_test::UpdateSite s;
        env.site (s.base());
        s.serve ("/updates.json", feed ("0.3.0", s.base() + "/vantrel.tar.gz", c.sha, c.feedBytes));
        // The length is announced only if the feed states one too; otherwise the body is sent in
        // chunks with no total.
        s.stream ("/vantrel.tar.gz", c.served, 65536, 0, c.feedBytes > 0);
        events.clear();
        checkNow();
        updater->install();
        // Waits for whichever event ends the install, so an unexpected outcome shows up in the
        // comparisons below instead of as a timeout.
        ASSERT_TRUE (pumpUntil ([&] { return lastFinal().isObject(); })) << c.name;
        EXPECT_EQ (lastFinal()["stage"].toString(), c.stage) << c.name;
        EXPECT_EQ (lastFinal()["message"].toString(), c.message) << c.name;
        EXPECT_TRUE (partFiles().isEmpty()) << c.name;
        EXPECT_EQ (package.loadFileAsString(), "an older download") << c.name;
    }

    events.clear();
    // The servers of the loop are gone, so the environment goes back to the fixture's own site.
    env.site (site.base());
    site.serve ("/updates.json", feed ("0.3.0", site.base() + "/nothing", vt_test::rep (64, 'a'), 10));
    site.serve ("/nothing", "", 404);
    checkNow();
    updater->install();
    ASSERT_TRUE (pumpUntil ([&] { return lastFinal().isObject(); }));
    EXPECT_EQ (lastFinal()["message"].toString(), "The download didn't start (404). Try again, or get it from the plugin's page.");
}

TEST_F (Fixture, PackageSizeCapIsExact)
{
#if defined(__SANITIZE_THREAD__)
    // Two downloads of 400 MiB with their checksums take minutes under the thread checker, and
    // nothing here is about threads: the cap is tested in the plain build.
    GTEST_SKIP();
#endif
    // The cap itself is still allowed and a single byte more is not.
    for (const int64_t size : { kMaxPackageBytes, kMaxPackageBytes + 1 })
    {
        vt_test::UpdateSite s;
        env.site (s.base());
        // The feed states no size, so the limit has to be applied to the download itself and not
        // to a number in the feed.
        s.serve ("/updates.json", feed ("0.3.0", s.base() + "/vantrel.tar.gz", shaOfPattern (size), 0));
        s.stream ("/vantrel.tar.gz", size, 1 << 20, 0);
        events.clear();
        checkNow();
        updater->install();
        ASSERT_TRUE (pumpUntil ([&] { return lastFinal().isObject(); }, 120000));
        if (size == kMaxPackageBytes)
            EXPECT_EQ (lastFinal()["type"].toString(), "installerOpened");
        else
            EXPECT_EQ (lastFinal()["message"].toString(), "The download is far bigger than expected, so it was stopped.");
        EXPECT_TRUE (partFiles().isEmpty());
        // Removes the large file of the successful round before the next one starts.
        env.downloads().getChildFile ("Vantrel-0.3.0.tar.gz").deleteFile();
    }
}

TEST_F (Fixture, StopDuringATricklingDownloadFreesEverything)
{
    // 10000 pieces at 20 ms each would take 200 s, far longer than the waits here, so the download
    // is sure to be running when it is stopped.
    offerPackage (10000000, 1000, 20);
    checkNow();
    updater->install();
    ASSERT_TRUE (waitFor ("progress"));
    updater->cancel();
    ASSERT_TRUE (pumpUntil ([&] { return lastFinal().isObject(); }));
    EXPECT_EQ (lastFinal()["message"].toString(), "Stopped. Nothing was installed.");
    EXPECT_TRUE (partFiles().isEmpty());

    // The claim and the lock are free: a new install starts at once.
    events.clear();
    updater->install();
    // The shorter wait of 5 s makes the test fail if the first install still held something the
    // second one needs.
    ASSERT_TRUE (waitFor ("progress", 1, 5000));
    updater->cancel();
    ASSERT_TRUE (pumpUntil ([&] { return lastFinal().isObject(); }));
    // The second request shows that the new install really downloaded again.
    EXPECT_EQ (site.requests ("/vantrel.tar.gz"), 2);
}

TEST_F (Fixture, ClosingTheWindowMidDownloadReturnsAtOnceAndSendsNothing)
{
    // 5000 pieces at 40 ms each, again 200 s, so the window closes in the middle of the download.
    offerPackage (10000000, 2000, 40);
    checkNow();
    updater->install();
    ASSERT_TRUE (waitFor ("progress"));
    // Events up to here are legitimate. The count must not grow once the updater is gone.
    const auto before = events.size();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroying the updater must not wait for the download to wind down: the thread that closes
    // the window would be blocked for that time.
    updater.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 100.0);

    // The part file may be removed after the destructor has returned, so it is given up to 5 s.
    // The extra 300 ms that follow let any event already under way arrive and be counted.
    pumpUntil ([&] { return partFiles().isEmpty(); }, 5000);
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (events.size(), before);
    EXPECT_TRUE (partFiles().isEmpty());
}

TEST_F (Fixture, UpdateNowDuringAQuietCheckStartsWhenTheCheckAnswers)
{
    offerPackage (200000);
    // Gives the updater an answer with an installable package before the slow check begins.
    checkNow();
    // The 300 ms delay means that the quiet check is still waiting for its feed when install() is
    // called right after it.
    site.route ("/slow.json", [this] (const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        res.set_content (feed ("0.3.0", site.base() + "/vantrel.tar.gz", shaOfPattern (200000), 200000), "application/json");
    });
    setEnv ("KESTROVA_UPDATE_URL", juce::String (site.base() + "/slow.json"));
    events.clear();
    updater->runCheck (true);
    updater->install();
    // The install is neither refused nor lost while the check runs: one call is enough to reach
    // the opened installer.
    EXPECT_TRUE (waitFor ("installerOpened"));
}

TEST_F (Fixture, TwoUpdatersInstallingOnePackageMakeOneRequest)
{
    offerPackage (2000000, 65536, 10);
    // Declared before the second updater, so it is destroyed after it; that updater's callback
    // holds a reference to this list.
    std::vector<juce::var> otherEvents;
    auto other = makeUpdater (otherEvents);
    checkNow();
    // Each updater needs an answer of its own before it can install.
    other->runCheck (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! otherEvents.empty(); }));

    // Both share one download folder and start before the message loop runs again. The package
    // takes about 0.3 s to send, so the second install meets the first one's download.
    updater->install();
    other->install();
    const auto opened = [] (const std::vector<juce::var>& es) {
        return std::any_of (es.begin(), es.end(), [] (const juce::var& e) { return e["type"].toString() == "installerOpened"; });
    };
    ASSERT_TRUE (pumpUntil ([&] { return opened (events) && opened (otherEvents); }));
    // Both report an opened installer although the package was sent once, so the second made use
    // of the first one's file.
    EXPECT_EQ (site.requests ("/vantrel.tar.gz"), 1);
}

TEST_F (Fixture, TwoProcessesInstallingOnePackageMakeOneRequest)
{
    // 46 pieces at 10 ms each make a download of nearly half a second, which gives the two
    // processes time to overlap.
    offerPackage (3000000, 65536, 10);
    juce::ChildProcess a, b;
    const auto dir = env.downloads().getFullPathName();
    // The child processes inherit this process's environment, and with it the site's address, the
    // state file and the lock folder. The download folder is passed as an argument.
    ASSERT_TRUE (a.start (juce::StringArray { VT_UPDATE_PROBE, "install", dir }));
    ASSERT_TRUE (b.start (juce::StringArray { VT_UPDATE_PROBE, "install", dir }));
    // Reading blocks until the process ends, first a and then b. The site answers from its own
    // threads, so it keeps serving both while this thread waits.
    const auto outA = a.readAllProcessOutput(), outB = b.readAllProcessOutput();
    EXPECT_TRUE (outA.contains ("installerOpened")) << outA;
    EXPECT_TRUE (outB.contains ("installerOpened")) << outB;
    EXPECT_EQ (site.requests ("/vantrel.tar.gz"), 1);
}
