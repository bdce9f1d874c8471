// The host's reasons to stop a run early: a stop signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT), and a
// standard output that can no longer be written; and the run's exit status after one of them.
#pragma once

// A stop signal is counted, never lost: from then on nothing new starts (a running command ends
// first, a running scan is cancelled), and a second one, of any of the four, ends the process at once
// with 128 + its number. A signal that was ignored when scanhost started (`nohup`, a background job
// of a script) stays ignored. SIGPIPE is ignored, so that a reader that went away
// (`scanhost ... | head -1`) shows as a failed write, which stops the run as Ctrl-C does, instead of
// killing the process half-way.
void InstallStopSignalHandlers();
// The file that a second stop signal removes before the process ends (the image's temporary file),
// since no destructor runs then; null: none. Host thread only; may be called at any time.
void SetForcedExitFile(const char* path);
// The command the host thread is in (a static text; null between commands), named by the message
// that a stop signal prints while it runs.
void SetRunningCommand(const char* command);
// Marks the time in which a scan's polling reports a stop itself ("cancelling...").
class ScanPolling {
public:
    ScanPolling();
    ~ScanPolling();
    ScanPolling(const ScanPolling&) = delete;
    ScanPolling& operator=(const ScanPolling&) = delete;
};

enum class StopReason {
    None,
    Signalled,   // a stop signal came
    OutputLost,  // a write to standard output failed
};
// Flushes standard output (every state line goes out at once, also into a pipe) and tells whether
// the run must stop. The first time it finds standard output broken, by any thread's write, it says
// so on standard error ("scanhost: cannot write to standard output (Broken pipe); stopping"), also
// when a signal stops the run already: the lines after it were lost. Host thread only.
StopReason PendingStop();
// Flushes standard output and keeps the reason of its first failure for PendingStop's report; false
// when the flush failed. Host thread only.
bool FlushStandardOutput();

// scanhost's exit status after a run that a stop ended, whatever phase it was in: 128 + the number of
// the first stop signal (130 for Ctrl-C, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT, as a shell reports a
// command ended by it), or 130 when only standard output was lost.
int StoppedStatus();
