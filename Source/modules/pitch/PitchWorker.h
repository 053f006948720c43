#pragma once

#include "modules/pitch/PitchShifter.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace vt
{
/** A thread of the plug-in's own that stretches for the pitch shifters attached to it, ahead of
    their output, so that a host call only hands the input over and copies out what is made: no
    call carries a stretcher's hop, whatever the block size.

    The hand-over is lock-free (each shifter has single-producer queues); kick() wakes the thread
    with a semaphore post, which makes a system call only when the thread sleeps. The thread takes
    the shifter whose output is due soonest first.

    Offline (setWaiting (true)), a call whose output is not made yet waits for it, so a render
    faster than real time loses nothing; in real time a call never waits, and output the thread
    has not made in time is silence.

    add, start and stop run on the preparing thread, never during a call. */
class PitchWorker
{
public:
    static constexpr int kMaxShifters = 16;

    PitchWorker();
    ~PitchWorker();
    PitchWorker (const PitchWorker&) = delete;
    PitchWorker& operator= (const PitchWorker&) = delete;

    /** Attaches a shifter (stops the thread first); one without its core yet gets it through
        PitchShifter::install. */
    void add (PitchShifter& shifter);

    /** Render thread, from PitchShifter::install: the shifter in `slot` has a new core. */
    void replace (int slot, PitchShifter::Core* core) noexcept;

    /** The worker's passes through its loop: a core replaced before passMark() was read may be
        freed once hasPassed (that mark) is true, since the thread then holds no address it read
        before. A stopped worker holds none. */
    std::uint64_t passMark() const noexcept { return passes.load (std::memory_order_acquire); }
    bool hasPassed (std::uint64_t mark) const noexcept;

    /** Detaches every shifter (stops the thread first). */
    void clear();

    void start();
    void stop();
    bool isRunning() const noexcept { return thread != nullptr; }

    /** Render thread: there is new work. */
    void kick() noexcept;

    /** Render thread, once per host call: whether a call may wait for the thread. */
    void setWaiting (bool wait) noexcept { waiting = wait; }

    /** Render thread, once after preparing: the thread takes the scheduling of the caller, one
        step below it, so that a host's real-time audio thread is served by a real-time worker
        that never comes before it (and a plain thread by a plain one). Where the system refuses
        it stays as it was. */
    void followCaller() noexcept;
    bool isWaiting() const noexcept { return waiting; }

    /** CPU time the thread has used, in seconds (0 before it runs), as of its last sleep. */
    double cpuSeconds() const noexcept;

    /** Render thread: the output its shifters gave as silence because it was not made in time. */
    std::int64_t underruns() const noexcept;

    /** A short pause for a call waiting offline, the attempt-th in a row. */
    static void pause (int attempt) noexcept;

    /** Render thread, offline: waits until the thread has stretched another piece or gone to
        sleep, unless `ready` (asked after this call says it waits) is already true; at most a
        few milliseconds. One wake-up per piece, not a poll. */
    template <typename Ready>
    void awaitProgress (Ready&& ready) noexcept
    {
        beginWaiting();
        if (! ready())
            waitForProgress();
        waiters.fetch_sub (1, std::memory_order_relaxed);
    }

    struct Semaphore;

private:
    void run() noexcept;
    void beginWaiting() noexcept;
    void waitForProgress() noexcept;
    void noteProgress() noexcept;

    std::array<PitchShifter*, kMaxShifters> shifters {};
    std::array<std::atomic<PitchShifter::Core*>, kMaxShifters> cores {};
    std::atomic<std::uint64_t> passes { 0 };
    int count = 0;
    std::unique_ptr<Semaphore> semaphore, progress;
    std::atomic<int> waiters { 0 };
    std::unique_ptr<std::thread> thread;
    std::atomic<bool> running { false };
    std::atomic<bool> alive { false }; // from before the thread starts to after it has ended
    std::atomic<bool> sleeping { false };
    std::atomic<std::int64_t> cpuNanoseconds { 0 };
    bool waiting = false;
    std::atomic<int> wantedPolicy { -1 }, wantedPriority { 0 };
};
} // namespace vt
