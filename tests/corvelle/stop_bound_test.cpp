// Every way out of a Corvelle scan against a device that misbehaves in each way it can: every stop path
// returns within 5 s, and once a stop was asked for, nothing more of a move to the start or of the
// travel goes out. Also the device's name, looked up once per Open.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contract_error.h"
#include "scanner_rig.h"
#include "silent_name_server.h"
#include "wx_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every stop path returns within this, whatever the device does.
const double kStopBound = 5.0;
// The discovery reply's address text in the rows that give the device by name.
const char* const kDeviceName = "corvelle-device.test";
// The silent name server keeps a lookup waiting 10 s: twice as long as any stop may take.
const char* const kResolverOptions = "timeout:5 attempts:2";
const std::string kEsc = "\\x1b";

std::string Hosts(bool withDeviceName)
{
    return std::string("127.0.0.1 localhost\n") + (withDeviceName ? std::string("127.0.0.1 ") + kDeviceName + "\n" : "");
}

enum class Path { StopScan, Delete, Open, DialogStop };

struct StopPath {
    const char* name;
    Path path;
};

struct DeviceMode {
    const char* name;
    std::vector<std::string> faults;  // --fault options, acting once the scan runs
    const char* trigger;              // the call in progress when the stop comes; nullptr: see nameServer
    // The device is given by name, and after Open the name server goes silent for it.
    bool nameServer;
};

const StopPath kPaths[] = {
    {"StopScan", Path::StopScan},
    {"Delete", Path::Delete},
    {"OpenDuringTheScan", Path::Open},
    {"DialogStop", Path::DialogStop},
};

const DeviceMode kModes[] = {
    {"Silent", {"mc.command=hang", "is_capturing=hang", "start_transmit=hang"}, "mc.command ['A 51200']", false},
    // Slow, but inside the call's bound (2 s), with room for the simulator's own time on a loaded
    // machine: the stop comes during the move's configuration.
    {"Slow", {"mc.command=slow:1.5", "is_capturing=slow:1.5", "start_transmit=slow:1.5"}, "mc.command ['D 51200']",
     false},
    {"Trickling", {"mc.command=trickle:0.5", "is_capturing=trickle:0.5", "start_transmit=trickle:0.5"},
     "mc.command ['A 51200']", false},
    {"InterimAnswers", {"mc.command=interim:1", "is_capturing=interim:1", "start_transmit=interim:1"},
     "mc.command ['A 51200']", false},
    {"SilentNameServer", {}, nullptr, true},
};

void PrintTo(const StopPath& path, std::ostream* out)
{
    *out << path.name;
}

void PrintTo(const DeviceMode& mode, std::ostream* out)
{
    *out << mode.name;
}

using StopCase = std::tuple<StopPath, DeviceMode>;

// The calls the device received after its first `from` calls, up to the next discovery request (the
// one of an Open that follows the stop), in order.
std::vector<std::string> CallsAfter(const CorvelleDevice& device, std::size_t from)
{
    std::vector<std::string> calls;
    std::size_t seen = 0;
    std::istringstream lines(device.Output());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t kind = line.find(' ');
        if (kind == std::string::npos)
            continue;
        if (line.compare(kind, 6, " call ") == 0) {
            if (seen++ >= from)
                calls.push_back(line.substr(kind + 6));
        } else if (line.compare(kind, 5, " udp ") == 0 && seen >= from) {
            break;
        }
    }
    return calls;
}

// The first button labelled `label` among the window's descendants.
wxButton* FindButton(wxWindow* window, const wxString& label)
{
    for (wxWindow* child : window->GetChildren()) {
        if (wxButton* button = dynamic_cast<wxButton*>(child))
            if (button->GetLabel() == label)
                return button;
        if (wxButton* found = FindButton(child, label))
            return found;
    }
    return nullptr;
}

class CorvelleStopBound : public ::testing::TestWithParam<StopCase> {};

