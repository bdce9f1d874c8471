// Reads and resets the memory figures /proc keeps for this process.
#include "process_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Takes memory figures of the calling process from the Linux kernel, by matching field names at
// the start of lines in /proc and by asking mincore which pages are resident. No state is kept
// between calls, so each result is a fresh reading. To measure a peak, reset it first, run the
// work, then read "VmHWM:". A missing field or a failed mincore shows as -1, an empty string or
// 0.0.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

bool ResetPeakResidentSize()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // "5" resets the peak resident size
    return static_cast<bool>(clear);
}

std::string SmapsField(const void* address, const std::string& field)
{
    const std::uintptr_t target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        // Only a header such as "7f10a000-7f10c000 r-xp" parses as hex, dash, hex.
        // "AnonHugePages:" reads as the number a followed by 'n' and is left to the field check
        // below.
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= target && target < end;
            continue;
        }
        if (inside && line.rfind(field, 0) == 0) {
            std::istringstream value(line.substr(field.size()));
            std::string text;
            value >> text;
            return text;
        }
    }
    return std::string();
}

bool TransparentHugePagesOffered()
{
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(enabled, modes);
    // The active mode is the bracketed one, so "always [madvise] never" counts as offered.
    return !modes.empty() && modes.find("[never]") == std::string::npos;
}

double ResidentShare(const void* address, std::size_t bytes)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore needs a page-aligned start. With 4096-byte pages, 32 bytes at 0x1ff0 give begin
    // 0x1000 and end 0x2010, which rounds up to two pages.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + bytes;
    std::vector<unsigned char> pages((end - begin + page - 1) / page);
    if (pages.empty() || mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0)
        return 0.0;
    // Only the lowest bit of each mincore byte says that the page is resident.
    std::size_t resident = 0;
    for (unsigned char flags : pages)
        resident += flags & 1;
    return static_cast<double>(resident) / static_cast<double>(pages.size());
}
