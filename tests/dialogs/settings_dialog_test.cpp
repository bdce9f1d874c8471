// The settings dialog's behaviour on a real controller record: what it shows, the preview, invalid
// input, the stage buttons against the controller simulator, OK and Cancel, and the record's lock.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "MotorController.h"
#include "MyGuiDialog.h"
#include "motor_simulator.h"
#include "wx_fixture.h"

namespace {

// Exposes the controls of the dialog under test.
class DialogProbe : public CMyGuiDialog {
public:
    explicit DialogProbe(CMotorController& controller) : CMyGuiDialog(controller, nullptr) {}
    // Upcasts to the base that declares the stage controls, so a test can name them directly or
    // through pointers to members such as &StageSettingsControls::m_homeButton.
    StageSettingsControls& c() { return *this; }
    wxRadioBox* scanModeRadio() { return m_scanModeRadio; }
    wxButton* okButton() { return m_okButton; }
    wxButton* cancelButton() { return m_cancelButton; }
};

// Used both as the simulator's port number and to build the expected name, here "COM4".
const int kPort = 4;
// Four characters, a backslash and x1b, not the escape byte itself: recorded lines are compared
// with this printable form.
const std::string kEsc = "\\x1b";

// Each test gets its own port folder, store, controller record and box recorder. The simulator
// runs only in tests that call StartMotor; the others see a folder that lists no port.
class SettingsDialogTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the folder exists when its path goes into the
    // environment, and the variable is set before the controller is constructed.
    SettingsDialogTest() : m_serialDir("SCANNER_SERIAL_DIR", m_ports.path().c_str()), m_controller(m_store) {}

    void SetUp() override
    {
        // An empty store: the values a fresh settings file gives (threadpitch 10, degstep 1.8, ...).
        m_controller.Load(m_store);
    }

    // Starts a simulator and loads the record again, so a test changes record fields such as
    // motorpresent after this call, not before it. Extra options come as separate flag and value,
    // for example {"--motion-answer", "x1"}.
    void StartMotor(const std::vector<std::string>& faults = {})
    {
        std::vector<std::string> options = {"--time-scale", "0.2"};
        options.insert(options.end(), faults.begin(), faults.end());
        // The simulator has to be up before the Load below, which takes its port from those listed
        // in the folder.
        m_motor.reset(new MotorSimulator(m_ports.path(), kPort, options));
        m_controller.Load(m_store);  // the first listed port, COM4
        // A failed ASSERT here leaves just this helper; the calling test goes on.
        ASSERT_EQ(m_controller.ComPortString, "COM" + std::to_string(kPort));
    }
    // Returns a copy taken at the moment of the call, so a test that waits for further lines has
    // to ask again. Without a simulator the list is empty.
    std::vector<std::string> Sent() { return m_motor ? m_motor->Lines() : std::vector<std::string>(); }

    // Declared first because m_serialDir is initialised from its path. Destruction runs in
    // reverse, so the simulator object goes before the folder is removed.
    TempDir m_ports;
    ScopedEnv m_serialDir;
    CXMLConfiguration m_store;
    CMotorController m_controller;
    // Null until StartMotor; Sent checks for that.
    std::unique_ptr<MotorSimulator> m_motor;
    // Collects boxes over the whole test, so loops clear it before each step that counts them.
    MessageBoxRecorder m_boxes;
};

