#include "modules/pitch/PitchWorker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <sched.h>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <semaphore.h>
#endif

namespace vt
{
/** A counting semaphore whose post costs a system call only when someone waits on it. */
struct PitchWorker::Semaphore
{
#if defined(__APPLE__)
    dispatch_semaphore_t s = dispatch_semaphore_create (0);
    ~Semaphore()
    {
        dispatch_release (s);
    }
    void post() noexcept
    {
        dispatch_semaphore_signal (s);
    }
    void wait() noexcept
    {
        dispatch_semaphore_wait (s, DISPATCH_TIME_FOREVER);
    }
    void waitFor (int microseconds) noexcept
    {
        dispatch_semaphore_wait (s, dispatch_time (DISPATCH_TIME_NOW, (int64_t) microseconds * 1000));
    }
    bool tryWait() noexcept
    {
        return dispatch_semaphore_wait (s, DISPATCH_TIME_NOW) == 0;
    }
#else
    sem_t s;
    Semaphore()
    {
        sem_init (&s, 0, 0);
    }
    ~Semaphore()
    {
        sem_destroy (&s);
    }
    void post() noexcept
    {
        sem_post (&s);
    }
    void wait() noexcept
    {
        while (sem_wait (&s) != 0)
        {}
    }
    void waitFor (int microseconds) noexcept
    {
        timespec until {};
        clock_gettime (CLOCK_MONOTONIC, &until);
        const long nanoseconds = until.tv_nsec + (long) microseconds * 1000;
        until.tv_sec += nanoseconds / 1000000000;
        until.tv_nsec = nanoseconds % 1000000000;
        while (sem_clockwait (&s, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
        {}
    }
    bool tryWait() noexcept
    {
        return sem_trywait (&s) == 0;
    }
#endif
};

PitchWorker::PitchWorker() : semaphore (std::make_unique<Semaphore>()), progress (std::make_unique<Semaphore>()) {}

PitchWorker::~PitchWorker()
{
    stop();
    clear();
}

void PitchWorker::add (PitchShifter& shifter)
{
    stop();
    if (count >= kMaxShifters)
        return;
    shifter.attach (this, count);
    shifters[(size_t) count] = &shifter;
    cores[(size_t) count].store (shifter.stretchCore());
    ++count;
}

void PitchWorker::replace (int slot, PitchShifter::Core* core) noexcept
{
    if (slot >= 0 && slot < count)
        cores[(size_t) slot].store (core, std::memory_order_release);
}

bool PitchWorker::hasPassed (std::uint64_t mark) const noexcept
{
    // A pass that began before the mark is over by the second one after it.
    return ! alive.load (std::memory_order_acquire) || passes.load (std::memory_order_acquire) >= mark + 2;
}

void PitchWorker::clear()
{
    stop();
    for (int i = 0; i < count; ++i)
    {
        shifters[(size_t) i]->attach (nullptr);
        cores[(size_t) i].store (nullptr);
    }
    count = 0;
}

void PitchWorker::start()
{
    if (thread != nullptr || count == 0)
        return;
    running.store (true);
    alive.store (true);
    thread = std::make_unique<std::thread> ([this] { run(); });
}

void PitchWorker::stop()
{
    if (thread == nullptr)
        return;
    running.store (false);
    semaphore->post();
    thread->join();
    thread.reset();
    alive.store (false);
    // Whatever the thread left is served here, so the shifters' streams stay whole.
    for (int i = 0; i < count; ++i)
        if (auto* core = cores[(size_t) i].load())
            while (PitchShifter::serve (*core, 1 << 20) > 0)
            {}
}

void PitchWorker::kick() noexcept
{
    if (sleeping.exchange (false))
        semaphore->post();
}

void PitchWorker::followCaller() noexcept
{
#if defined(__linux__)
    // The calling thread's own (id 0), by system call: no lock taken on the way.
    const int policy = sched_getscheduler (0);
    sched_param param {};
    if (policy < 0 || sched_getparam (0, &param) != 0)
        return;
    const bool realtime = (policy == SCHED_FIFO || policy == SCHED_RR)
        && param.sched_priority > sched_get_priority_min (policy);
    wantedPriority.store (realtime ? param.sched_priority - 1 : 0, std::memory_order_relaxed);
    wantedPolicy.store (realtime ? policy : SCHED_OTHER, std::memory_order_release);
    kick();
#endif
}

void PitchWorker::pause (int attempt) noexcept
{
    // A few turns given away, then short sleeps: waiting offline, not spinning.
    if (attempt < 8)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for (std::chrono::microseconds (50));
}

// A waiter says so before it looks whether it must wait, and the thread looks for waiters after
// each piece it has published (both in one total order), so no piece is missed: at worst a wait
// ends at once on a post made for an earlier one.
void PitchWorker::beginWaiting() noexcept
{
    // Only the render thread waits, so a post still counted is one it no longer needs.
    while (progress->tryWait())
    {}
    waiters.fetch_add (1, std::memory_order_seq_cst);
}

void PitchWorker::waitForProgress() noexcept
{
    progress->waitFor (2000);
}

void PitchWorker::noteProgress() noexcept
{
    std::atomic_thread_fence (std::memory_order_seq_cst);
    if (waiters.load (std::memory_order_relaxed) > 0)
        progress->post();
}

double PitchWorker::cpuSeconds() const noexcept
{
    return (double) cpuNanoseconds.load (std::memory_order_relaxed) * 1.0e-9;
}

std::int64_t PitchWorker::underruns() const noexcept
{
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += shifters[(size_t) i]->underrunSamples();
    return total;
}

void PitchWorker::run() noexcept
{
#if defined(__linux__)
    pthread_setname_np (pthread_self(), "vantrel pitch");
#elif defined(__APPLE__)
    pthread_setname_np ("vantrel pitch");
#endif
    const auto noteCpu = [this] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        cpuNanoseconds.store ((std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec, std::memory_order_relaxed);
    };
    std::uint32_t skip = 0;
    int appliedPolicy = -1, appliedPriority = 0;
    while (running.load (std::memory_order_acquire))
    {
#if defined(__linux__)
        if (const int policy = wantedPolicy.load (std::memory_order_acquire); policy >= 0)
        {
            const int priority = wantedPriority.load (std::memory_order_relaxed);
            if (policy != appliedPolicy || priority != appliedPriority)
            {
                sched_param param {};
                param.sched_priority = priority;
                pthread_setschedparam (pthread_self(), policy, &param); // refused: it stays as it was
                appliedPolicy = policy;
                appliedPriority = priority;
            }
        }
#endif
        // Each pass reads the cores afresh; a core replaced meanwhile is one it skips (its old
        // owner holds it), and is freed only once passes have moved on.
        passes.fetch_add (1, std::memory_order_acq_rel);

        // The shifter whose output is due soonest, of those with something waiting.
        int best = -1;
        std::int64_t bestLead = 0;
        PitchShifter::Core* bestCore = nullptr;
        for (int i = 0; i < count; ++i)
        {
            auto* core = cores[(size_t) i].load (std::memory_order_acquire);
            if (core == nullptr || PitchShifter::backlog (*core) <= 0 || (skip >> i & 1u) != 0)
                continue;
            const auto lead = PitchShifter::lead (*core);
            if (best < 0 || lead < bestLead)
            {
                best = i;
                bestLead = lead;
                bestCore = core;
            }
        }
        if (bestCore != nullptr)
        {
            // A shifter a late call is stretching itself is left to it for this round.
            if (PitchShifter::serve (*bestCore, 512) < 0)
                skip |= 1u << best;
            else
                noteProgress();
            continue;
        }
        skip = 0;

        // Nothing to do: sleep, but look once more after saying so, so that a kick between the
        // look above and the wait is not lost.
        noteCpu();
        sleeping.store (true);
        bool more = false;
        for (int i = 0; i < count && ! more; ++i)
            if (auto* core = cores[(size_t) i].load (std::memory_order_acquire))
                more = PitchShifter::backlog (*core) > 0;
        if (more || ! running.load (std::memory_order_acquire))
        {
            sleeping.store (false);
            continue;
        }
        passes.fetch_add (1, std::memory_order_acq_rel);
        noteProgress(); // what a call waits for may be free for it to stretch now
        semaphore->wait();
        sleeping.store (false);
    }
    noteCpu();
}
} // namespace vt
