// The networked plug-in's settings dialog under a real X display: the empty port choice, the preview,
// OK without a stage, the stage buttons through the relay, and their failures before an Open.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SettingsDialog.h"
#include "XmlRpcClient.h"
#include "motor_simulator.h"
#include "motorcontroller.h"
#include "relay_fixture.h"
#include "wx_fixture.h"
#include "xmlconfiguration.h"

namespace {

// Drives the settings dialog from inside its modal loop and checks what comes out: the
// controller's values, the texts the device's relay logged, and the message boxes shown.
// DialogProbe opens the dialog's controls to the tests, and the fixture gives each test a fresh
// store, controller and box recorder. The client pointer starts empty and Connect fills it, so a
// test that leaves Connect out meets the buttons without a client.
class DialogProbe : public corvelle::CMyGuiDialog {
public:
    explicit DialogProbe(corvelle::CMotorController* controller) : corvelle::CMyGuiDialog(controller, nullptr) {}
    StageSettingsControls& c() { return *this; }
    wxButton* okButton() { return m_okButton; }
};

// Stops before the line number, so the comparison holds wherever in that source the error is
// thrown.
const std::string kNoClient = "no scanner device connected: open the scanner first\nfile: motorcontroller, line: ";

class CorvelleDialogTest : public ::testing::Test {
protected:
    CorvelleDialogTest() { m_controller.Load(m_store); }

    void Connect(const RelayDevice& device) { corvelle::CreateMotorClient(m_client, device.address()); }

