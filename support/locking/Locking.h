// Mutexes whose rules the compiler checks: clang's thread-safety analysis (-Wthread-safety, see
// scripts/lint.sh) rejects an access to a member marked GUARDED_BY without its lock held, and a call to
// a function marked REQUIRES without the lock the function needs. Other compilers see empty marks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SCANNER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SCANNER_THREAD_ANNOTATION(x)
#endif

// A class that is a lock.
#define CAPABILITY(x) SCANNER_THREAD_ANNOTATION(capability(x))
// A class whose object holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY SCANNER_THREAD_ANNOTATION(scoped_lockable)
// A member that may be read or written only with the lock held.
#define GUARDED_BY(x) SCANNER_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose target may be read or written only with the lock held.
#define PT_GUARDED_BY(x) SCANNER_THREAD_ANNOTATION(pt_guarded_by(x))
// A function that its caller must call with the lock held.
#define REQUIRES(...) SCANNER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the lock itself: its caller must not hold it.
#define EXCLUDES(...) SCANNER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns holding the lock, or that releases it.
#define ACQUIRE(...) SCANNER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SCANNER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns (a reference to) the lock named, so that GUARDED_BY and REQUIRES may name a
// lock that another object keeps private.
#define RETURN_CAPABILITY(x) SCANNER_THREAD_ANNOTATION(lock_returned(x))

// A mutex, plain (Mutex) or recursive (RecursiveMutex); held only through a lock below.
template <typename StdMutex>
class CAPABILITY("mutex") BasicMutex {
public:
    BasicMutex() = default;
    BasicMutex(const BasicMutex&) = delete;
    BasicMutex& operator=(const BasicMutex&) = delete;

private:
    template <typename>
    friend class BasicLock;
    StdMutex m_mutex;
};
using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a mutex for the scope it lives in, as std::lock_guard does, with what a holder of the lock
// may also do: give it up early, or wait on a condition variable (a plain mutex only).
template <typename StdMutex>
class SCOPED_CAPABILITY BasicLock {
public:
    explicit BasicLock(BasicMutex<StdMutex>& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~BasicLock() RELEASE() {}
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

    // Gives the mutex up before the scope ends; nothing it guards may be touched after.
    void Unlock() RELEASE() { m_lock.unlock(); }

    // Waits for a notification of `condition`, with the mutex given up meanwhile and held again on
    // return. A wake-up may be spurious: the caller loops on its own condition, which the analysis
    // then checks under the lock.
    void Wait(std::condition_variable& condition) { condition.wait(m_lock); }
    // The same, for at most `most`.
    template <typename Rep, typename Period>
    void WaitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& most)
    {
        condition.wait_for(m_lock, most);
    }

private:
    std::unique_lock<StdMutex> m_lock;
};
using MutexLock = BasicLock<std::mutex>;
using RecursiveMutexLock = BasicLock<std::recursive_mutex>;
