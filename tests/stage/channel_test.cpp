// The serial channel against the controller simulator on a real pty: opening, reopening, the exchange,
// its deadline and the faulty lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <boost/system/system_error.hpp>

#include "IScanner01.h"
#include "debug_output.h"
#include "motor_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const IScannerBase::Exception& e) {
        return e.what();
    }
    return "(no IScannerBase::Exception)";
}

class Channel : public ::testing::Test {
protected:
    SerialPortFolder folder;
    CXMLConfiguration store;
};

TEST_F(Channel, DeviceNameIsTheWindowsForm)
{
    TestMotorController controller(store);
    MotorSimulator motor(folder, 12);
    controller.UsePort(12);
    controller.Configure();
    EXPECT_EQ(CMotorController::GetDeviceName(), "\\\\.\\COM12");
}

TEST_F(Channel, ReopensOnlyWhenTheNumberChanges)
{
    MotorSimulator com3(folder, 3);
    MotorSimulator com4(folder, 4);
    TestMotorController controller(store);
    debugoutput::Capture debug;
    controller.UsePort(3);
    controller.Configure();
    controller.Configure();
    EXPECT_EQ(debug.Count("CleanUp() exit"), 0);
    EXPECT_EQ(com3.WaitForLines(20).size(), 20u);

    controller.UsePort(4);
    controller.Configure();
    EXPECT_EQ(debug.Count("CleanUp() exit"), 1);
    EXPECT_EQ(com4.WaitForLines(10).size(), 10u);
    EXPECT_EQ(com3.Lines().size(), 20u);
}

TEST_F(Channel, MissingPortGivesTheSystemTextAndIsRetried)
{
    TestMotorController controller(store);
    controller.UsePort(5);
    // The system's words, then what was tried: the port and the device it stands for.
    EXPECT_EQ(ErrorOf([&] { controller.Configure(); }),
              std::string("error opening serial port: ") + std::strerror(ENOENT) + " (port COM5, device " +
                  folder.path() + "/COM5)");
    EXPECT_FALSE(controller.m_serialPort.is_open());

    MotorSimulator motor(folder, 5);
    controller.UsePort(5);
    controller.Configure();  // same number: tried again because the last open failed
    EXPECT_EQ(motor.WaitForLines(10).size(), 10u);
}

TEST_F(Channel, PortStringWithoutNumber)
{
    TestMotorController controller(store);
    {
        RecursiveMutexLock lock(controller.RecordMutex());
        controller.motorpresent = true;
        controller.comPortIndex = -1;
        controller.ComPortString = "";
    }
    const std::string text = ErrorOf([&] { controller.Configure(); });
    EXPECT_EQ(text.rfind("error opening serial port: ", 0), 0u);
    EXPECT_NE(text.find(" (port \"\", which holds no COM number, device "), std::string::npos) << text;
    EXPECT_EQ(CMotorController::GetDeviceName(), "\\\\.\\COM-1");
}

