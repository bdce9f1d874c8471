// Ferrolin's settings operation through the loaded plug-in: modal over a host window, the stage
// configured again only when OK closes it.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "motor_simulator.h"
#include "mvIMPACT/acquire_simulation.h"
#include "plugin_library.h"
#include "wx_fixture.h"

namespace {

namespace sim = mvIMPACT::acquire::simulation;

// A private PROGRAMDATA with Ferrolin's settings file and a stage simulator on COM7.
class FerrolinPluginRig {
public:
    explicit FerrolinPluginRig(const std::string& settings)
        : m_programData("PROGRAMDATA", (m_dir / "programdata").c_str()),
          m_serialDir("SCANNER_SERIAL_DIR", (m_dir / "ports").c_str()),
          m_driveC("SCANNER_DRIVE_C", m_dir.path().c_str())
    {
        mkdir((m_dir / "ports").c_str(), 0755);
        for (const char* folder : {"programdata", "programdata/Kelmaris", "programdata/Kelmaris/Torvanel"})
            mkdir((m_dir / folder).c_str(), 0755);
        WriteFile(SettingsFile(),
                  "<?xml version=\"1.0\"?>\n<Configuration>\n" + settings + "</Configuration>\n");
        m_motor.reset(new MotorSimulator(m_dir / "ports", 7));
    }
    MotorSimulator& motor() { return *m_motor; }
    std::string SettingsFile() const { return m_dir / "programdata/Kelmaris/Torvanel/ferrolinset.xml"; }

private:
    TempDir m_dir;
    ScopedEnv m_programData;
    ScopedEnv m_serialDir;
    ScopedEnv m_driveC;
    std::unique_ptr<MotorSimulator> m_motor;
};

// Runs `action` on the settings dialog once the operation has shown it.
void WithSettingsDialog(const std::function<void(wxDialog&)>& action)
{
    WithModalDialog([](wxDialog& dialog) { return dialog.GetTitle() == "generic scanner settings"; }, action);
}

// The dialog's first child that shows `label`, and the control placed right after it (a label's field).
wxWindow* ChildLabelled(wxDialog& dialog, const wxString& label, size_t after = 0)
{
    const wxWindowList& children = dialog.GetChildren();
    for (size_t i = 0; i + after < children.size(); ++i)
        if (children[i]->GetLabel() == label)
            return children[i + after];
    ADD_FAILURE() << "no control labelled " << label;
    return nullptr;
}

TEST(FerrolinSettingsDialog, ModalOverTheHostWindowAndConfiguresOnlyOnOk)
{
    FerrolinPluginRig rig("    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
                          "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
                          "    <parameter name=\"vmotion\" value=\"20\"/>\n");
    MotorSimulator& motor = rig.motor();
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
        const size_t before = motor.Lines().size();
        wxWindow* parent = nullptr;
        WithSettingsDialog([&](wxDialog& dialog) {
            parent = dialog.GetParent();
            Click(dialog.FindWindow(k.button));
        });
        EXPECT_EQ(scanner->ShowSettingsDialog(frame), k.accepted);
        EXPECT_EQ(parent, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<std::string> all = motor.Lines();
        const std::vector<std::string> sent(all.begin() + before, all.end());
        if (k.accepted) {
            EXPECT_EQ(sent, ConfigurationTexts(20));
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    frame->Destroy();
    scanner->Close();
    scanner.reset();
    sim::Reset(sim::MachineConfig());
}

// The dialog writes the record while a scan reads it: every access takes the record's lock (the
// sanitizer build of this test reports any that does not), and the scan still completes.
TEST(FerrolinSettingsDialog, UpdatesDuringAScanLeaveTheScanIntact)
{
    FerrolinPluginRig rig("    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
                          "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
                          "    <parameter name=\"threadpitch\" value=\"10\"/>\n"
                          "    <parameter name=\"degstep\" value=\"1.8\"/>\n"
                          "    <parameter name=\"startpos\" value=\"2\"/>\n"
                          "    <parameter name=\"stoppos\" value=\"22\"/>\n"
                          "    <parameter name=\"placepos\" value=\"0\"/>\n"
                          "    <parameter name=\"vmotion\" value=\"20\"/>\n"
                          "    <parameter name=\"linespersec\" value=\"2000\"/>\n");
    sim::MachineConfig machine;
    machine.width = 256;
    machine.lineRate = 2000;
    machine.blockLines = 16;
    sim::Reset(machine);

    PluginLibrary library(PluginPath("Ferrolin"), false);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    scanner->Open();
    const auto scanning = [&] {
        const int state = scanner->GetState();
        return state != ScannerReady && state != ScannerFailed;
    };
    int updates = 0;
    int updatesDuringTheScan = 0;
    WithSettingsDialog([&](wxDialog& dialog) {
        const wxWindowList& children = dialog.GetChildren();
        wxTextCtrl* placeText = nullptr;
        wxWindow* update = nullptr;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i]->GetLabel() == "place target")
                placeText = static_cast<wxTextCtrl*>(children[i + 1]);
            if (children[i]->GetLabel() == "update")
                update = children[i];
        }
        ASSERT_TRUE(placeText && update);
        // The scan starts once the dialog is up (building it may take longer than a whole scan on a
        // loaded machine under a sanitizer). Updates go on for a while, and until ten of them came
        // while the scan ran: there one update may take longer than a tenth of that while.
        scanner->StartScan();
        const auto begin = std::chrono::steady_clock::now();
        const auto enough = [&] {
            const auto now = std::chrono::steady_clock::now();
            return now - begin >= std::chrono::seconds(60) ||
                   (now - begin >= std::chrono::milliseconds(800) && (updatesDuringTheScan >= 10 || !scanning()));
        };
        while (!enough()) {
            const bool during = scanning();
            placeText->SetValue(updates % 2 ? "0.0" : "1.0");
            Click(update);
            ++updates;
            if (during && scanning())
                ++updatesDuringTheScan;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        placeText->SetValue("0.0");
        Click(dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_FALSE(scanner->ShowSettingsDialog(nullptr));
    EXPECT_GT(updatesDuringTheScan, 0) << "no update came while the scan ran (" << updates << " in all)";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scanner->GetState() != ScannerReady && scanner->GetState() != ScannerFailed &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(scanner->GetState(), ScannerReady);
    EXPECT_DOUBLE_EQ(scanner->GetProgress(), 100.0);
    scanner->Close();
    scanner.reset();
    sim::Reset(sim::MachineConfig());
}

// Two scanners from one library: the module's current scanner is the one created last, but each
// dialog's stage buttons move its own scanner's stage, with the positions that dialog shows.
TEST(FerrolinSettingsDialog, StageButtonsDriveTheDialogsOwnScanner)
{
    FerrolinPluginRig rig("    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
                          "    <parameter name=\"motorpresent\" value=\"1\"/>\n"
                          "    <parameter name=\"vmotion\" value=\"20\"/>\n");
    MotorSimulator& motor = rig.motor();
    sim::MachineConfig machine;
    machine.lineRate = 0;
    sim::Reset(machine);

    PluginLibrary library(PluginPath("Ferrolin"), false);
    std::unique_ptr<IScanner01> first = library.CreateScanner();
    first->Open();
    std::unique_ptr<IScanner01> second = library.CreateScanner();  // never opened: no stage behind it
    const size_t before = motor.Lines().size();
    MessageBoxRecorder boxes;
    WithSettingsDialog([&](wxDialog& dialog) {
        static_cast<wxTextCtrl*>(ChildLabelled(dialog, "start", 1))->SetValue("12.0");
        Click(ChildLabelled(dialog, "go to"));  // the first "go to" is the start position's
        Click(dialog.FindWindow(wxID_CANCEL));
    });
    EXPECT_FALSE(first->ShowSettingsDialog(nullptr));
    for (const MessageBoxRecorder::Box& box : boxes.boxes())
        ADD_FAILURE() << "message box: " << box.message;

    // 12 mm at 10 mm a turn, 1.8 degrees a full step and 256 microsteps: 61440 steps.
    const std::vector<std::string> all = motor.LinesOnceContaining("MA 61440");
    std::vector<std::string> expected = ConfigurationTexts(20);
    expected.push_back("MA 61440");
    expected.push_back("PR MV*");
    EXPECT_EQ(FoldPolls(std::vector<std::string>(all.begin() + before, all.end())), expected);
    second.reset();
    first->Close();
    first.reset();
    sim::Reset(sim::MachineConfig());
}

// A settings file holding a value that does not convert: Open fails, and the half-read record is not
// saved over the file; once the user has confirmed every field with OK it is whole again and saved.
TEST(FerrolinSettingsDialog, RecordIsSavedAgainOnlyAfterOkTransferredEveryField)
{
    const std::string settings = "    <parameter name=\"ComPortString\" value=\"COM7\"/>\n"
                                 "    <parameter name=\"motorpresent\" value=\"true\"/>\n"
                                 "    <parameter name=\"vmotion\" value=\"20\"/>\n";
    const std::string original = "<?xml version=\"1.0\"?>\n<Configuration>\n" + settings + "</Configuration>\n";
    for (const wxWindowID button : {wxID_CANCEL, wxID_OK}) {
        SCOPED_TRACE(button == wxID_OK ? "OK" : "update, then Cancel");
        FerrolinPluginRig rig(settings);
        sim::MachineConfig machine;
        machine.lineRate = 0;
        sim::Reset(machine);
        {
            PluginLibrary library(PluginPath("Ferrolin"), false);
            std::unique_ptr<IScanner01> scanner = library.CreateScanner();
            EXPECT_THROW(scanner->Open(), std::exception);
            WithSettingsDialog([&](wxDialog& dialog) {
                static_cast<wxTextCtrl*>(ChildLabelled(dialog, "V motion (mm/s)", 1))->SetValue("33.0");
                Click(ChildLabelled(dialog, "update"));
                Click(dialog.FindWindow(button));
            });
            EXPECT_EQ(scanner->ShowSettingsDialog(nullptr), button == wxID_OK);
            scanner->Close();
            scanner.reset();
        }
        const std::string saved = ReadFile(rig.SettingsFile());
        if (button == wxID_OK) {
            EXPECT_NE(saved.find("<parameter name=\"vmotion\" value=\"33\"/>"), std::string::npos) << saved;
            EXPECT_NE(saved.find("<parameter name=\"motorpresent\" value=\"0\"/>"), std::string::npos) << saved;
        } else {
            EXPECT_EQ(saved, original);
        }
        sim::Reset(sim::MachineConfig());
    }
}

}  // namespace