TEST_P(CorvelleStopBound, ReturnsInTimeAndSendsNoMoveAfterTheStop)
{
    const StopPath& path = std::get<0>(GetParam());
    const DeviceMode& mode = std::get<1>(GetParam());

    // The faults act from the scan on: Open itself meets a sound device.
    TempDir scratch;
    const std::string faultSwitch = scratch / "faults-on";
    std::vector<std::string> options = {"--time-scale", "40", "--faults-while", faultSwitch};
    for (const std::string& fault : mode.faults) {
        options.push_back("--fault");
        options.push_back(fault);
    }
    std::unique_ptr<SilentNameServer> names;
    if (mode.nameServer) {
        names = std::make_unique<SilentNameServer>(Hosts(true), kResolverOptions);
        options.push_back("--address");
        options.push_back(kDeviceName);
    }
    // 10 mm to the start at 80 mm/s, forty times slower: 5 s, so the stop comes while the stage goes
    // to the start.
    CorvelleRig rig(CorvelleRig::StageSettings(), options);
    MessageBoxRecorder boxes;
    ASSERT_NO_THROW(rig.scanner().Open());
    WriteFile(faultSwitch, "");
    const std::size_t opened = rig.Calls().size();
    rig.scanner().StartScan();

    std::size_t from = 0;
    if (mode.nameServer) {
        ASSERT_TRUE(WaitUntil([&] { return FindCall(rig.Calls(opened), "mc.command ['PR MV']") >= 0; }, 20))
            << rig.device().Output();
        names->ReplaceHosts(Hosts(false));
        from = rig.Calls().size();
        // Long enough for a lookup of the name to be waiting on the silent server.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
        int trigger = -1;
        ASSERT_TRUE(WaitUntil([&] { return (trigger = FindCall(rig.Calls(opened), mode.trigger)) >= 0; }, 20))
            << rig.device().Output();
        from = opened + static_cast<std::size_t>(trigger) + 1;
    }

    double seconds = -1;
    Clock::time_point begin = Clock::now();
    switch (path.path) {
    case Path::StopScan:
        rig.scanner().StopScan();
        seconds = SecondsSince(begin);
        EXPECT_NE(rig.scanner().GetState(), ScannerMovingToStart);
        break;
    case Path::Delete:
        rig.DeleteScanner();
        seconds = SecondsSince(begin);
        break;
    case Path::Open: {
        // Open stops the scan before anything else; its own steps may take their time after that.
        std::thread opener([&rig] {
            try {
                rig.scanner().Open();
            } catch (const IScannerBase::Exception&) {
            }
        });
        EXPECT_TRUE(WaitUntil(
            [&rig] {
                const int state = rig.scanner().GetState();
                return state != ScannerMovingToStart && state != ScannerAcquiring;
            },
            30));
        seconds = SecondsSince(begin);
        std::remove(faultSwitch.c_str());  // Open's own steps meet a sound device
        opener.join();
        break;
    }
    case Path::DialogStop:
        wxTheApp->CallAfter([&] {
            wxDialog* dialog = nullptr;
            for (wxWindow* window : wxTopLevelWindows)
                if (wxDialog* shown = dynamic_cast<wxDialog*>(window))
                    if (shown->IsModal() && shown->GetTitle() == "generic scanner settings")
                        dialog = shown;
            ASSERT_NE(dialog, nullptr);
            wxButton* stop = FindButton(dialog, "STOP");
            ASSERT_NE(stop, nullptr);
            begin = Clock::now();
            Click(stop);
            seconds = SecondsSince(begin);
            dialog->EndModal(wxID_CANCEL);
        });
        EXPECT_FALSE(rig.scanner().ShowSettingsDialog(nullptr));
        break;
    }
    std::cout << "stop time, " << path.name << ", " << mode.name << ": " << seconds << " s" << std::endl;
    RecordProperty("stop_seconds", std::to_string(seconds));
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, kStopBound);

    const std::vector<std::string> after = CallsAfter(rig.device(), from);
    if (path.path == Path::DialogStop) {
        // The dialog's STOP stops the stage, not the scan.
        EXPECT_FALSE(rig.device().WaitForLog("call", "mc.command ['" + kEsc + "']").empty()) << rig.device().Output();
        return;
    }
    // Once the stop was asked for, no text of a move: only the motion polls in progress and the ESC.
    for (const std::string& text : RelayTexts(after))
        EXPECT_TRUE(text == "PR MV" || text == kEsc) << text << " after the stop: " << ::testing::PrintToString(after);
    EXPECT_EQ(CountCalls(after, "CCamera.start_transmit"), 0) << ::testing::PrintToString(after);
}

INSTANTIATE_TEST_SUITE_P(PathsAndDevices, CorvelleStopBound,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kModes)),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The name is looked up once per Open: with the name server silent for it from then on, a whole scan
// still reaches the device, its relay and its pixel channel, at the speed of a numeric address.
TEST(CorvelleDeviceName, IsLookedUpOncePerOpen)
{
    SilentNameServer names(Hosts(true), kResolverOptions);
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--address", kDeviceName, "--pixel-pace", "stage"});
    ASSERT_NO_THROW(rig.scanner().Open());
    names.ReplaceHosts(Hosts(false));
    const std::vector<int> states = rig.Scan(30);
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(states.back(), ScannerReady) << rig.device().Output();
    EXPECT_EQ(CheckChartImage(rig.scanner().GetRasterDescriptor(), CorvelleRig::kStageLines), "");
}

TEST(CorvelleDeviceName, ALookupThatGetsNoAnswerFailsOpenInTime)
{
    SilentNameServer names(Hosts(false), kResolverOptions);
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--address", kDeviceName});
    const Clock::time_point begin = Clock::now();
    const std::string error = ContractError([&] { rig.scanner().Open(); });
    // The lookup's bound (2 s) and a margin for a loaded machine; the silent server alone waits 10 s.
    EXPECT_LT(SecondsSince(begin), 3.5);
    EXPECT_EQ(WithoutSuffix(error, "Corvelle"),
              std::string("cannot resolve the scanner device's address \"") + kDeviceName + "\": no answer within 2 s");
    EXPECT_EQ(rig.Calls(), std::vector<std::string>()) << "nothing may reach the device";
}

}  // namespace