// The port is not shared with other programs: an exclusive lock on it makes it busy.
TEST_F(Channel, BusyPortIsRefused)
{
    MotorSimulator motor(folder, 6);
    const int other = ::open(motor.linkPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    TestMotorController controller(store);
    controller.UsePort(6);
    EXPECT_EQ(ErrorOf([&] { controller.Configure(); }),
              std::string("error opening serial port: ") + std::strerror(EWOULDBLOCK) + " (port COM6, device " +
                  folder.path() + "/COM6)");
    ::close(other);
    controller.Configure();
    EXPECT_EQ(motor.WaitForLines(10).size(), 10u);
}

// A program that ignores the lock is kept out too: while the controller holds the port, the terminal
// is in exclusive mode (an unprivileged opener gets EBUSY; a privileged one gets in and sees the mode),
// and closing the port gives the mode up again.
TEST_F(Channel, PortIsExclusiveWhileOpen)
{
    MotorSimulator motor(folder, 6);
    // 1: exclusive, 0: not, -1: the probe itself failed.
    const auto exclusive = [&]() -> int {
        const int fd = ::open(motor.linkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno == EBUSY ? 1 : -1;
        int mode = 0;
        const int result = ::ioctl(fd, TIOCGEXCL, &mode);
        ::close(fd);
        return result == 0 ? (mode != 0 ? 1 : 0) : -1;
    };
    EXPECT_EQ(exclusive(), 0);
    {
        TestMotorController controller(store);
        controller.UsePort(6);
        controller.Configure();
        EXPECT_EQ(exclusive(), 1);
        controller.CleanUp();
        EXPECT_EQ(exclusive(), 0);
        controller.Configure();
        EXPECT_EQ(exclusive(), 1);
    }
    EXPECT_EQ(exclusive(), 0) << "the destructor's close";
    EXPECT_EQ(motor.WaitForLines(20).size(), 20u);
}

TEST_F(Channel, ExchangeBeforeAnyOpenFailsOnTheWrite)
{
    TestMotorController controller(store);
    const auto start = Clock::now();
    const std::string error = ErrorOf([&] { controller.Execute("PR MV", false); });
    EXPECT_EQ(error.rfind("write: ", 0), 0u) << error;
    EXPECT_LT(SecondsSince(start), 1.0);  // no read was started
    EXPECT_EQ(ErrorOf([&] { controller.MoveToStartPos(); }).rfind("write: ", 0), 0u);
}

TEST_F(Channel, BothPromptsEndARead)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.UsePort(3);
    controller.Configure();
    EXPECT_EQ(controller.Execute("A 100", false), "A 100\r\n>");
    EXPECT_EQ(controller.Execute("what", false), "what\r\n?");
    EXPECT_EQ(controller.Execute("PR MV", false), "PR MV\r\n0\r\n>");
    EXPECT_EQ(controller.Execute("em 0", true), "");
}

// No prompt ever comes (no answer at all, or an answer without prompt): the deadline ends the read.
TEST_F(Channel, NoPromptFailsAfterTheDeadline)
{
    for (const char* mode : {"--silent", "--no-prompt"}) {
        SerialPortFolder ownFolder;
        MotorSimulator motor(ownFolder, 3, {mode});
        TestMotorController controller(store);
        controller.Load(store);
        controller.UsePort(3);
        const auto start = Clock::now();
        EXPECT_EQ(ErrorOf([&] { controller.Configure(); }), "motor controller: read error") << mode;
        const double seconds = SecondsSince(start);
        EXPECT_GT(seconds, 1.3) << mode;
        EXPECT_LT(seconds, 1.7 + 0.5) << mode;  // slack for a loaded machine on top of the 0.2 s
        // The first query failed, nothing after it was sent; the port stays open for the next try.
        EXPECT_EQ(Escaped({"em 0", "A 51200"}), motor.WaitForLines(2)) << mode;
        EXPECT_TRUE(controller.m_serialPort.is_open()) << mode;
    }
}

// The simulator keeps its line while the controller closes the port; the next opener finds it.
TEST_F(Channel, PortCanBeClosedAndOpenedAgain)
{
    MotorSimulator motor(folder, 3);
    for (int round = 0; round < 3; ++round) {
        TestMotorController controller(store);
        controller.Load(store);
        controller.UsePort(3);
        controller.Configure();
        EXPECT_EQ(controller.Execute("PR MV", false), "PR MV\r\n0\r\n>") << round;
    }
    EXPECT_EQ(motor.WaitForLines(33).size(), 33u);
}

// At the line's own pace (9600 baud, about 1 ms a byte) every exchange still ends on its prompt.
TEST_F(Channel, WorksAtNineThousandSixHundredBaud)
{
    MotorSimulator motor(folder, 3, {"--pace"});
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.Configure();
    controller.Stop();
    EXPECT_EQ(controller.Execute("PR MV", false), "PR MV\r\n0\r\n>");
    EXPECT_EQ(motor.WaitForLines(12).size(), 12u);
}

TEST_F(Channel, SilentFromTheNthLineStopsConfigureThere)
{
    MotorSimulator motor(folder, 3, {"--silent-from", "4"});
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    EXPECT_EQ(ErrorOf([&] { controller.Configure(); }), "motor controller: read error");
    EXPECT_EQ(motor.WaitForLines(4), Escaped({"em 0", "A 51200", "D 51200", "VI 76800"}));
}

}  // namespace