// Expects exactly one box since the last clear. The size check is an ASSERT so that a missing box
// ends the helper before element 0 is read.
void ExpectCheckDataBox(const MessageBoxRecorder& boxes)
{
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].message, "please check dialog data!");
    EXPECT_EQ(boxes.boxes()[0].caption, "error");
    // Masking lets the box carry further style flags while still requiring both of these.
    EXPECT_EQ(boxes.boxes()[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
}

TEST_F(SettingsDialogTest, ShowsTheRecordWithEachFieldsPrecision)
{
    // The simulator is needed here just to have a port to list; nothing is sent to it on purpose.
    StartMotor();
    DialogProbe dialog(m_controller);
    RunModal(dialog, [&] {
        StageSettingsControls& c = dialog.c();
        // The thread pitch and the degrees per step are expected with four decimals, the other
        // fields with one.
        const std::pair<wxTextCtrl*, const char*> shown[] = {
            {c.m_threadPitchText, "10.0000"}, {c.m_degStepText, "1.8000"},       {c.m_maxDistText, "500.0"},
            {c.m_startPosText, "50.0"},       {c.m_stopPosText, "450.0"},         {c.m_placePosText, "0.0"},
            {c.m_accelText, "10.0"},          {c.m_deccelText, "10.0"},           {c.m_vInitialText, "15.0"},
            {c.m_vMotionText, "80.0"},        {c.m_runCurrentText, "75.0"},       {c.m_holdCurrentText, "25.0"},
            {c.m_linesPerSecondText, "22050.0"}, {c.m_ccdResolutionText, "100.0"},
        };
        for (const auto& field : shown)
            EXPECT_EQ(field.first->GetValue(), field.second);
        // The label's text before the first successful update; the invalid input test relies on it
        // to see that no preview was made.
        EXPECT_EQ(c.m_transportResolutionLabel->GetLabel(), "()");
        EXPECT_EQ(c.m_homeModeChoice->GetSelection(), 0);
        // The index is the exponent of two: item 8 stands for 2^8 = 256 microsteps, as item 4
        // gives 16 in a later test.
        EXPECT_EQ(c.m_microstepsChoice->GetSelection(), 8);
        EXPECT_EQ(wxJoin(c.m_comPortChoice->GetStrings(), '|'), "COM4");
        EXPECT_EQ(c.m_comPortChoice->GetSelection(), 0);
        EXPECT_FALSE(c.m_motorPresentCheck->GetValue());
        EXPECT_FALSE(c.m_softSyncCheck->GetValue());
        EXPECT_EQ(dialog.scanModeRadio()->GetSelection(), 0);

        // Gives the window a chance to be drawn before its picture is taken.
        Settle(300);
        const std::string shot = ArtifactPath("ferrolin_settings_dialog.png");
        EXPECT_TRUE(SaveScreenshot(&dialog, shot));
        struct stat info;
        EXPECT_EQ(stat(shot.c_str(), &info), 0);
    });
    EXPECT_TRUE(m_boxes.boxes().empty());
}

// The screenshot is what the dialog draws, even while another window lies over it on the display.
TEST_F(SettingsDialogTest, ScreenshotShowsTheDialogWhenAnotherWindowCoversIt)
{
    const wxColour cover(17, 201, 93);  // a colour the dialog does not use
    DialogProbe dialog(m_controller);
    RunModal(dialog, [&] {
        // Same place and size as the dialog, borderless and on top, so a plain grab of the screen
        // area would return the cover's colour.
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "cover", dialog.GetScreenPosition(), dialog.GetSize(),
                                     wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxBORDER_NONE);
        frame->SetBackgroundColour(cover);
        frame->Show();
        frame->Raise();
        Settle(300);
        const std::string shot = ArtifactPath("covered_settings_dialog.png");
        EXPECT_TRUE(SaveScreenshot(&dialog, shot));
        // Removed before the ASSERT below, which could otherwise leave the lambda with the cover
        // still up.
        frame->Destroy();

        wxImage image;
        ASSERT_TRUE(image.LoadFile(shot, wxBITMAP_TYPE_PNG));
        // The picture holds the client area, without the window's frame or title bar.
        EXPECT_EQ(image.GetSize(), dialog.GetClientSize());
        long covered = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                if (wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) == cover)
                    ++covered;
        // Less than one pixel in a hundred may match: a 400 by 300 picture allows fewer than 1200.
        // The product is computed as long.
        EXPECT_LT(covered, long(image.GetWidth()) * image.GetHeight() / 100) << "the covering window was grabbed";
        // The dialog's own pixels: its red STOP button is in the picture.
        bool stopRed = false;
        // Both loop conditions test the flag, so the search ends at the first pixel of exactly
        // 255, 0, 0.
        for (int y = 0; y < image.GetHeight() && !stopRed; ++y)
            for (int x = 0; x < image.GetWidth() && !stopRed; ++x)
                stopRed = image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 0 && image.GetBlue(x, y) == 0;
        EXPECT_TRUE(stopRed);
    });
}

