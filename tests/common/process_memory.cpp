// Reads and resets the memory figures /proc keeps for this process.
#include "process_memory.h"

#include <cstring>
#include <fstream>
#include <string>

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
