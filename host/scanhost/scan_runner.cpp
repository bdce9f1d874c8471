// Runs one scan: start, then poll state and progress until it ends; Ctrl-C cancels. Also the host's
// reasons to stop early: Ctrl-C, and a standard output that can no longer be written.
#include "scan_runner.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_interrupts{0};
// Set by the host thread, read by the handler: what a Ctrl-C must wait for, and whether a scan's
// polling reports the cancel itself.
std::atomic<const char*> g_runningCommand{nullptr};
std::atomic<bool> g_scanPolling{false};
// Written before the handler is installed, only read inside it.
char g_removeOnForcedExit[4096];
// Host thread only: the broken standard output is reported once.
bool g_outputLossReported = false;

void WriteToStandardError(const char* text)
{
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

void OnInterrupt(int)
{
    const int savedErrno = errno;
    if (g_interrupts.fetch_add(1) >= 1) {
        if (g_removeOnForcedExit[0] != '\0')
            unlink(g_removeOnForcedExit);
        WriteToStandardError("\nscanhost: interrupted twice, exiting\n");
        _exit(kInterruptedStatus);
    }
    // A scan's polling prints "cancelling..." itself; any other command cannot be cut short, so the
    // user learns at once that the Ctrl-C was taken.
    if (!g_scanPolling) {
        const char* command = g_runningCommand;
        if (command) {
            WriteToStandardError("\nscanhost: interrupted; nothing further runs once '");
            WriteToStandardError(command);
            WriteToStandardError("' returns\n");
        } else {
            WriteToStandardError("\nscanhost: interrupted; nothing further runs\n");
        }
    }
    errno = savedErrno;
}

// Marks the time in which RunScan polls (and so reports a Ctrl-C itself).
class ScanPolling {
public:
    ScanPolling() { g_scanPolling = true; }
    ~ScanPolling() { g_scanPolling = false; }
    ScanPolling(const ScanPolling&) = delete;
    ScanPolling& operator=(const ScanPolling&) = delete;
};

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

void SetRunningCommand(const char* command)
{
    g_runningCommand = command;
}

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // The stage controller writes its command log to standard output from the scan thread as well:
    // a write there must fail with EPIPE, not end the process with the stage moving and the ".part"
    // file left behind.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

StopReason PendingStop()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    // Any thread's failed write leaves the stream's error mark (the scan thread's command log too).
    const bool outputLost = !flushed || std::ferror(stdout);
    if (outputLost && !g_outputLossReported) {
        g_outputLossReported = true;
        std::string text = "scanhost: cannot write to standard output";
        if (!flushed && flushError != 0)
            text += std::string(" (") + std::strerror(flushError) + ")";
        std::fprintf(stderr, "%s; stopping\n", text.c_str());
    }
    if (g_interrupts > 0)
        return StopReason::Interrupted;
    return outputLost ? StopReason::OutputLost : StopReason::None;
}

ScanOutcome RunScan(IScanner01& scanner, bool terminal)
{
    ScanPolling polling;
    // A Ctrl-C that came before (while the plug-in loaded or opened) stands: no scan starts.
    if (PendingStop() != StopReason::None) {
        std::printf("scan cancelled\n");
        std::fflush(stdout);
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
            std::fflush(stdout);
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
        std::fflush(stdout);
        if (ScanIsOver(state))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 100 : 50));
    }
    if (terminal)
        std::printf("\n");
    // A Ctrl-C that came while the last poll found the scan over still means the user wants no image.
    if (stopped || PendingStop() != StopReason::None) {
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
