// Runs one scan: start, then poll state and progress until it ends; Ctrl-C cancels.
#include "scan_runner.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> g_interrupts{0};
// Written before the handler is installed, only read inside it.
char g_removeOnForcedExit[4096];

void OnInterrupt(int)
{
    if (g_interrupts.fetch_add(1) >= 1) {
        if (g_removeOnForcedExit[0] != '\0')
            unlink(g_removeOnForcedExit);
        static const char text[] = "\nscanhost: interrupted twice, exiting\n";
        (void)!write(STDERR_FILENO, text, sizeof(text) - 1);
        _exit(kInterruptedStatus);
    }
}

bool ScanIsOver(int state)
{
    return state == ScannerReady || state == ScannerFailed || state == ScannerCreated;
}

void ShowProgress(double progress, int state, bool terminal, int& lastPercent)
{
    const int percent = static_cast<int>(std::floor(progress));
    if (terminal) {
        const int width = 40;
        const int filled = std::max(0, std::min(width, percent * width / 100));
        std::printf("\r[%.*s%*s] %5.1f%% %-18s", filled, "########################################",
                    width - filled, "", progress, StateName(state));
        std::fflush(stdout);
    } else if (percent != lastPercent) {
        std::printf("progress: %d%%\n", percent);
        std::fflush(stdout);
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

void RemoveOnForcedExit(const std::string& path)
{
    if (path.size() >= sizeof(g_removeOnForcedExit))
        throw std::runtime_error("the output path is too long: " + path);
    std::memcpy(g_removeOnForcedExit, path.c_str(), path.size() + 1);
}

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

ScanOutcome RunScan(IScanner01& scanner, bool terminal)
{
    g_interrupts = 0;
    const auto begin = std::chrono::steady_clock::now();
    scanner.StartScan();
    int lastState = -1;
    int lastPercent = -1;
    bool stopped = false;
    for (;;) {
        if (g_interrupts > 0 && !stopped) {
            stopped = true;
            std::printf("%scancelling...\n", terminal ? "\n" : "");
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
        if (ScanIsOver(state))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 100 : 50));
    }
    if (terminal)
        std::printf("\n");
    // A Ctrl-C that came while the last poll found the scan over still means the user wants no image.
    if (stopped || g_interrupts > 0) {
        std::printf("scan cancelled\n");
        std::fflush(stdout);
        return ScanOutcome::Cancelled;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const int state = scanner.GetState();
    if (state == ScannerFailed) {
        std::printf("scan failed after %.2f s (state 6)\n", seconds);
        std::fflush(stdout);
        return ScanOutcome::Failed;
    }
    std::printf("scan finished after %.2f s, progress %.1f%%\n", seconds, scanner.GetProgress());
    std::fflush(stdout);
    return ScanOutcome::Finished;
}
