/*
 * Interposes the C allocation functions, operator new and delete, and the blocking pthread and
 * semaphore calls for the whole test program. Each replacement passes its counter to note(), which
 * adds to it only while the calling thread is inside a RealtimeScope, and then forwards to glibc.
 * The three counters are shared by all threads, while the scope depth belongs to one thread. Under
 * the sanitizers the replacements are compiled out and the counters stay at zero, so a zero total
 * means something only when realtimeCheckAvailable() is true.
 */
#include "RtCheck.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define VT_RTCHECK_ENABLED 0
#else
 #define VT_RTCHECK_ENABLED 1
#endif

#if VT_RTCHECK_ENABLED
 #include <dlfcn.h>
 #include <pthread.h>
 #include <semaphore.h>

// glibc's own allocator entry points. Calling them directly needs no dlsym lookup, which could
// itself allocate and re-enter the replacements below.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);
#endif

namespace
{
// A depth rather than a flag, so scopes can nest: after two constructors it is 2, and the inner
// destructor leaves 1, still counting.
thread_local int scopeDepth = 0;
std::atomic<int64_t> allocationCount { 0 };
std::atomic<int64_t> freeCount { 0 };
std::atomic<int64_t> lockCount { 0 };

bool shouldAbort()
{
    // Read once, at the first counted call, and kept; changing the variable later has no effect.
    static const bool abortOnViolation = []
    {
        // getenv does not allocate.
        const char* v = std::getenv ("VT_RTCHECK_ABORT");
        return v != nullptr && v[0] == '1';
    }();
    return abortOnViolation;
}

// Runs before the call is forwarded, so a trap leaves the offending caller on the stack. Relaxed
// order is enough because the counters publish no other data.
inline void note (std::atomic<int64_t>& counter) noexcept
{
    if (scopeDepth > 0)
    {
        counter.fetch_add (1, std::memory_order_relaxed);
        if (shouldAbort())
            __builtin_trap();
    }
}
} // namespace

namespace vt::test
{
RealtimeScope::RealtimeScope() noexcept { ++scopeDepth; }
RealtimeScope::~RealtimeScope() noexcept { --scopeDepth; }

bool realtimeCheckAvailable() noexcept { return VT_RTCHECK_ENABLED != 0; }

RealtimeViolations realtimeViolations() noexcept
{
    // Three separate loads, not one snapshot: threads still counting can change one value between
    // them.
    return { allocationCount.load(), freeCount.load(), lockCount.load() };
}

void resetRealtimeViolations() noexcept
{
    allocationCount = 0;
    freeCount = 0;
    lockCount = 0;
}
} // namespace vt::test

#if VT_RTCHECK_ENABLED
extern "C"
{
void* malloc (size_t size)
{
    note (allocationCount);
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    note (allocationCount);
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    // Counts as one allocation whatever glibc does with the block; a move adds nothing to the
    // frees.
    note (allocationCount);
    return __libc_realloc (p, size);
}

void free (void* p)
{
    // Freeing null releases nothing, so it is not counted.
    if (p != nullptr)
        note (freeCount);
    __libc_free (p);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    note (allocationCount);
    void* p = __libc_memalign (alignment, size);
    // Failure is reported by the return value, and *out is left untouched.
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    note (allocationCount);
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    note (allocationCount);
    return __libc_memalign (alignment, size);
}
}

namespace
{
template <typename Fn>
Fn nextSymbol (const char* name)
{
    // RTLD_NEXT finds the definition after this one in search order. An ordinary lookup could
    // return the replacement itself and recurse without end.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

using MutexLockFn = int (*) (pthread_mutex_t*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using RwLockFn = int (*) (pthread_rwlock_t*);
using SemWaitFn = int (*) (sem_t*);
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    static const auto real = nextSymbol<MutexLockFn> ("pthread_mutex_lock");
    // Counted whether or not the mutex is contended, since any lock might have to wait.
    note (lockCount);
    return real (m);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    // On x86-64 glibc also carries an older version of this symbol with another condition variable
    // layout, so the version is named instead of left to dlsym.
    static const auto real = reinterpret_cast<CondWaitFn> (dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    note (lockCount);
    return real (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    static const auto real = reinterpret_cast<CondTimedWaitFn> (dlvsym (RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    note (lockCount);
    return real (c, m, t);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static const auto real = nextSymbol<RwLockFn> ("pthread_rwlock_rdlock");
    note (lockCount);
    return real (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static const auto real = nextSymbol<RwLockFn> ("pthread_rwlock_wrlock");
    note (lockCount);
    return real (l);
}

int sem_wait (sem_t* s)
{
    static const auto real = nextSymbol<SemWaitFn> ("sem_wait");
    note (lockCount);
    return real (s);
}
}

// operator new and delete go through malloc and free in libstdc++, but a replacement here keeps
// the count independent of how the library was built.
void* operator new (size_t size)
{
    // Goes to __libc_malloc rather than malloc, otherwise one new would count twice. A size of 0
    // becomes 1 because new must not return null for an empty request.
    note (allocationCount);
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    note (allocationCount);
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    note (allocationCount);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    note (allocationCount);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t al)
{
    note (allocationCount);
    if (void* p = __libc_memalign ((size_t) al, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t al)
{
    note (allocationCount);
    if (void* p = __libc_memalign ((size_t) al, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// All forms of delete share __libc_free, which also takes blocks from __libc_memalign, so the size
// and alignment arguments are not needed.
void operator delete (void* p) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete[] (void* p) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { if (p) note (freeCount); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { if (p) note (freeCount); __libc_free (p); }
#endif
