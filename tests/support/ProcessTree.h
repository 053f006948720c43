#pragma once

// The processes of this machine as /proc shows them: who started whom, whether a process still
// runs, and the processor time it has used.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vt::test
{
struct ProcessInfo
{
    pid_t pid = 0, parent = 0;
    char state = '?';
    std::string name;
    double cpuSeconds = 0.0; ///< user and system time so far
};

inline std::optional<ProcessInfo> processInfo (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;

    if (! std::getline (file, text))
        return std::nullopt;

    // "pid (name) S ppid ..."; the name may hold spaces and parentheses itself.
    const auto open = text.find ('('), close = text.rfind (')');

    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    info.name = text.substr (open + 1, close - open - 1);

    std::istringstream rest (text.substr (close + 2));
    std::vector<std::string> fields;

    for (std::string field; rest >> field;)
        fields.push_back (field);

    if (fields.size() < 13)
        return std::nullopt;

    info.state = fields[0][0];
    info.parent = (pid_t) std::atol (fields[1].c_str());
    const double tick = (double) ::sysconf (_SC_CLK_TCK);
    info.cpuSeconds = (std::atof (fields[11].c_str()) + std::atof (fields[12].c_str())) / tick;
    return info;
}

inline std::vector<ProcessInfo> allProcesses()
{
    std::vector<ProcessInfo> result;

    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
            if (const pid_t pid = (pid_t) std::atol (entry->d_name); pid > 0)
                if (auto info = processInfo (pid))
                    result.push_back (*info);

        ::closedir (dir);
    }

    return result;
}

/** A process's command line, its arguments joined by NULs (empty once it is gone). */
inline std::string commandLine (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/cmdline", std::ios::binary);
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

/** Every process started by `root`, by its children, and so on (zombies left out). */
inline std::vector<ProcessInfo> descendants (pid_t root)
{
    const auto all = allProcesses();
    std::vector<ProcessInfo> found;
    std::vector<pid_t> parents { root };

    while (! parents.empty())
    {
        const auto parent = parents.back();
        parents.pop_back();

        for (const auto& p : all)
            if (p.parent == parent && p.state != 'Z')
            {
                found.push_back (p);
                parents.push_back (p.pid);
            }
    }

    return found;
}

/** The process has ended: gone, or a zombie whose parent is not `reaper` (an orphan's zombie
    waits for the system; one whose own parent still has to reap it has not been seen to). */
inline bool hasEnded (pid_t pid, pid_t reaper = 0)
{
    const auto info = processInfo (pid);
    return ! info || (info->state == 'Z' && (reaper == 0 || info->parent != reaper));
}

inline bool allEndWithin (const std::vector<pid_t>& pids, std::chrono::milliseconds limit, pid_t reaper = 0)
{
    const auto end = std::chrono::steady_clock::now() + limit;

    for (;;)
    {
        bool all = true;

        for (auto pid : pids)
            all = all && hasEnded (pid, reaper);

        if (all)
            return true;

        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
} // namespace vt::test