// The preview is lines per second divided by mm per second, times 25.4, which gives lines per
// inch: 2000 / 20 * 25.4 = 2540.00. For 1 and 10000 the result is 0.00254, shown as " 0.00" with a
// leading blank because the number is padded to five characters.
TEST_F(SettingsDialogTest, UpdateShowsTheTransportResolutionAndKeepsTheValuesAfterCancel)
{
    struct Case {
        const char* linesPerSecond;
        const char* vmotion;
        const char* shown;
    };
    const Case cases[] = {
        {"100", "100", "25.40"},
        {"1", "10000", " 0.00"},
        {"2000", "20", "2540.00"},
    };
    // One record serves every case, so each new dialog starts from the values the previous update
    // stored.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        DialogProbe dialog(m_controller);
        const int result = RunModal(dialog, [&] {
            StageSettingsControls& c = dialog.c();
            c.m_linesPerSecondText->SetValue(k.linesPerSecond);
            c.m_vMotionText->SetValue(k.vmotion);
            c.m_startPosText->SetValue("123.4");
            c.m_homeModeChoice->SetSelection(2);
            Click(c.m_updateButton);
            EXPECT_EQ(c.m_transportResolutionLabel->GetLabel(), k.shown);
            Click(dialog.cancelButton());
        });
        EXPECT_EQ(result, wxID_CANCEL);
        // The update click has already written the fields to the record, and Cancel does not roll
        // them back.
        EXPECT_DOUBLE_EQ(m_controller.linespersec, std::stod(k.linesPerSecond));
        EXPECT_DOUBLE_EQ(m_controller.vmotion, std::stod(k.vmotion));
        EXPECT_DOUBLE_EQ(m_controller.startpos, 123.4);
        EXPECT_EQ(m_controller.homemode, 2);
    }
    EXPECT_TRUE(m_boxes.boxes().empty());
}

// Fields out of range, empty or not numbers: the message box, no preview, the dialog stays open.
TEST_F(SettingsDialogTest, InvalidInputIsRefusedWithAMessageBox)
{
    using Field = wxTextCtrl* StageSettingsControls::*;
    // The empty text and "abc" fail to convert; the others are valid numbers that fail on their
    // range. Pointers to members are used because each case builds its own dialog, to which the
    // field is bound at the click.
    const std::pair<Field, const char*> cases[] = {
        {&StageSettingsControls::m_threadPitchText, ""},
        {&StageSettingsControls::m_threadPitchText, "abc"},
        {&StageSettingsControls::m_threadPitchText, "0.05"},
        {&StageSettingsControls::m_degStepText, "5.5"},
        {&StageSettingsControls::m_maxDistText, "0.5"},
        {&StageSettingsControls::m_startPosText, "-5000.5"},
        {&StageSettingsControls::m_placePosText, "5001"},
        {&StageSettingsControls::m_accelText, "500001"},
        {&StageSettingsControls::m_vMotionText, "0"},
        {&StageSettingsControls::m_vMotionText, "10001"},
        {&StageSettingsControls::m_runCurrentText, "100.5"},
        {&StageSettingsControls::m_holdCurrentText, "0.9"},
        {&StageSettingsControls::m_linesPerSecondText, "100001"},
        {&StageSettingsControls::m_ccdResolutionText, "0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("text \"") + k.second + "\"");
        m_boxes.clear();
        // A fresh dialog shows the record's valid values again, so the one field set below is the
        // sole reason for refusal.
        DialogProbe dialog(m_controller);
        RunModal(dialog, [&] {
            StageSettingsControls& c = dialog.c();
            (c.*k.first)->SetValue(k.second);
            Click(c.m_updateButton);
            ExpectCheckDataBox(m_boxes);
            EXPECT_EQ(c.m_transportResolutionLabel->GetLabel(), "()");
            EXPECT_TRUE(dialog.IsModal());
            // The update's box has to go first, or the helper would count two after OK.
            m_boxes.clear();
            Click(dialog.okButton());
            ExpectCheckDataBox(m_boxes);
            EXPECT_TRUE(dialog.IsModal()) << "OK with invalid input keeps the dialog open";
        });
    }
}

