// The process's own memory figures from /proc, for checks and benchmarks that memory stays flat.
#pragma once

// A field of /proc/self/status in KiB (e.g. "VmRSS:", "VmHWM:"); -1 when it is not there.
long StatusKiB(const char* field);

// Resets the peak resident size (VmHWM) to the current one; false where the kernel does not allow it.
bool ResetPeakResidentSize();
