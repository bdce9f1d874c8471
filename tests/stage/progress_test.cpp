// The progress-dialog wait and homing under a real X display: polls, cancel from the dialog, stop.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "IScanner01.h"
#include "WaitWithProgress.h"
#include "motor_fixture.h"
#include "wx_fixture.h"

namespace {

// Runs the progress wait, directly and through a controller's homing, while a real dialog is on
// screen. The direct tests pass lambdas that count polls and stops; the homing tests compare the
// lines the motor simulator logged. Cancelling comes from a timer on the same thread, so it
// depends on the wait letting events through while it polls. The lookup of the open dialog serves
// both the timer, which needs its button, and the checks that no dialog is left behind.
wxGenericProgressDialog* OpenProgressDialog()
{
    // A destroyed top-level window can stay in this list until wx deletes it in idle time, so one
    // already being deleted counts as closed.
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window))
            if (!dialog->IsBeingDeleted())
                return dialog;
    return nullptr;
}

// Presses the progress dialog's Cancel button when it fires, the way a user's click arrives.
class CancelTimer : public wxTimer {
public:
    // The countdown starts here, so the timer is created right before the wait it is to interrupt.
    explicit CancelTimer(int milliseconds, std::function<void()> onCancel = {}) : m_onCancel(std::move(onCancel))
    {
        StartOnce(milliseconds);
    }
    void Notify() override
    {
        wxGenericProgressDialog* dialog = OpenProgressDialog();
        if (!dialog) {
            // The timer is one-shot: without a new start, firing before the dialog exists would
            // lose the cancel for good.
            StartOnce(10);
            return;
        }
        wxWindow* button = dialog->FindWindow(wxID_CANCEL);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(button);
        // The event is handled before this call returns, so the callback below sees the state just
        // after the dialog took the click.
        button->ProcessWindowEvent(click);
        pressed = true;
        if (m_onCancel)
            m_onCancel();
    }
    bool pressed = false;

private:
    std::function<void()> m_onCancel;
};

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TEST(Progress, MotionAlreadyOverTakesElevenPollsAndNoStop)
{
    int polls = 0;
    int stops = 0;
    const bool aborted = WaitWithProgress("moving", [&] { ++polls; return false; }, [&] { ++stops; });
    EXPECT_FALSE(aborted);
    EXPECT_EQ(polls, 11);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(OpenProgressDialog(), nullptr);
}

TEST(Progress, WaitsUntilTheMotionEnds)
{
    const struct {
        // Motion is reported from poll startsAt up to, but not including, endsAt. With {3, 8, 8},
        // polls 1 and 2 see no motion, 3 to 7 see it, and poll 8 ends the wait.
        int startsAt, endsAt, polls;
    } rows[] = {{1, 5, 5}, {3, 8, 8}, {10, 12, 12}, {11, 13, 13}, {12, 14, 14}};  // poll 11 is the last chance
    for (const auto& row : rows) {
        int polls = 0;
        int stops = 0;
        const bool aborted = WaitWithProgress(
            "moving", [&] { ++polls; return polls >= row.startsAt && polls < row.endsAt; }, [&] { ++stops; });
        EXPECT_FALSE(aborted);
        // For {12, 14, 14} the wait gives up after eleven still polls, before the motion would
        // begin, so 11 is expected instead of 14.
        EXPECT_EQ(polls, row.startsAt > 11 ? 11 : row.polls) << row.startsAt;
        EXPECT_EQ(stops, 0);
    }
}

TEST(Progress, CancelDuringTheStartPhase)
{
    int polls = 0;
    int pollsAtCancel = -1;
    int stops = 0;
    // Eleven polls of 40 ms take at least 440 ms, so a cancel at 120 ms falls well inside the
    // start phase.
    CancelTimer cancel(120, [&] { pollsAtCancel = polls; });
    const bool aborted = WaitWithProgress("moving", [&] { ++polls; Sleep(40); return false; }, [&] { ++stops; });
    EXPECT_TRUE(cancel.pressed);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(polls, pollsAtCancel);  // no poll after the cancel
    EXPECT_LT(polls, 10);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(OpenProgressDialog(), nullptr);
}