TEST_F(SettingsDialogTest, MovingButtonsWithInvalidInputSendNothing)
{
    StartMotor();
    DialogProbe dialog(m_controller);
    RunModal(dialog, [&] {
        StageSettingsControls& c = dialog.c();
        // With the motor marked present, silence on the port can be put down to the refused input
        // and not to an absent motor.
        c.m_motorPresentCheck->SetValue(true);
        c.m_vMotionText->SetValue("fast");
        // STOP is left out because it does send with invalid input, as the test for it below
        // shows.
        for (wxButton* button : {c.m_goToStartPosButton, c.m_goToStopPosButton, c.m_goToPlacePosButton, c.m_homeButton}) {
            m_boxes.clear();
            Click(button);
            ExpectCheckDataBox(m_boxes);
            EXPECT_TRUE(dialog.IsModal());
        }
    });
    // A line sent by mistake needs time to reach the simulator's record; checking at once could
    // miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SettingsDialogTest, GoToStartSendsTheConfigurationAndTheMove)
{
    StartMotor();
    DialogProbe dialog(m_controller);
    RunModal(dialog, [&] {
        dialog.c().m_motorPresentCheck->SetValue(true);
        Click(dialog.c().m_goToStartPosButton);
        EXPECT_TRUE(dialog.IsModal());
    });
    EXPECT_TRUE(m_boxes.boxes().empty());
    // 80 is the motion speed the record holds after loading, in mm/s.
    std::vector<std::string> expected = ConfigurationTexts(80);
    // The start position is 50 mm: at 10 mm a turn that is 5 turns, of 360 / 1.8 = 200 full steps
    // with 256 microsteps each, so 5 * 200 * 256 = 256000.
    expected.push_back("MA 256000");
    expected.push_back("PR MV*");
    // How often the motion state is polled depends on timing, so repeated "PR MV" lines are folded
    // into the one entry "PR MV*" before comparing.
    EXPECT_EQ(FoldPolls(Sent()), expected);
}

TEST_F(SettingsDialogTest, StopSendsEscEvenWithInvalidInput)
{
    StartMotor();
    // Set after StartMotor, whose Load would put the stored value back.
    m_controller.motorpresent = true;
    m_controller.Configure();  // the port is open from an earlier move
    // Counts the configuration lines already sent, so that what STOP adds can be told apart.
    const size_t before = Sent().size();
    DialogProbe dialog(m_controller);
    RunModal(dialog, [&] {
        // An empty speed would make any button that transfers the fields refuse; STOP has to work
        // without that transfer.
        dialog.c().m_vMotionText->SetValue("");
        Click(dialog.c().m_stopButton);
    });
    EXPECT_TRUE(m_boxes.boxes().empty());
    std::vector<std::string> sent = Sent();
    // Waits for the new line for up to 100 * 20 ms = 2 s and goes on as soon as it is there.
    for (int i = 0; i < 100 && sent.size() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sent = Sent();
    }
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), kEsc);
}

