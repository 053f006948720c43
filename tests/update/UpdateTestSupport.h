#pragma once

// A loopback web server standing in for the maker's site, and the environment that points the
// update service at it.

#include "update/UpdateInternal.h"

#include <juce_cryptography/juce_cryptography.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vt_test
{
class UpdateSite
{
public:
    UpdateSite()
    {
        // One handler, set before the server listens, looks the path up in a table under a lock:
        // tests add their routes while the server runs, and requests may come from another
        // process, so the server's threads must not read the library's own route list.
        server.Get (".*", [this] (const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                std::lock_guard<std::mutex> l (lock);
                const auto it = routes.find (req.path);
                if (it != routes.end())
                    h = it->second;
            }
            if (h)
                h (req, res);
            else
                res.status = 404;
        });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~UpdateSite()
    {
        server.stop();
        thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string (port); }

    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    /** Serves a path with a handler of the test's own. */
    void route (const std::string& path, Handler h)
    {
        std::lock_guard<std::mutex> l (lock);
        routes[path] = std::move (h);
    }

    /** Serves a fixed body at a path, counting requests and keeping the last request's headers. */
    void serve (const std::string& path, std::string body, int status = 200)
    {
        route (path, [this, body = std::move (body), status] (const httplib::Request& req, httplib::Response& res) {
            note (req);
            res.status = status;
            res.set_content (body, "application/octet-stream");
        });
    }

    void redirect (const std::string& path, std::string target, int status = 302)
    {
        route (path, [this, target = std::move (target), status] (const httplib::Request& req, httplib::Response& res) {
            note (req);
            res.status = status;
            res.set_header ("Location", target);
        });
    }

    /** Streams `size` bytes of a repeating pattern, `chunk` bytes at a time, pausing `pauseMs`
        between chunks (0: as fast as it goes). With announce the length is sent ahead. */
    void stream (const std::string& path, int64_t size, int chunk, int pauseMs, bool announce = true)
    {
        route (path, [this, size, chunk, pauseMs, announce] (const httplib::Request& req, httplib::Response& res) {
            note (req);
            auto provider = [this, size, chunk, pauseMs] (size_t offset, httplib::DataSink& sink) {
                if ((int64_t) offset >= size || stopping.load())
                {
                    sink.done();
                    return true;
                }
                if (pauseMs > 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
                const auto n = (size_t) std::min<int64_t> (chunk, size - (int64_t) offset);
                std::string data (n, 0);
                for (size_t i = 0; i < n; ++i)
                    data[i] = pattern (offset + i);
                return sink.write (data.data(), data.size());
            };
            if (announce)
                res.set_content_provider ((size_t) size, "application/octet-stream",
                                          [provider] (size_t offset, size_t, httplib::DataSink& sink) { return provider (offset, sink); });
            else
                res.set_chunked_content_provider ("application/octet-stream", provider);
        });
    }

    static char pattern (size_t i) { return (char) ((i * 31 + 7) & 0xff); }

    int requests (const std::string& path)
    {
        std::lock_guard<std::mutex> l (lock);
        return (int) std::count (paths.begin(), paths.end(), path);
    }

    httplib::Headers lastHeaders()
    {
        std::lock_guard<std::mutex> l (lock);
        return headers;
    }

    httplib::Server server;
    std::atomic<bool> stopping { false };

private:
    void note (const httplib::Request& req)
    {
        std::lock_guard<std::mutex> l (lock);
        paths.push_back (req.path);
        headers = req.headers;
    }

    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::map<std::string, Handler> routes;
    std::vector<std::string> paths;
    httplib::Headers headers;
};

/** n copies of a character. */
inline juce::String rep (int n, char c)
{
    return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) c), n);
}

inline void setEnv (const char* name, const juce::String& value)
{
    if (value.isEmpty())
        ::unsetenv (name);
    else
        ::setenv (name, value.toRawUTF8(), 1);
}

/** Test hooks on, the state file, the lock folder and the download folder in a fresh temporary
    folder; everything put back afterwards. */
class UpdateEnvironment
{
public:
    UpdateEnvironment()
        : dir (juce::File::createTempFile ("vt-update"))
    {
        dir.createDirectory();
        kestrova::enableTestHooks (true);
        for (auto* name : kNames)
            saved.set (name, juce::SystemStats::getEnvironmentVariable (name, "\x01"));
        setEnv ("KESTROVA_UPDATE_STATE", dir.getChildFile ("state/state.json").getFullPathName());
        setEnv ("XDG_RUNTIME_DIR", dir.getChildFile ("run").getFullPathName());
        dir.getChildFile ("run").createDirectory();
        for (auto* name : { "KESTROVA_SITE_URL", "KESTROVA_UPDATE_URL", "KESTROVA_TEST_MACOS", "KESTROVA_TEST_FINISH_DELAY_MS" })
            setEnv (name, {});
    }

    ~UpdateEnvironment()
    {
        for (auto* name : kNames)
        {
            const auto v = saved[name];
            if (v == "\x01")
                ::unsetenv (name);
            else
                ::setenv (name, v.toRawUTF8(), 1);
        }
        kestrova::enableTestHooks (false);
        dir.deleteRecursively();
    }

    void site (const std::string& base, const std::string& feedPath = "/updates.json")
    {
        setEnv ("KESTROVA_SITE_URL", juce::String (base));
        setEnv ("KESTROVA_UPDATE_URL", juce::String (base + feedPath));
    }

    juce::File downloads() const { return dir.getChildFile ("downloads"); }

    const juce::File dir;

private:
    static constexpr const char* kNames[] = { "KESTROVA_UPDATE_STATE", "XDG_RUNTIME_DIR", "KESTROVA_SITE_URL",
                                              "KESTROVA_UPDATE_URL", "KESTROVA_TEST_MACOS",
                                              "KESTROVA_TEST_FINISH_DELAY_MS" };
    juce::StringPairArray saved;
};

/** Runs the message loop until the predicate holds or the time is up. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace vt_test
