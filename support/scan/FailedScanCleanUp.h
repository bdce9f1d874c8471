// What a failed scan owes the hardware, bound to the scan's scope: the stage's one stop, then the rest.
#pragma once

#include <atomic>
#include <functional>

class MotorMotion;

// Made by a scan procedure on its scan thread before the stage's first move. When the scan leaves
// its scope failed (an exception on its way out, or any end but ScannerReady), the destructor:
//   1. stops the stage (one ESC) when the scan drives it (WatchStage) and a move went out since then
//      with no stop after it, for the stage may still travel; `stop` sends the ESC, bounded as every
//      stop of its controller;
//   2. runs what the scan gave to ThenCleanUp (the camera's capture, say).
// Both go before the scan's thread takes its failed state and ends, so no way out of a scan, however
// new, can leave the stage running. Their own failures are told on the debugger output
// ("<source>: stopping the stage failed: <reason>") and go no further: the scan's failure is the one
// reported. Scan thread only.
class FailedScanCleanUp {
public:
    // `state`: the scan's ScannerState, read as the scope ends; `source`: the plug-in, for the
    // debugger output.
    FailedScanCleanUp(const std::atomic<int>& state, const char* source);
    ~FailedScanCleanUp();
    FailedScanCleanUp(const FailedScanCleanUp&) = delete;
    FailedScanCleanUp& operator=(const FailedScanCleanUp&) = delete;

    // The scan drives `motion`'s stage from here on. `stop` (empty: motion's Stop) sends the ESC.
    void WatchStage(MotorMotion& motion, std::function<void()> stop = {});
    // Run after the stage's stop when the scan failed.
    void ThenCleanUp(std::function<void()> cleanUp);

private:
    const std::atomic<int>& m_state;
    const char* const m_source;
    const int m_exceptionsBefore;
    MotorMotion* m_motion = nullptr;
    unsigned m_stageTextsBefore = 0;
    std::function<void()> m_stop;
    std::function<void()> m_cleanUp;
};
