// Runs one scan: start, then poll state and progress until it ends; Ctrl-C cancels.
#pragma once

#include <string>

#include "IScanner01.h"

// Ctrl-C during a scan calls StopScan once; a second Ctrl-C ends the process with
// kInterruptedStatus.
void InstallInterruptHandler();
// The file that a second Ctrl-C removes before the process ends (the output's prepared ".part" file),
// since no destructor runs then. Call before InstallInterruptHandler; empty: none.
void RemoveOnForcedExit(const std::string& path);

// scanhost's exit status after a scan that Ctrl-C cancelled, whatever phase it was in (the shell's
// status for a command ended by Ctrl-C).
const int kInterruptedStatus = 130;

enum class ScanOutcome {
    Finished,   // ended in ScannerReady
    Failed,     // ended in ScannerFailed
    Cancelled,  // Ctrl-C came before the scan was over: "scan cancelled", whatever state it ended in
};
ScanOutcome RunScan(IScanner01& scanner, bool terminal);
const char* StateName(int state);
