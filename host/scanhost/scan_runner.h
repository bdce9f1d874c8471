// Runs one scan: start, then poll state and progress until it ends; Ctrl-C cancels. Also the host's
// reasons to stop early: Ctrl-C, and a standard output that can no longer be written.
#pragma once

#include <string>

#include "IScanner01.h"

// Ctrl-C is counted, never lost: from then on nothing new starts (a running command ends first, a
// running scan is cancelled), and a second Ctrl-C ends the process at once with kInterruptedStatus.
// SIGPIPE is ignored, so that a reader that went away (`scanhost ... | head -1`) shows as a failed
// write, which stops the run as Ctrl-C does, instead of killing the process half-way.
void InstallInterruptHandler();
// The file that a second Ctrl-C removes before the process ends (the output's prepared ".part" file),
// since no destructor runs then. Call before InstallInterruptHandler; empty: none.
void RemoveOnForcedExit(const std::string& path);
// The command the host thread is in (a static text; null between commands), named by the message
// that Ctrl-C prints while it runs.
void SetRunningCommand(const char* command);

// scanhost's exit status after a run that Ctrl-C or a closed standard output ended, whatever phase it
// was in (the shell's status for a command ended by Ctrl-C).
const int kInterruptedStatus = 130;

enum class StopReason {
    None,
    Interrupted,  // Ctrl-C
    OutputLost,   // a write to standard output failed
};
// Flushes standard output (every state line goes out at once, also into a pipe) and tells whether
// the run must stop. The first time it finds standard output broken it says so on standard error.
StopReason PendingStop();

enum class ScanOutcome {
    Finished,   // ended in ScannerReady
    Failed,     // ended in ScannerFailed
    Cancelled,  // stopped (see StopReason) before the scan was over: "scan cancelled", whatever state
                // it ended in
};
// Starts no scan when a stop is already pending.
ScanOutcome RunScan(IScanner01& scanner, bool terminal);
const char* StateName(int state);