// A controller failure in a button's handler is shown in an error box; the dialog stays open and no
// exception reaches the event loop.
TEST_F(SettingsDialogTest, ControllerFailureIsShownAndTheDialogStaysOpen)
{
    struct Case {
        const char* name;
        bool motorPresent;
        wxButton* StageSettingsControls::*button;
        const char* messageStart;
        const char* motionAnswer;  // a controller on the port answers "PR MV" with this; nullptr: no controller
    };
    // The case with a simulator comes last: once it runs, the folder lists a port, and the earlier
    // cases depend on an empty one.
    const Case cases[] = {
        {"STOP on a port never opened", false, &StageSettingsControls::m_stopButton, "", nullptr},
        {"go to start on a missing port", true, &StageSettingsControls::m_goToStartPosButton,
         "error opening serial port: ", nullptr},
        {"home on a missing port", true, &StageSettingsControls::m_homeButton, "error opening serial port: ", nullptr},
        // The wait for the move reads an answer that is neither 0 nor 1: not "at rest", but the error.
        {"go to start with a garbled motion answer", true, &StageSettingsControls::m_goToStartPosButton,
         "motor controller: read error: the answer to \"PR MV\" is \"PR MV\\r\\nx1\\r\\n>\", not 0 or 1", "x1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m_boxes.clear();
        if (k.motionAnswer)
            StartMotor({"--motion-answer", k.motionAnswer});
        else
            m_controller.ComPortString = "COM9";  // no such port in the folder, which lists none
        // With no port listed the dialog has no port selected, and a transfer then keeps the
        // record's "COM9".
        DialogProbe dialog(m_controller);
        RunModal(dialog, [&] {
            dialog.c().m_motorPresentCheck->SetValue(k.motorPresent);
            bool escaped = false;
            // The click runs inside the modal event loop, so an exception is caught here and
            // reported as a failed expectation rather than unwinding through the loop.
            try {
                Click(dialog.c().*k.button);
            } catch (...) {
                escaped = true;
            }
            EXPECT_FALSE(escaped);
            ASSERT_EQ(m_boxes.boxes().size(), 1u);
            const std::string message = m_boxes.boxes()[0].message;
            EXPECT_NE(message, "please check dialog data!");
            EXPECT_FALSE(message.empty());
            // Compares just the prefix, as the rest of the text may vary. An empty messageStart
            // matches any message; the two checks above still require one that is neither empty
            // nor the invalid input text.
            EXPECT_EQ(message.compare(0, std::strlen(k.messageStart), k.messageStart), 0) << message;
            EXPECT_EQ(m_boxes.boxes()[0].caption, "error");
            EXPECT_TRUE(dialog.IsModal());
        });
    }
}

// Indices that a hand-edited file may hold and the controls cannot show: no selection, and the
// field keeps its value when the user picks nothing.
TEST_F(SettingsDialogTest, OutOfRangeIndicesShowNoSelectionAndStayUnchanged)
{
    CMotorController& record = m_controller;
    record.homemode = 7;
    record.microsteps = 12;
    record.scanmode = 3;
    record.comPortIndex = 0;  // no port is listed
    record.ComPortString = "COM9";
    DialogProbe dialog(record);
    const int result = RunModal(dialog, [&] {
        EXPECT_EQ(dialog.c().m_homeModeChoice->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(dialog.c().m_microstepsChoice->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(dialog.c().m_comPortChoice->GetSelection(), wxNOT_FOUND);
        // OK and not Cancel, so that the fields are transferred with nothing selected.
        Click(dialog.okButton());
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_EQ(record.homemode, 7);
    EXPECT_EQ(record.microsteps, 12);
    EXPECT_EQ(record.scanmode, 3);
    // The index follows the list's selection, so it turns from 0 to -1, while the port's name is
    // kept.
    EXPECT_EQ(record.comPortIndex, -1);
    EXPECT_EQ(record.ComPortString, "COM9");

    // An item the user picks is stored.
    DialogProbe again(record);
    RunModal(again, [&] {
        again.c().m_homeModeChoice->SetSelection(3);
        again.c().m_microstepsChoice->SetSelection(4);
        Click(again.okButton());
    });
    EXPECT_EQ(record.homemode, 3);
    EXPECT_EQ(record.microsteps, 4);
    // The transfer also updates the value derived from the index: item 4 gives 2^4 = 16.
    EXPECT_EQ(record.microstepsPerStep, 16);
    EXPECT_EQ(record.scanmode, 3);
}

TEST_F(SettingsDialogTest, OkConfiguresTheControllerOnlyWithTheMotorAndOnlyOnOk)
{
    StartMotor();
    struct Case {
        const char* name;
        bool motorPresent;
        const char* vmotion;  // the text in the field when OK is pressed
        bool accepted;
    };
    // The cases share one record. "abc" is refused before it is stored, so the last case still
    // configures with 80.
    const Case cases[] = {
        {"OK without motor", false, "80.0", true},
        {"OK with invalid input, then Cancel", true, "abc", false},
        {"OK with motor", true, "80.0", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m_boxes.clear();
        const size_t before = Sent().size();
        // Queued before the call below blocks in its modal loop, which then runs this action.
        // Capturing by reference works because that call returns before the iteration ends.
        wxTheApp->CallAfter([&] {
            wxDialog* dialog = nullptr;
            for (wxWindow* window : wxTopLevelWindows)
                if (window->GetLabel() == "generic scanner settings" && static_cast<wxDialog*>(window)->IsModal())
                    dialog = static_cast<wxDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            // The dialog is the operation's own: its controls are found by their labels.
            const wxWindowList& children = dialog->GetChildren();
            // A text field is the child right after its label, hence i + 1; the check box carries
            // its own label.
            for (size_t i = 0; i < children.size(); ++i) {
                if (children[i]->GetLabel() == "motor controller present")
                    static_cast<wxCheckBox*>(children[i])->SetValue(k.motorPresent);
                if (children[i]->GetLabel() == "V motion (mm/s)")
                    static_cast<wxTextCtrl*>(children[i + 1])->SetValue(k.vmotion);
            }
            Click(dialog->FindWindow(wxID_OK));
            // After a refused OK the dialog is still modal, and without this Cancel the call below
            // would not return.
            if (dialog->IsModal())
                Click(dialog->FindWindow(wxID_CANCEL));
        });
        const bool accepted = ShowStageSettingsDialog(m_controller, nullptr);
        EXPECT_EQ(accepted, k.accepted);
        EXPECT_EQ(m_boxes.boxes().size(), k.accepted ? 0u : 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<std::string> all = Sent();
        // Keeps what this case added, dropping the lines of earlier cases.
        const std::vector<std::string> sent(all.begin() + before, all.end());
        if (k.accepted && k.motorPresent) {
            EXPECT_EQ(sent, ConfigurationTexts(80));
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// The dialog writes the record under its lock, so a scan that holds the lock never sees half a transfer.
TEST_F(SettingsDialogTest, TransfersWaitForTheRecordLock)
{
    DialogProbe dialog(m_controller);
    RunModal(dialog, [&] {
        std::atomic<bool> locked(false);
        std::atomic<bool> released(false);
        // A plain double is enough: the holder thread writes it and this thread reads it after
        // join.
        double seenWhileLocked = 0.0;
        std::thread holder([&] {
            RecursiveMutexLock lock(m_controller.RecordMutex());
            locked = true;
            // Keeps the lock long enough for the click to run into it; a transfer that did not
            // wait would store 40 in this time, and the read below would see it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            seenWhileLocked = m_controller.vmotion;
            released = true;
        });
        // Without this wait the click could come before the holder has the lock, and the test
        // would prove nothing.
        while (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dialog.c().m_vMotionText->SetValue("40.0");
        Click(dialog.c().m_updateButton);
        // The flag is set just before the lock is released, so finding it true right after the
        // click shows that the click waited for the holder.
        EXPECT_TRUE(released);
        holder.join();
        EXPECT_DOUBLE_EQ(seenWhileLocked, 80.0) << "the transfer wrote the record while another thread held it";
    });
    // Once the lock was free the delayed transfer did go through.
    EXPECT_DOUBLE_EQ(m_controller.vmotion, 40.0);
}

}  // namespace
