// Gemmaris's settings operation through the loaded plug-in: the shared stage dialog, modal over the
// host window, and OK sends the edited settings to Gemmaris's own stage.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <chrono>
#include <thread>

#include "gemmaris_rig.h"
#include "wx_fixture.h"

namespace {

TEST(GemmarisSettingsDialog, ShowsTheStageDialogAndOkReconfiguresTheStage)
{
    sim::MachineConfig machine = GemmarisRig::Machine();
    machine.lineRate = 0;  // no scan here: the grabbers need not produce
    GemmarisRig rig(machine);
    rig.StartMotor();
    rig.WriteSettings(GemmarisRig::DefaultSettings());
    rig.scanner().Open();
    const size_t before = rig.motor().Lines().size();

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "host window");
    frame->Show();
    wxWindow* parent = nullptr;
    wxTheApp->CallAfter([&] {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && dialog->GetTitle() == "generic scanner settings") {
                parent = dialog->GetParent();
                // A new speed, so that the texts sent on OK show the edited record; STOP goes to
                // Gemmaris's own stage at once.
                const wxWindowList& children = dialog->GetChildren();
                for (size_t i = 0; i < children.size(); ++i) {
                    if (i + 1 < children.size() && children[i]->GetLabel() == "V motion (mm/s)")
                        static_cast<wxTextCtrl*>(children[i + 1])->SetValue("25");
                    if (children[i]->GetLabel() == "STOP")
                        Click(children[i]);
                }
                Click(dialog->FindWindow(wxID_OK));
                return;
            }
        }
        ADD_FAILURE() << "no settings dialog is shown";
    });
    EXPECT_TRUE(rig.scanner().ShowSettingsDialog(frame));
    EXPECT_EQ(parent, frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> all = rig.motor().Lines();
    std::vector<std::string> expected = {"\\x1b"};
    for (const std::string& text : ConfigurationTexts(25))
        expected.push_back(text);
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), expected);
    frame->Destroy();
}

// The dialog accepts each value within its range, but together they may give a step count the
// controller cannot take: the next scan refuses them, naming the file, before the stage moves.
TEST(GemmarisSettingsDialog, AStopPositionBeyondTheControllersStepsFailsTheNextScanBeforeAnyMove)
{
    sim::MachineConfig machine = GemmarisRig::Machine();
    machine.lineRate = 0;  // the scan fails before the capture
    GemmarisRig rig(machine);
    rig.StartMotor();
    Settings settings = GemmarisRig::DefaultSettings();
    settings["threadpitch"] = "0.1";  // 1,843,200 microsteps a mm
    settings["degstep"] = "0.5";
    rig.WriteSettings(settings);
    rig.scanner().Open();

    wxTheApp->CallAfter([&] {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && dialog->GetTitle() == "generic scanner settings") {
                const wxWindowList& children = dialog->GetChildren();
                for (size_t i = 0; i + 1 < children.size(); ++i)
                    if (children[i]->GetLabel() == "stop")
                        static_cast<wxTextCtrl*>(children[i + 1])->SetValue("5000");
                Click(dialog->FindWindow(wxID_OK));
                return;
            }
        }
        ADD_FAILURE() << "no settings dialog is shown";
    });
    ASSERT_TRUE(rig.scanner().ShowSettingsDialog(nullptr));
    const std::size_t configured = rig.motor().Lines().size();

    const ObservedScan scan = ScanWithDebugOutput(rig);
    EXPECT_EQ(scan.states.back(), ScannerFailed);
    EXPECT_NE(scan.debugOutput.find("Gemmaris: scan failed: settings file " + rig.SettingsFile() +
                                    ": \"stoppos\" is \"5000\", not a value the controller can take: it gives "
                                    "9216000000 steps (1843200 a mm), beyond -2147483648 to 2147483647\n"),
              std::string::npos)
        << scan.debugOutput;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.motor().Lines().size(), configured) << "nothing may reach the stage";
}

}  // namespace