TEST(Progress, CancelDuringTheMotion)
{
    int polls = 0;
    int stops = 0;
    CancelTimer cancel(150);
    // The motion never ends by itself here, so only the cancel can end the wait.
    const bool aborted = WaitWithProgress("moving", [&] { ++polls; Sleep(10); return true; }, [&] { ++stops; });
    EXPECT_TRUE(aborted);
    EXPECT_GE(polls, 2);  // the first poll found the motion, the cancel came in the motion phase
    EXPECT_EQ(stops, 1);
}

TEST(Progress, ErrorClosesTheDialogAndPasses)
{
    int polls = 0;
    EXPECT_THROW(WaitWithProgress("moving", [&]() -> bool {
                     if (++polls == 3)
                         throw IScannerBase::Exception("motor controller: read error");
                     return false;
                 }, [] {}),
                 IScannerBase::Exception);
    EXPECT_EQ(OpenProgressDialog(), nullptr);
}

class Homing : public ::testing::Test {
protected:
    SerialPortFolder folder;
    // A controller saves its settings into this store when it is destroyed. As a fixture member,
    // the store outlives the controllers local to each test.
    CXMLConfiguration store;
};

TEST_F(Homing, ControllerWaitOnAStillStageSendsElevenQueriesAndNoStop)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.Configure();
    EXPECT_FALSE(controller.WaitWithProgress("moving"));
    // Configure sends ten lines and the wait eleven queries, so the queries are at indexes 10 to
    // 20.
    const auto lines = motor.WaitForLines(21);
    ASSERT_EQ(lines.size(), 21u);
    for (std::size_t i = 10; i < 21; ++i)
        EXPECT_EQ(lines[i], "PR MV");
}

TEST_F(Homing, HomesThenZeroes)
{
    MotorSimulator motor(folder, 3, {"--home-time", "0.4"});
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.homemode = 2;
    controller.Home();
    const auto lines = motor.Lines();
    // Ten configuration lines, the S1 line, HM, at least one query and the final P 0 make 14.
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[10], "S1 1,0,0");
    EXPECT_EQ(lines[11], "HM 2");
    EXPECT_EQ(lines[12], "PR MV");
    EXPECT_EQ(lines.back(), "P 0");
    for (std::size_t i = 12; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], "PR MV");
    // This sends another PR MV, so it comes after the log was read; earlier, it could displace P 0
    // as the last line.
    EXPECT_FALSE(controller.IsMoving());
}

TEST_F(Homing, CancelledHomingStopsAndDoesNotZero)
{
    MotorSimulator motor(folder, 3, {"--home-time", "30"});
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.homemode = 3;
    CancelTimer cancel(300);
    controller.Home();
    EXPECT_TRUE(cancel.pressed);
    EXPECT_FALSE(controller.IsMoving());  // stopped; and the simulator has logged everything before it
    const auto lines = motor.Lines();
    // Ten configuration lines, S2, HM, at least one query, the ESC and the query from IsMoving
    // above make 15. That last query is why the ESC is expected second to last.
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[10], "S2 1,0,0");
    EXPECT_EQ(lines[11], "HM 3");
    EXPECT_EQ(lines[lines.size() - 2], "\\x1b");
    for (const std::string& line : lines)
        EXPECT_NE(line, "P 0");
}

TEST_F(Homing, WithoutHomingModeOnlyZeroesAndWaitsASecond)
{
    MotorSimulator motor(folder, 3);
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.homemode = 0;
    const auto start = std::chrono::steady_clock::now();
    controller.Home();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    const auto lines = motor.WaitForLines(11);
    // Ten configuration lines and P 0: no switch setting, HM or motion query goes out.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.back(), "P 0");
}

TEST_F(Homing, FailureClosesTheDialog)
{
    MotorSimulator motor(folder, 3, {"--silent-from", "13"});  // answers until "HM 1", then silence
    TestMotorController controller(store);
    controller.Load(store);
    controller.UsePort(3);
    controller.homemode = 1;
    EXPECT_THROW(controller.Home(), IScannerBase::Exception);
    EXPECT_EQ(OpenProgressDialog(), nullptr);
}

}  // namespace
