// Small helpers shared by the settings tests.
#include "settings_test_util.h"

#include <stdexcept>

#include <unistd.h>

bool HasSourceSuffix(const std::string& message, const std::string& text, const std::string& source)
{
    const std::string head = text + "\nfile: " + source + ", line: ";
    if (message.compare(0, head.size(), head) != 0 || message.size() == head.size()) {
        return false;
    }
    const std::string number = message.substr(head.size());
    return number[0] != '0' && number.find_first_not_of("0123456789") == std::string::npos;
}

FakeSerialPorts::FakeSerialPorts(const std::vector<std::string>& names)
    : m_env("SCANNER_SERIAL_DIR", m_dir.path().c_str())
{
    for (const std::string& name : names) {
        if (::symlink("/dev/null", (m_dir / name).c_str()) != 0) {
            throw std::runtime_error("cannot make the port entry " + name);
        }
    }
}
