// Runs one scan: start, then poll state and progress until it ends; a stop cancels it.
#include "scan_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "stop_requests.h"

namespace {

bool ScanIsOver(int state)
{
    return state == ScannerReady || state == ScannerFailed || state == ScannerCreated;
}

// The caller flushes standard output after it.
void ShowProgress(double progress, int state, bool terminal, int& lastPercent)
{
    const int percent = static_cast<int>(std::floor(progress));
    if (terminal) {
        const int width = 40;
        const int filled = std::max(0, std::min(width, percent * width / 100));
        std::printf("\r[%.*s%*s] %5.1f%% %-18s", filled, "########################################",
                    width - filled, "", progress, StateName(state));
    } else if (percent != lastPercent) {
        std::printf("progress: %d%%\n", percent);
    }
    lastPercent = percent;
}

}  // namespace

const char* StateName(int state)
{
    switch (state) {
    case ScannerReady: return "ready";
    case ScannerMovingToStart: return "moving to start";
    case ScannerMovingToPlace: return "moving to place";
    case ScannerWaiting: return "waiting";
    case ScannerAcquiring: return "acquiring";
    case ScannerFailed: return "failed";
    case ScannerCreated: return "created";
    default: return "unknown";
    }
}

ScanOutcome RunScan(IScanner01& scanner, bool terminal)
{
    ScanPolling polling;
    // A stop that came before (while the plug-in loaded or opened) stands: no scan starts.
    if (PendingStop() != StopReason::None) {
        std::printf("scan cancelled\n");
        FlushStandardOutput();
        return ScanOutcome::Cancelled;
    }
    const auto begin = std::chrono::steady_clock::now();
    scanner.StartScan();
    int lastState = -1;
    int lastPercent = -1;
    bool stopped = false;
    for (;;) {
        if (!stopped && PendingStop() != StopReason::None) {
            stopped = true;
            std::printf("%scancelling...\n", terminal ? "\n" : "");
            FlushStandardOutput();
            scanner.StopScan();
        }
        const int state = scanner.GetState();
        const double progress = scanner.GetProgress();
        if (state != lastState) {
            if (terminal && lastState != -1)
                std::printf("\n");
            std::printf("state: %d (%s)\n", state, StateName(state));
            lastState = state;
        }
        ShowProgress(progress, state, terminal, lastPercent);
        // Every line goes out as it is printed: a reader behind a pipe sees a state when it comes.
        FlushStandardOutput();
        if (ScanIsOver(state))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 100 : 50));
    }
    if (terminal)
        std::printf("\n");
    // A stop that came while the last poll found the scan over still means the user wants no image.
    if (stopped || PendingStop() != StopReason::None) {
        std::printf("scan cancelled\n");
        FlushStandardOutput();
        return ScanOutcome::Cancelled;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const int state = scanner.GetState();
    if (state == ScannerFailed) {
        std::printf("scan failed after %.2f s (state 6)\n", seconds);
        FlushStandardOutput();
        return ScanOutcome::Failed;
    }
    std::printf("scan finished after %.2f s, progress %.1f%%\n", seconds, scanner.GetProgress());
    FlushStandardOutput();
    return ScanOutcome::Finished;
}
