// Small helpers shared by the settings tests.
#include "settings_test_util.h"

#include <stdexcept>

#include <unistd.h>

// Makes one link to /dev/null per name in the private folder, and throws at the first that fails,
// a repeated name included.
FakeSerialPorts::FakeSerialPorts(const std::vector<std::string>& names)
    : m_env("SCANNER_SERIAL_DIR", m_dir.path().c_str())
{
    for (const std::string& name : names) {
        if (::symlink("/dev/null", (m_dir / name).c_str()) != 0) {
            throw std::runtime_error("cannot make the port entry " + name);
        }
    }
}
