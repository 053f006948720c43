#pragma once

#include <cstdint>

namespace vt::test
{
/** Counts what must never happen on the render thread: heap allocation or release, and blocking
    waits on a mutex or condition variable. Inside a RealtimeScope on the current thread each such
    call is counted. With VT_RTCHECK_ABORT=1 in the environment the first one traps, so a debugger
    shows where it came from. Not available under the sanitizers, which own malloc themselves. */
struct RealtimeScope
{
    RealtimeScope() noexcept;
    ~RealtimeScope() noexcept;
    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};

bool realtimeCheckAvailable() noexcept;

struct RealtimeViolations
{
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;

    int64_t total() const noexcept { return allocations + frees + locks; }
};

/** What has been counted since the last reset, on every thread. */
RealtimeViolations realtimeViolations() noexcept;
void resetRealtimeViolations() noexcept;
} // namespace vt::test
