// Faulty lines and settings: each case shows one way the controller must not go wrong.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <unistd.h>

#include <boost/system/system_error.hpp>

#include "IScanner01.h"
#include "debug_output.h"
#include "motor_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const IScannerBase::Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "(no exception)";
}

std::string LinkTarget(const std::string& link)
{
    char target[256] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

class Faults : public ::testing::Test {
protected:
    SerialPortFolder folder;
    CXMLConfiguration store;

    void Prepare(TestMotorController& controller, int number = 3)
    {
        controller.Load(store);
        controller.UsePort(number);
    }
};

// After a stop the echo and prompt of the ESC line wait in the input (or are still on their way at
// 9600 baud); the next query must not take them for its own reply, or every later reply runs behind.
TEST_F(Faults, StaleInputDoesNotBecomeTheNextReply)
{
    MotorSimulator motor(folder, 3, {"--pace"});
    TestMotorController controller(store);
    Prepare(controller);
    controller.startpos = 400;
    controller.MoveToStartPos();
    controller.Stop();            // stopped close to 0
    controller.stoppos = 450;
    controller.MoveToStopPos();   // about 5.6 s of motion
    EXPECT_TRUE(controller.IsMoving());
    EXPECT_EQ(controller.Execute("A 7", false), "A 7\r\n>");
    EXPECT_EQ(controller.Execute("PR MV", false), "PR MV\r\n1\r\n>");
    controller.Stop();
}

// An answer that comes after the deadline is not the next query's reply: neither when it waits in
// the input, nor when it is still on its way while the next query is written.
TEST_F(Faults, LateAnswerIsNotTakenByTheNextQuery)
{
    const struct {
        const char* late;
        int pauseMs;
    } rows[] = {{"1.6", 0}, {"1.6", 400}};
    for (const auto& row : rows) {
        SerialPortFolder ownFolder;
        MotorSimulator motor(ownFolder, 3, {"--late", row.late, "--late-only", "2"});
        TestMotorController controller(store);
        Prepare(controller);
        EXPECT_EQ(ErrorOf([&] { controller.Configure(); }), "motor controller: read error");
        std::this_thread::sleep_for(std::chrono::milliseconds(row.pauseMs));
        EXPECT_EQ(controller.Execute("PR MV", false), "PR MV\r\n0\r\n>") << "pause " << row.pauseMs;
        EXPECT_EQ(controller.Execute("A 9", false), "A 9\r\n>");
    }
}

// Bytes after the prompt are part of that reply and do not start the next one.
TEST_F(Faults, BytesAfterThePromptStayWithTheirReply)
{
    MotorSimulator motor(folder, 3, {"--after-prompt", "junk>"});
    TestMotorController controller(store);
    Prepare(controller);
    controller.Configure();
    EXPECT_EQ(controller.Execute("PR MV", false).rfind("PR MV\r\n0\r\n>", 0), 0u);
    controller.Execute("em 0", true);
    EXPECT_EQ(controller.Execute("A 5", false).rfind("A 5\r\n>", 0), 0u);
    EXPECT_FALSE(controller.IsMoving());
}

// A NUL in the reply ends the reply text.
TEST_F(Faults, NulEndsTheReply)
{
    MotorSimulator motor(folder, 3, {"--nul"});
    TestMotorController controller(store);
    Prepare(controller);
    controller.Configure();
    EXPECT_EQ(controller.Execute("PR MV", false), "PR MV\r\n0\r\n");
    EXPECT_EQ(controller.Execute("A 1", false), "A 1\r\n");
}

// A flood without prompt fills the bounded buffer and fails at once instead of growing for 1.5 s.
TEST_F(Faults, FloodWithoutPromptFailsWhenTheBufferIsFull)
{
    MotorSimulator motor(folder, 3, {"--flood"});
    TestMotorController controller(store);
    Prepare(controller);
    const auto start = Clock::now();
    EXPECT_EQ(ErrorOf([&] { controller.Configure(); }), "motor controller: read error");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    EXPECT_TRUE(controller.m_serialPort.is_open());  // a full buffer is not a dead line
}

// A line setting that fails leaves no half-configured port behind and reaches the caller as the
// plug-ins' own exception; the next Configure opens the port again.
TEST_F(Faults, FailedLineSettingClosesThePort)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    Prepare(controller);
    int applied = 0;
    controller.m_applyLineSettings = [&applied](boost::asio::serial_port& port) {
        using boost::asio::serial_port_base;
        port.set_option(serial_port_base::baud_rate(9600));
        port.set_option(serial_port_base::parity(serial_port_base::parity::none));
        ++applied;
        throw boost::system::system_error(boost::system::error_code(EINVAL, boost::system::system_category()),
                                          "set_option");
    };
    EXPECT_EQ(ErrorOf([&] { controller.Configure(); }),
              boost::system::system_error(boost::system::error_code(EINVAL, boost::system::system_category()),
                                          "set_option").what());
    EXPECT_FALSE(controller.m_serialPort.is_open());
    EXPECT_EQ(ErrorOf([&] { controller.Configure(); }).rfind("set_option: ", 0), 0u);
    EXPECT_EQ(applied, 2);  // same number, tried again
    controller.m_applyLineSettings = &ApplyMForceLineSettings;
    controller.Configure();
    EXPECT_EQ(motor.WaitForLines(10).size(), 10u);
}