    CXMLConfiguration m_store;
    std::shared_ptr<XmlRpcClient> m_client;
    // Declared after the store and the client because its initializer uses both; members are built
    // in this order.
    corvelle::CMotorController m_controller{m_store, m_client};
    MessageBoxRecorder m_boxes;
};

TEST_F(CorvelleDialogTest, EmptyPortChoiceAndTheTransportPreview)
{
    DialogProbe dialog(&m_controller);
    const int result = RunModal(dialog, [&] {
        EXPECT_EQ(dialog.GetTitle(), "generic scanner settings");
        EXPECT_EQ(dialog.c().m_comPortChoice->GetCount(), 0u);
        EXPECT_EQ(dialog.c().m_comPortChoice->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(dialog.c().m_threadPitchText->GetValue(), "10.0000");
        EXPECT_EQ(dialog.c().m_transportResolutionLabel->GetLabel(), "()");
        dialog.c().m_linesPerSecondText->SetValue("100");
        dialog.c().m_vMotionText->SetValue("100");
        Click(dialog.c().m_updateButton);
        // Two equal values of 100 give 25.40; until the click the label is still "()".
        EXPECT_EQ(dialog.c().m_transportResolutionLabel->GetLabel(), "25.40");
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(m_boxes.boxes().empty());
    // The dialog ended with cancel, yet the value is expected in the controller: the update click
    // stores the fields, not only OK.
    EXPECT_DOUBLE_EQ(m_controller.linespersec, 100.0);
    // The empty choice has been validated: no port, stored as such.
    EXPECT_EQ(m_controller.comPortIndex, -1);
    m_controller.Save(m_store);
    // The default is "", so a key that was never saved would not pass for "-1".
    EXPECT_EQ(m_store.GetValue("controllerport", ""), "-1");
}

// OK through the settings operation: true, and the relay hears nothing without a stage; with one,
// the configuration goes through the relay.
TEST_F(CorvelleDialogTest, OkConfiguresThroughTheRelayOnlyWithAStage)
{
    RelayDevice device;
    Connect(device);
    for (bool stage : {false, true}) {
        SCOPED_TRACE(stage ? "with a stage" : "without a stage");
        // Both rounds share one device log; this count marks where the round's own texts begin.
        const std::size_t before = device.Relayed().size();
        // Queued before the call below blocks in its modal loop, which then runs it. The captured
        // loop variable is still alive, as that call returns within the same round.
        wxTheApp->CallAfter([&] {
            for (wxWindow* window : wxTopLevelWindows) {
                wxDialog* dialog = dynamic_cast<wxDialog*>(window);
                // The operation creates the dialog itself and hands out no pointer, so it is found
                // by its title among the top-level windows.
                if (!dialog || !dialog->IsModal() || dialog->GetTitle() != "generic scanner settings")
                    continue;
                for (wxWindow* child : dialog->GetChildren())
                    if (child->GetLabel() == "motor controller present")
                        static_cast<wxCheckBox*>(child)->SetValue(stage);
                Click(dialog->FindWindow(wxID_OK));
            }
        });
        EXPECT_TRUE(corvelle::ShowCorvelleSettingsDialog(nullptr, m_controller));
        const std::vector<std::string> all = device.Relayed();
        const std::vector<std::string> sent(all.begin() + before, all.end());
        EXPECT_EQ(sent, stage ? RelayedConfiguration(0) : std::vector<std::string>());
    }
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(CorvelleDialogTest, GoToStartMovesTheStageThroughTheRelay)
{
    // The scale multiplies the duration of moves, so 0.2 makes this one take a fifth of its time.
    RelayDevice device({"--time-scale", "0.2"});
    Connect(device);
    DialogProbe dialog(&m_controller);
    RunModal(dialog, [&] {
        dialog.c().m_motorPresentCheck->SetValue(true);
        Click(dialog.c().m_goToStartPosButton);
        EXPECT_TRUE(dialog.IsModal());
    });
    EXPECT_TRUE(m_boxes.boxes().empty());
    std::vector<std::string> expected = RelayedConfiguration(0);
    expected.push_back("MA 256000");
    // How often the motion is polled depends on timing, so a run of polls is compared as one
    // folded entry.
    expected.push_back("PR MV*");
    EXPECT_EQ(FoldPolls(device.Relayed()), expected);
}

TEST_F(CorvelleDialogTest, HomeConfiguresHomesAndZeroesThroughTheRelay)
{
    RelayDevice device({"--home-time", "0.3"});
    Connect(device);
    DialogProbe dialog(&m_controller);
    RunModal(dialog, [&] {
        dialog.c().m_motorPresentCheck->SetValue(true);
        dialog.c().m_homeModeChoice->SetSelection(1);
        Click(dialog.c().m_homeButton);
        EXPECT_TRUE(dialog.IsModal());
    });
    EXPECT_TRUE(m_boxes.boxes().empty());
    // The 1 is the home mode selected above, and it returns in "HM 1".
    std::vector<std::string> expected = RelayedConfiguration(1);
    // The order matters: the position is set to zero only after the polls that follow the homing,
    // and is then polled again itself.
    for (const char* text : {"HM 1", "PR MV*", "P 0", "PR MV*"})
        expected.push_back(text);
    EXPECT_EQ(FoldPolls(device.Relayed()), expected);
}

// Before the scanner's first Open the buttons have no relay: the error is shown, the dialog stays
// open, and no exception reaches the event loop.
TEST_F(CorvelleDialogTest, StageButtonWithoutClientShowsTheErrorAndKeepsTheDialog)
{
    using Button = wxButton* StageSettingsControls::*;
    // Pointers to members let one loop body press three different buttons, each on a new dialog.
    for (Button button : {&StageSettingsControls::m_stopButton, &StageSettingsControls::m_goToPlacePosButton,
                          &StageSettingsControls::m_homeButton}) {
        // The recorder belongs to the fixture and outlives each dialog; without this the second
        // button would find two boxes.
        m_boxes.clear();
        DialogProbe dialog(&m_controller);
        RunModal(dialog, [&] {
            dialog.c().m_motorPresentCheck->SetValue(true);
            bool escaped = false;
            // Caught right at the click, so an exception leaving the handler becomes a test
            // failure instead of passing on into the event loop.
            try {
                Click(dialog.c().*button);
            } catch (...) {
                escaped = true;
            }
            EXPECT_FALSE(escaped);
            // Guards the access to the first box below. A failed assertion leaves only this
            // lambda, so the remaining buttons are still tried.
            ASSERT_EQ(m_boxes.boxes().size(), 1u);
            EXPECT_EQ(m_boxes.boxes()[0].message.compare(0, kNoClient.size(), kNoClient), 0)
                << m_boxes.boxes()[0].message;
            EXPECT_EQ(m_boxes.boxes()[0].caption, "error");
            EXPECT_TRUE(dialog.IsModal());
        });
    }
}

}  // namespace
