// The controller's texts as the simulated controller receives them: configuration, moves, motion query.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "IScanner01.h"
#include "motor_fixture.h"

namespace {

// Checks the exact command lines a controller call puts on the serial line, and their order, by
// comparing them with what a simulated controller received. Each test starts a simulator in the
// fixture's port folder, fills the controller from a store, normally selects COM3, then calls
// configuration, move, stop or query methods. The simulator's list keeps growing during a test, so
// expected lists must include the configuration lines sent before the text of interest.
const std::vector<std::string> kDefaultConfiguration = {
    "em 0", "A 51200", "D 51200", "VI 76800", "VM 409600", "RC 75", "HC 25", "MS 256", "S2 0,0,0", "S1 0,0,0"};

class Motion : public ::testing::Test {
protected:
    SerialPortFolder folder;
    CXMLConfiguration store;
};

// Takes the first list by value, so appending leaves the shared default list unchanged and calls
// can be nested.
std::vector<std::string> Plus(std::vector<std::string> texts, const std::vector<std::string>& more)
{
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
}

TEST_F(Motion, InitializeSendsTheDefaultRecordsTexts)
{
    MotorSimulator motor(folder, 3);
    store.SetValue("motorpresent", "1");  // everything else from the defaults; COM3 is the first port
    TestMotorController controller(store);
    controller.Initialize();
    EXPECT_EQ(controller.ComPortString, "COM3");
    EXPECT_EQ(motor.WaitForLines(10), Escaped(kDefaultConfiguration));
}

TEST_F(Motion, HomingModeLineFollowsHomemode)
{
    // Modes 1 and 2 share one extra line, 3 and 4 the other; values outside 1 to 4 add none. The
    // extra line follows the ten default ones.
    const struct {
        int homemode;
        std::vector<std::string> extra;
    } rows[] = {{-1, {}}, {0, {}}, {1, {"S1 1,0,0"}}, {2, {"S1 1,0,0"}},
                {3, {"S2 1,0,0"}}, {4, {"S2 1,0,0"}}, {5, {}}};
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    // One simulator serves all rows, so the expectation accumulates: seven configurations of ten
    // lines plus four extras make 74.
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        controller.homemode = row.homemode;
        controller.Configure();
        expected = Plus(expected, Plus(kDefaultConfiguration, row.extra));
    }
    EXPECT_EQ(motor.WaitForLines(expected.size()), Escaped(expected));
}

TEST_F(Motion, NoMotorMeansNoPortAndNoText)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3, false);
    controller.microsteps = 2;
    controller.Initialize();  // Load again: motorpresent stays false in the empty store
    // 1 << 3 gives 8, whereas a factor left over from microsteps 2 would be 4.
    controller.microsteps = 3;
    controller.Configure();
    EXPECT_EQ(controller.microstepsPerStep, 8);  // UpdateDerived still ran
    EXPECT_FALSE(controller.m_serialPort.is_open());
    // Absence cannot be waited for, so the pause gives a wrongly sent line time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(motor.Lines().empty());
}

TEST_F(Motion, MovesSendTheConfigurationThenTheirPosition)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);  // pitch 10, 1.8 degrees, 256 microsteps: 5120 steps per mm
    controller.UsePort(3);
    controller.startpos = 50;
    // -1 mm is -5120 steps; adding 0.5 and truncating toward zero gives -5119.
    controller.stoppos = -1;
    controller.placepos = 0;
    controller.MoveToStartPos();
    controller.MoveToStopPos();
    controller.MoveToPlacePos();
    const std::vector<std::string> expected = Plus(Plus(Plus(kDefaultConfiguration, {"MA 256000"}),
                                                        Plus(kDefaultConfiguration, {"MA -5119"})),
                                                   Plus(kDefaultConfiguration, {"MA 0"}));
    EXPECT_EQ(motor.WaitForLines(expected.size()), Escaped(expected));
}

TEST_F(Motion, MotorAbsentMoveStillSendsOnAnOpenedPort)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.Configure();
    // Without a motor the move skips the ten configuration lines, yet its position still goes out
    // on the open port as line eleven.
    controller.motorpresent = false;
    controller.MoveToStartPos();
    EXPECT_EQ(motor.WaitForLines(11), Escaped(Plus(kDefaultConfiguration, {"MA 256000"})));
}

TEST_F(Motion, IsMovingFollowsTheStage)
{
    MotorSimulator motor(folder, 3, {"--time-scale", "0.6"});
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.startpos = 400;  // 2048000 steps at VM 409600: 5 s, scaled to 3 s
    controller.MoveToStartPos();
    EXPECT_TRUE(controller.IsMoving());
    controller.Stop();
    EXPECT_FALSE(controller.IsMoving());
    // Indexes 0 to 9 hold the configuration, 10 the move, 11 the first query, 12 the stop and 13
    // the second query.
    const auto lines = motor.WaitForLines(14);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[12], "\\x1b");
    EXPECT_EQ(lines[13], "PR MV");
}

TEST_F(Motion, StopIsEscapeAlone)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.Configure();
    controller.Stop();
    const auto lines = motor.WaitForLines(11);
    ASSERT_EQ(lines.size(), 11u);
    // Comparing the whole line proves that no other text accompanies the escape byte.
    EXPECT_EQ(lines.back(), "\\x1b");
}

}  // namespace
