// Runs one scan: start, then poll state and progress until it ends; a stop (see stop_requests.h)
// cancels it.
#pragma once

#include "IScanner01.h"

enum class ScanOutcome {
    Finished,   // ended in ScannerReady
    Failed,     // ended in ScannerFailed
    Cancelled,  // stopped (see PendingStop) before the scan was over: "scan cancelled", whatever state
                // it ended in
};
// Starts no scan when a stop is already pending.
ScanOutcome RunScan(IScanner01& scanner, bool terminal);
const char* StateName(int state);
