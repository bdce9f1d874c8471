// The scan thread's start, end and failure handling, shared by the plug-ins that scan on a thread of
// their own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Runs `procedure` on the scan thread; an exception leaving it is reported on the debugger output as
// "<plugin>: scan failed: <text>", then `onFailure` (may be empty) puts away what the failed scan
// leaves, and the scan ends in ScannerFailed as the thread's last act. Nothing escapes.
void RunScanThread(const char* plugin, std::atomic<int>& state, const std::function<void()>& procedure,
                   const std::function<void()>& onFailure = {});

// Starts a scan: ScannerAcquiring, the cancel flag cleared, the previous scan thread (which has set
// its final state as its last act) joined, then `scan` on `thread`. The caller holds its scanner's
// control lock and has refused a scanner that is not ready; a thread that cannot be started leaves
// ScannerReady and its error.
void LaunchScanThread(std::thread& thread, std::atomic<int>& state, std::atomic<bool>& cancel,
                      std::function<void()> scan);
// Asks the scan thread to end and joins it (at once when none runs). Bounded as long as the scan
// looks at the cancel flag between its bounded waits.
void EndScanThread(std::thread& thread, std::atomic<bool>& cancel);
