// The host's reasons to stop a run early: stop signals, a lost standard output, and the exit status.
#include "stop_requests.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The status when only standard output was lost: the one Ctrl-C gives, as the reader's end usually
// comes from a Ctrl-C in the same pipeline.
const int kOutputLostStatus = 128 + SIGINT;

// Written by the handler: the first stop signal, then how many came.
std::atomic<int> g_firstSignal{0};
std::atomic<int> g_signals{0};
// Set by the host thread, read by the handler: what a stop must wait for, and whether a scan's
// polling reports the stop itself.
std::atomic<const char*> g_runningCommand{nullptr};
std::atomic<bool> g_scanPolling{false};
// The file a forced exit removes: one of the two buffers, or null. The host thread writes the buffer
// it did not write last time, then publishes it, so the handler never reads a name being written,
// also when it took the last name just before a null was published.
char g_forcedExitFiles[2][4096];
int g_forcedExitFileNext = 0;
std::atomic<const char*> g_forcedExitFile{nullptr};
// Host thread only: the first failed flush's reason, and whether the loss was reported.
int g_outputError = 0;
bool g_outputLossReported = false;

void WriteToStandardError(const char* text)
{
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
    }
}

// Async-signal-safe: atomics, unlink, write and _exit only.
void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    g_firstSignal.compare_exchange_strong(none, signal);
    if (g_signals.fetch_add(1) >= 1) {
        if (const char* file = g_forcedExitFile.load())
            unlink(file);
        if (signal == SIGINT) {
            WriteToStandardError("\nscanhost: interrupted twice, exiting\n");
        } else {
            WriteToStandardError("\nscanhost: interrupted again by ");
            WriteToStandardError(SignalName(signal));
            WriteToStandardError(", exiting\n");
        }
        _exit(128 + signal);
    }
    // A scan's polling prints "cancelling..." itself; any other command cannot be cut short, so the
    // user learns at once that the stop was taken. Ctrl-C needs no name: the user just pressed it.
    if (!g_scanPolling) {
        WriteToStandardError("\nscanhost: interrupted");
        if (signal != SIGINT) {
            WriteToStandardError(" by ");
            WriteToStandardError(SignalName(signal));
        }
        const char* command = g_runningCommand;
        if (command) {
            WriteToStandardError("; nothing further runs once '");
            WriteToStandardError(command);
            WriteToStandardError("' returns\n");
        } else {
            WriteToStandardError("; nothing further runs\n");
        }
    }
    errno = savedErrno;
}

// Why standard output cannot be written: the reason of the host thread's failed flush, or, when
// another thread's write failed (the stage controller's command log), a pipe or socket whose reader
// is gone; empty when unknown.
std::string OutputLossReason()
{
    if (g_outputError != 0)
        return std::strerror(g_outputError);
    struct stat output;
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    if (fstat(STDOUT_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)) &&
        poll(&p, 1, 0) == 1 && (p.revents & POLLERR))
        return std::strerror(EPIPE);
    return "";
}

}  // namespace

void InstallStopSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    // The stage controller writes its command log to standard output from the scan thread as well:
    // a write there must fail with EPIPE, not end the process with the stage moving and the image's
    // temporary file left behind.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void SetForcedExitFile(const char* path)
{
    if (!path) {
        g_forcedExitFile = nullptr;
        return;
    }
    const size_t length = std::strlen(path);
    if (length >= sizeof(g_forcedExitFiles[0]))
        throw std::runtime_error(std::string("the output path is too long: ") + path);
    char* const buffer = g_forcedExitFiles[g_forcedExitFileNext];
    g_forcedExitFileNext ^= 1;
    std::memcpy(buffer, path, length + 1);
    g_forcedExitFile = buffer;
}

void SetRunningCommand(const char* command)
{
    g_runningCommand = command;
}

ScanPolling::ScanPolling()
{
    g_scanPolling = true;
}

ScanPolling::~ScanPolling()
{
    g_scanPolling = false;
}

bool FlushStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) == 0)
        return true;
    if (g_outputError == 0)
        g_outputError = errno;
    return false;
}

StopReason PendingStop()
{
    FlushStandardOutput();
    // Any thread's failed write leaves the stream's error mark (the scan thread's command log too).
    const bool outputLost = std::ferror(stdout) != 0;
    if (outputLost && !g_outputLossReported) {
        g_outputLossReported = true;
        const std::string reason = OutputLossReason();
        std::fprintf(stderr, "scanhost: cannot write to standard output%s; stopping\n",
                     reason.empty() ? "" : (" (" + reason + ")").c_str());
    }
    if (g_signals > 0)
        return StopReason::Signalled;
    return outputLost ? StopReason::OutputLost : StopReason::None;
}

int StoppedStatus()
{
    const int signal = g_firstSignal;
    return signal != 0 ? 128 + signal : kOutputLostStatus;
}
