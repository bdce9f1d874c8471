// Ferrolin's settings operation through the loaded plug-in: modal over a host window, the stage
// configured again only when OK closes it.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "motor_simulator.h"
#include "mvIMPACT/acquire_simulation.h"
#include "plugin_library.h"
#include "wx_fixture.h"

namespace {

namespace sim = mvIMPACT::acquire::simulation;

// The same open scanner and motor simulator serve both rounds, Cancel first and then OK, so each
// round judges only the lines that its own dialog caused.
TEST(FerrolinSettingsDialog, ModalOverTheHostWindowAndConfiguresOnlyOnOk)
{
    TempDir dir;
    ScopedEnv programData("PROGRAMDATA", (dir / "programdata").c_str());
    ScopedEnv serialDir("SCANNER_SERIAL_DIR", (dir / "ports").c_str());
    ScopedEnv driveC("SCANNER_DRIVE_C", dir.path().c_str());
    mkdir((dir / "ports").c_str(), 0755);
    for (const char* folder : {"programdata", "programdata/Kelmaris", "programdata/Kelmaris/Torvanel"})
        mkdir((dir / folder).c_str(), 0755);
    // COM7 names the port that the simulator below is given as number 7, and the vmotion of 20 is
    // the number the OK round expects back through ConfigurationTexts(20).
    WriteFile(dir / "programdata/Kelmaris/Torvanel/ferrolinset.xml",
              "<?xml version=\"1.0\"?>\n<Configuration>\n"
              "    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
              "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
              "    <parameter name=\"vmotion\" value=\"20\"/>\n"
              "</Configuration>\n");
    MotorSimulator motor(dir / "ports", 7);
    sim::MachineConfig machine;
    machine.lineRate = 0;  // no scan here: the grabber need not produce
    sim::Reset(machine);

    PluginLibrary library(PluginPath("Ferrolin"), false);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    scanner->Open();
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "host window");
    frame->Show();

    struct Case {
        wxWindowID button;
        bool accepted;
    };
    for (const Case& k : {Case{wxID_CANCEL, false}, Case{wxID_OK, true}}) {
        SCOPED_TRACE(k.accepted ? "OK" : "Cancel");
        // Lines that came from opening the scanner or from the earlier round are already counted
        // here and must not be taken for this dialog's.
        const size_t before = motor.Lines().size();
        wxWindow* parent = nullptr;
        // ShowSettingsDialog blocks until the dialog ends, so the click has to be queued first;
        // the dialog's own event loop then runs it. The captured locals outlive that call.
        wxTheApp->CallAfter([&] {
            for (wxWindow* window : wxTopLevelWindows) {
                wxDialog* dialog = dynamic_cast<wxDialog*>(window);
                if (dialog && dialog->IsModal() && dialog->GetTitle() == "generic scanner settings") {
                    parent = dialog->GetParent();
                    Click(dialog->FindWindow(k.button));
                }
            }
        });
        EXPECT_EQ(scanner->ShowSettingsDialog(frame), k.accepted);
        // The pointer stays null unless the titled modal dialog was found, so this also proves
        // that the click went to the right window.
        EXPECT_EQ(parent, frame);
        // The simulator gets time to take in late lines; without the pause the Cancel round could
        // find nothing merely because it looked too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<std::string> all = motor.Lines();
        // With 6 lines before the dialog and 10 after it, this keeps the last 4.
        const std::vector<std::string> sent(all.begin() + before, all.end());
        if (k.accepted) {
            EXPECT_EQ(sent, ConfigurationTexts(20));
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    frame->Destroy();
    scanner->Close();
    // The scanner is gone before the simulated machine returns to its defaults, so it never meets
    // the changed configuration.
    scanner.reset();
    sim::Reset(sim::MachineConfig());
}

}  // namespace
