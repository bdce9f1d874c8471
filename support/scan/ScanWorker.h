// The scan worker: the one thread a scanner scans on, with its stop requests, its state and its failure.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Locking.h"

// Owns a scanner's scan thread. The thread runs one procedure per scan, writing the scanner's
// ScannerState (the owner's atomic, which it keeps for the worker's life) as it goes; the procedure
// ends its scan itself (ScannerReady, say) and looks at the stop request between its bounded waits.
// An exception leaving the procedure fails the scan: "<plugin>: scan failed: <reason>" on the
// debugger output (unless the worker is made silent), then the owner's clean-up, then ScannerFailed
// as the thread's last act. A failure after the scan was interrupted (by the next start, or by
// Interrupt) is the interruption's doing: it ends ScannerReady without a word.
//
// Any host thread: Start, StartIfReady, Stop and Interrupt are serialised by the worker's own lock
// (they may wait for the thread to end); Cancel and the flags are atomic and never wait. The thread
// itself calls none of the four.
class ScanWorker {
public:
    using Clock = std::chrono::steady_clock;
    enum class FailureLine { Written, None };

    ScanWorker(const char* plugin, std::atomic<int>& state, FailureLine line = FailureLine::Written);
    // Stops and joins a running scan, as Stop does.
    ~ScanWorker();
    ScanWorker(const ScanWorker&) = delete;
    ScanWorker& operator=(const ScanWorker&) = delete;

    // Interrupts and joins the previous scan (whose last word therefore comes before this one's
    // state), clears the stop request, sets ScannerAcquiring and runs `procedure` on a new thread;
    // `onFailure` (may be empty) puts away what a failed scan leaves, on that thread. A thread that
    // cannot be started leaves the state it found and its error.
    void Start(std::function<void()> procedure, std::function<void()> onFailure = {});
    // As Start, but only for a scanner in ScannerReady; false when refused. The state is looked at
    // before the previous scan is joined (a refusal there changes nothing) and again after it (a
    // refusal there has interrupted and joined the previous scan, which left another state).
    bool StartIfReady(std::function<void()> procedure, std::function<void()> onFailure = {});
    // Asks the scan to stop and joins it (at once when none runs). Bounded as long as the procedure
    // looks at the request between its bounded waits.
    void Stop();
    // Asks the scan to stop and returns at once; the next Start or Interrupt joins it.
    void Cancel();
    // Asks the scan to stop as interrupted (see above) and joins it.
    void Interrupt();

    // Whether a stop was asked for since the scan started: by Stop, Cancel or Interrupt.
    bool Cancelled() const { return m_cancel; }
    // Whether the stop came from Interrupt or the next start.
    bool Interrupted() const { return m_interrupt; }
    // The stop request, for the shared stage procedures that look at it.
    const std::atomic<bool>& CancelFlag() const { return m_cancel; }
    // When the last stop was asked for: once Cancelled() is true, the current scan's, from which its
    // wind-down bounds count. Before that it is an earlier scan's (now when none was ever asked).
    Clock::time_point CancelRequestedAt() const;

private:
    bool Launch(std::function<void()> procedure, std::function<void()> onFailure, bool onlyIfReady);
    void Run(const std::function<void()>& procedure, const std::function<void()>& onFailure);
    void RequestStop();
    void Join() REQUIRES(m_threadMutex);

    const char* const m_plugin;
    std::atomic<int>& m_state;
    const FailureLine m_failureLine;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_interrupt{false};
    std::atomic<Clock::rep> m_cancelRequestedAt{0};  // steady clock ticks, 0: never
    Mutex m_threadMutex;
    std::thread m_thread GUARDED_BY(m_threadMutex);
};
