// The serial-port list: COM<n> names from SCANNER_SERIAL_DIR or the ttyS devices, and their devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "ScannerSettings.h"
#include "serial_ports.h"
#include "settings_test_util.h"

// Checks how the port list and the device path depend on SCANNER_SERIAL_DIR. One test fills a
// private folder and expects both list functions to give the same names, while another builds
// paths from a number without looking at any file. The last unsets the variable and feeds each
// listed number back through the path function, so list and path must agree.
TEST(SerialPorts, FolderEntriesInNumberOrder)
{
    TempDir dir;
    ScopedEnv env("SCANNER_SERIAL_DIR", dir.path().c_str());
    EXPECT_TRUE(serialports::ListPortNames().empty());
    for (const char* name : {"COM10", "COM2", "COM1"}) {
        ASSERT_EQ(::symlink("/dev/null", (dir / name).c_str()), 0);
    }
    WriteFile(dir / "COM7", "");                                          // any existing file counts
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "COM5").c_str()), 0);  // dangling: not present
    for (const char* name : {"COM02", "COM0", "COM", "COMx", "COM3x", "com4", "tty8", "COM-1"}) {
        WriteFile(dir / name, "");  // not a port name
    }
    // Ordered by number, since as text COM10 would come before COM2. COM5 is missing because its
    // target does not exist.
    const std::vector<std::string> expected = {"COM1", "COM2", "COM7", "COM10"};
    EXPECT_EQ(serialports::ListPortNames(), expected);
    EXPECT_EQ(ListSerialPorts(), expected);
}

TEST(SerialPorts, DevicePathFollowsTheNumberOnly)
{
    {
        ScopedEnv env("SCANNER_SERIAL_DIR", "/run/ports");
        EXPECT_EQ(serialports::DevicePath(3), "/run/ports/COM3");
        EXPECT_EQ(serialports::DevicePath(12), "/run/ports/COM12");
        EXPECT_EQ(serialports::DevicePath(-1), "/run/ports/COM-1");
    }
    // Null and empty choose the ttyS devices alike. Their numbers start one lower, so COM1 is
    // ttyS0, and -1 gives -2 with no range check.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env("SCANNER_SERIAL_DIR", unset);
        EXPECT_EQ(serialports::DevicePath(1), "/dev/ttyS0");
        EXPECT_EQ(serialports::DevicePath(3), "/dev/ttyS2");
        EXPECT_EQ(serialports::DevicePath(-1), "/dev/ttyS-2");
    }
}

TEST(SerialPorts, DefaultListNamesPresentTtySDevices)
{
    ScopedEnv env("SCANNER_SERIAL_DIR", nullptr);
    const std::vector<std::string> ports = serialports::ListPortNames();
    // Starting at 0 makes the strict comparison demand numbers from 1 up without repeats. An empty
    // list passes, as a machine may have no such device.
    int previous = 0;
    for (const std::string& port : ports) {
        ASSERT_EQ(port.compare(0, 3, "COM"), 0) << port;
        const int number = std::stoi(port.substr(3));
        EXPECT_GT(number, previous) << port;
        previous = number;
        EXPECT_EQ(::access(serialports::DevicePath(number).c_str(), F_OK), 0) << port;
    }
}
