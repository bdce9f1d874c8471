// Two threads on one controller (a scan polling the stage, a dialog configuring and stopping it, and
// the dialog's record writes): exchanges never mix on the wire or on standard output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "IScanner01.h"
#include "motor_fixture.h"

namespace {

TEST(Threads, ExchangesOfTwoThreadsDoNotInterleave)
{
    SerialPortFolder folder;
    CXMLConfiguration store;
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.Configure();

    testing::internal::CaptureStdout();
    std::atomic<bool> done(false);
    std::atomic<int> polls(0);
    std::atomic<int> failures(0);
    std::thread scan([&] {
        while (!done) {
            try {
                controller.IsMoving();
                ++polls;
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    std::thread dialog([&] {
        for (int i = 0; i < 15; ++i) {
            try {
                controller.Configure();
                controller.Stop();
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    std::atomic<bool> dialogDone(false);
    std::thread validators([&] {
        // What the dialog's transfers do, meanwhile: write fields under the record's lock.
        for (int i = 0; !dialogDone; ++i) {
            {
                RecursiveMutexLock lock(controller.RecordMutex());
                controller.accel = i % 2 ? 11.0 : 10.0;
                controller.startpos = i;
                controller.microsteps = 8 - i % 2;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    dialog.join();
    dialogDone = true;
    validators.join();
    done = true;
    scan.join();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(polls.load(), 0);

    const std::regex known(
        "em 0|(A|D|VI|VM|RC|HC|MS) [0-9]+|S[12] [01],0,0|PR MV|\\\\x1b");
    // The last text is the dialog's stop, a command that nothing waits for: the simulator logs it a
    // little later, so the wait is for every line.
    const std::size_t sent = 10u + 15 * 11 + static_cast<std::size_t>(polls);
    const std::vector<std::string> lines = motor.WaitForLines(sent);
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, known)) << "interleaved line: " << line;
    EXPECT_EQ(lines.size(), sent);

    std::istringstream printed(out);
    std::string line;
    int executing = 0;
    const std::regex whole("::executing (command :(em 0|\x1b)|query :(PR MV|(A|D|VI|VM|RC|HC|MS) [0-9]+|S[12] 0,0,0))");
    while (std::getline(printed, line)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << "mixed executing line: " << line;
        ++executing;
    }
    EXPECT_EQ(executing, 15 * 11 + polls.load());
}

// Many exchanges that fail at once (no port): their "::executing" lines still come out whole.
TEST(Threads, ExecutingLinesStayWhole)
{
    CXMLConfiguration store;
    TestMotorController controller(store);
    const int perThread = 3000;
    testing::internal::CaptureStdout();
    auto hammer = [&](const std::string& text, bool isCommand) {
        for (int i = 0; i < perThread; ++i) {
            try {
                controller.Execute(text, isCommand);
            } catch (const IScannerBase::Exception&) {
            }
        }
    };
    std::thread first(hammer, "PR MV", false);
    std::thread second(hammer, "em 0", true);
    first.join();
    second.join();
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream printed(out);
    std::string line;
    int lines = 0;
    int mixed = 0;
    while (std::getline(printed, line)) {
        ++lines;
        if (line != "::executing query :PR MV" && line != "::executing command :em 0" && ++mixed < 5)
            ADD_FAILURE() << "mixed executing line: " << line;
    }
    EXPECT_EQ(lines, 2 * perThread);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
