// Runs one scan: start, then poll state and progress until it ends; Ctrl-C cancels.
#pragma once

#include "IScanner01.h"

// Ctrl-C during a scan calls StopScan once; a second Ctrl-C ends the process.
void InstallInterruptHandler();
// Returns true when the scan ended in ScannerReady, false when it failed.
bool RunScan(IScanner01& scanner, bool terminal);
const char* StateName(int state);
