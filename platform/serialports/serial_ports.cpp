// The machine's serial ports under COM<n> names, and the device that each name opens.
#include "serial_ports.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace serialports {
namespace {

// The folder named by SCANNER_SERIAL_DIR, or empty when it is unset or empty.
std::string SerialDir()
{
    const char* dir = std::getenv("SCANNER_SERIAL_DIR");
    return dir ? std::string(dir) : std::string();
}

// The number in "<prefix><digits>": canonical decimal only (no sign, no leading zero), else -1.
long NumberAfter(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
        name.size() > prefix.size() + 6) {
        return -1;
    }
    const std::string digits = name.substr(prefix.size());
    if (digits[0] == '0' && digits.size() > 1) {
        return -1;
    }
    long number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return -1;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

// Numbers n of the entries <prefix>n of a folder, ascending.
std::vector<long> NumberedEntries(const std::string& folder, const std::string& prefix)
{
    std::vector<long> numbers;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return numbers;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const long number = NumberAfter(entry->d_name, prefix);
        if (number >= 0) {
            numbers.push_back(number);
        }
    }
    ::closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// A /dev/ttyS<k> node exists for every UART slot the driver reserved; the kernel tells which slots
// have a UART behind them (type 0 is "unknown": nothing there). Without that report, the node counts.
bool UartPresent(long k)
{
    const std::string name = "ttyS" + std::to_string(k);
    if (!Exists("/dev/" + name)) {
        return false;
    }
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = -1;
    if (!(type >> value)) {
        return true;
    }
    return value != 0;
}

}  // namespace

std::vector<std::string> ListPortNames()
{
    std::vector<std::string> names;
    const std::string dir = SerialDir();
    if (!dir.empty()) {
        for (long n : NumberedEntries(dir, "COM")) {
            if (n >= 1 && Exists(dir + "/COM" + std::to_string(n))) {
                names.push_back("COM" + std::to_string(n));
            }
        }
        return names;
    }
    for (long k : NumberedEntries("/dev", "ttyS")) {
        if (UartPresent(k)) {
            names.push_back("COM" + std::to_string(k + 1));
        }
    }
    return names;
}

std::string DevicePath(int number)
{
    const std::string dir = SerialDir();
    if (!dir.empty()) {
        return dir + "/COM" + std::to_string(number);
    }
    // Below 1 the name carries a sign, which no ttyS node has: the open reports the missing device.
    return "/dev/ttyS" + std::to_string(static_cast<long>(number) - 1);
}

}  // namespace serialports