// The far end goes away mid-exchange (EOF/EIO): the port is closed, and the next Configure with the
// same number opens the device that came back under the name.
TEST_F(Faults, DeadLineIsReopenedByTheNextConfigure)
{
    MotorSimulator motor(folder, 3, {"--close-after", "3"});
    TestMotorController controller(store);
    Prepare(controller);
    const std::string firstDevice = LinkTarget(motor.linkPath());
    ASSERT_FALSE(firstDevice.empty());
    EXPECT_NE(ErrorOf([&] { controller.Configure(); }), "(no exception)");
    EXPECT_FALSE(controller.m_serialPort.is_open());
    // The simulator names the new device before it hangs up the old one, so by the time the failure
    // has reached us the name leads elsewhere; only a reopen can reach what is behind it now.
    const std::string secondDevice = LinkTarget(motor.linkPath());
    ASSERT_FALSE(secondDevice.empty());
    ASSERT_NE(secondDevice, firstDevice);
    controller.Configure();
    ASSERT_TRUE(controller.m_serialPort.is_open());
    EXPECT_EQ(LinkTarget("/proc/self/fd/" + std::to_string(controller.m_serialPort.native_handle())), secondDevice);
    EXPECT_TRUE(controller.IsMoving() == false);
    const auto lines = motor.WaitForLines(14);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[2], "D 51200");  // the line on which the simulator hung up
    EXPECT_EQ(lines[3], "em 0");     // the next Configure on the new device
}

// The deadline's handler may already be queued when the read completes; that read succeeded.
TEST_F(Faults, DeadlineQueuedBehindACompletedReadIsNoTimeout)
{
    TestMotorController controller(store);
    controller.m_readPending = false;  // the read has completed with its prompt
    controller.m_readFailed = false;
    controller.OnReadTimeout(boost::system::error_code());  // the expiry that was already queued
    EXPECT_FALSE(controller.m_readFailed);

    controller.m_readPending = true;  // still waiting: that is a time-out
    controller.OnReadTimeout(boost::system::error_code());
    EXPECT_TRUE(controller.m_readFailed);
}

// Settings that give no valid step count are refused before any text reaches the stage.
TEST_F(Faults, InvalidSettingsSendNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::function<void(CMotorController&)> spoil;
        std::function<void(CMotorController&)> action;
    } rows[] = {
        {"nan pitch", [&](CMotorController& c) { c.threadpitch = nan; }, [](CMotorController& c) { c.Configure(); }},
        {"zero pitch", [](CMotorController& c) { c.threadpitch = 0; }, [](CMotorController& c) { c.Configure(); }},
        {"zero angle", [](CMotorController& c) { c.degstep = 0; }, [](CMotorController& c) { c.Home(); }},
        {"inf speed", [&](CMotorController& c) { c.vmotion = inf; }, [](CMotorController& c) { c.Configure(); }},
        {"nan current", [&](CMotorController& c) { c.runcurrent = nan; }, [](CMotorController& c) { c.Configure(); }},
        {"microsteps 9", [](CMotorController& c) { c.microsteps = 9; }, [](CMotorController& c) { c.Configure(); }},
        {"microsteps -1", [](CMotorController& c) { c.microsteps = -1; }, [](CMotorController& c) { c.Configure(); }},
        {"nan start", [&](CMotorController& c) { c.startpos = nan; }, [](CMotorController& c) { c.MoveToStartPos(); }},
        {"inf stop", [&](CMotorController& c) { c.stoppos = -inf; }, [](CMotorController& c) { c.MoveToStopPos(); }},
        {"huge place", [](CMotorController& c) { c.placepos = 1e300; }, [](CMotorController& c) { c.MoveToPlacePos(); }},
    };
    MotorSimulator motor(folder, 3);
    for (const auto& row : rows) {
        TestMotorController controller(store);
        Prepare(controller);
        row.spoil(controller);
        const std::string error = ErrorOf([&] { row.action(controller); });
        EXPECT_EQ(error.rfind("motor settings: ", 0), 0u) << row.name << ": " << error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(motor.Lines().empty());
}

}  // namespace
