// The process's own memory figures from /proc, for checks and benchmarks that memory stays flat.
#pragma once

#include <cstddef>
#include <string>

// A field of /proc/self/status in KiB (e.g. "VmRSS:", "VmHWM:"); -1 when it is not there.
long StatusKiB(const char* field);

// The first word of a field (e.g. "THPeligible:", "AnonHugePages:") of the mapping in /proc/self/smaps
// that holds address; empty when the mapping or the field is not there.
std::string SmapsField(const void* address, const std::string& field);
// The share (0 to 1) of the pages of [address, address + bytes) that are in memory now.
double ResidentShare(const void* address, std::size_t bytes);
// Whether the kernel offers transparent huge pages at all (its mode is not "never").
bool TransparentHugePagesOffered();

// Resets the peak resident size (VmHWM) to the current one; false where the kernel does not allow it.
bool ResetPeakResidentSize();
