// Failed scans of both stage plug-ins against the stage simulator: what a capture start would fail on
// is found before the stage moves; any later failure (a camera error, no sync marker, a motion answer
// that is not 0 or 1) stops the stage with one ESC after its last move before the scan ends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "stage_plugin.h"

namespace {

// A travel whose phases each take a second or so: the stage moves five times slower than real.
const std::vector<std::string> kSlowStage = {"--time-scale", "5"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// Heuristic or strict overcommit refuses a mapping larger than the machine's memory at once; with
// "always" every mapping succeeds, and only touching its pages would fail. AddressSanitizer's heap,
// which serves the buffers in its builds, reports an impossible size instead of failing it.
bool HugeMappingsFail()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int value = 0;
    return (mode >> value) && value != 1;
#endif
}

struct FailureCase {
    std::string name;
    Settings changes;                // on the plug-in's defaults (a 4 mm travel from 2 mm)
    std::vector<std::string> stage;  // the stage simulator's options
    int failEvery;                   // the grabbers fail every that many blocks (0: never)
    bool closeFirst;                 // Close after Open: the camera is not open
    // The failure text after "<plug-in>: scan failed: " (its start); empty: not looked at.
    std::function<std::string(const StagePlugin&)> text;
    bool moves;          // a move goes out before the failure
    bool captureStarts;  // the capture is armed before the failure
};

std::function<std::string(const StagePlugin&)> Text(const std::string& text)
{
    return [text](const StagePlugin&) { return text; };
}

std::vector<FailureCase> Cases()
{
    std::vector<FailureCase> cases = {
        {"CaptureStartWithTheScannerClosed", {}, {}, 0, true, Text("device not open"), false, false},
        // 10 m at 1 mm/s and 100,000 lines/s: 10^9 lines, 768 GB of Ferrolin's raster, and beyond the
        // image record for Gemmaris (25 camera lines summed into each of 4 * 10^7 output lines).
        {"CaptureStartWithARasterTooLarge",
         {{"startpos", "-5000"}, {"stoppos", "5000"}, {"linespersec", "100000"}, {"vmotion", "1"},
          {"ccdresolution", "100000"}},
         {},
         0,
         false,
         [](const StagePlugin& scanner) {
             return scanner.plugin == StagePlugin::Plugin::Ferrolin
                        ? std::string("not enough memory for a raster of 1000000000 lines (768000000000 bytes)")
                        : std::string("invalid scan settings: the capture length gives a raster too large for "
                                      "the image record");
         },
         false,
         false},
        // The text of a camera error is the camera's; the stage is what this case looks at.
        {"CameraErrorWhileTravelling", {}, kSlowStage, 1, false, Text(""), true, true},
        {"SoftSyncWithoutAMarker", {{"softsync", "1"}}, kSlowStage, 0, false,
         Text("no sync marker was seen before the stage ended its travel ("), true, true},
        {"SoftSyncWithoutAMarkerOrAStage", {{"softsync", "1"}, {"motorpresent", "0"}}, {}, 0, false,
         Text("no sync marker was seen within "), false, true},
    };
    const struct {
        const char* name;
        const char* answer;
    } answers[] = {{"Garbled", "x1"}, {"Empty", ""}};
    const struct {
        const char* name;
        const char* move;  // the answers go wrong from the first query after this move on
        bool captureStarts;
    } phases[] = {{"MovingToTheStart", "1", false}, {"Travelling", "2", true}, {"MovingToPlace", "3", true}};
    for (const auto& answer : answers) {
        const std::string text = std::string("motor controller: read error: the answer to \"PR MV\" is \"PR MV\\r\\n") +
                                 answer.answer + "\\r\\n>\", not 0 or 1";
        for (const auto& phase : phases)
            cases.push_back({std::string(answer.name) + "MotionAnswer" + phase.name, {},
                             With(kSlowStage, {"--motion-answer", answer.answer, "--motion-answer-from-move", phase.move}),
                             0, false, Text(text), true, phase.captureStarts});
    }
    return cases;
}

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

using FailureParam = std::tuple<const StagePlugin*, FailureCase>;

class StageScannerFailure : public ::testing::TestWithParam<FailureParam> {};

TEST_P(StageScannerFailure, EndsFailedWithItsTextAndTheStageStopped)
{
    const StagePlugin& scanner = *std::get<0>(GetParam());
    const FailureCase& c = std::get<1>(GetParam());
    if (c.name == "CaptureStartWithARasterTooLarge" && scanner.plugin == StagePlugin::Plugin::Ferrolin &&
        !HugeMappingsFail())
        GTEST_SKIP() << "no mapping fails here for its size alone";
    sim::MachineConfig machine = scanner.Machine();
    machine.failEvery = c.failEvery;
    const std::unique_ptr<StageRig> rig = scanner.MakeRig(machine);
    rig->StartMotor(c.stage);
    Settings settings = scanner.DefaultSettings();
    for (const auto& change : c.changes)
        settings[change.first] = change.second;
    rig->WriteSettings(settings);
    ASSERT_NO_THROW(rig->scanner().Open());
    if (c.closeFirst)
        rig->scanner().Close();
    const std::size_t opened = rig->motor().Lines().size();

    testing::internal::CaptureStderr();
    rig->scanner().StartScan();
    // A camera error shows as ScannerFailed while the stage still travels: the scan is over once the
    // stage is stopped after its last move and the state is ScannerFailed again.
    std::vector<int> states;
    try {
        states = rig->WatchScan(30);
    } catch (const ScanDidNotEnd&) {
    }
    ExpectTheStageStoppedAfterTheLastMove(rig->motor(), opened, c.moves);
    EXPECT_TRUE(rig->WaitForState({ScannerFailed}, 10));
    // The ESC goes out before the scan thread ends: a moment more for the thread's last line.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string debugOutput = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(rig->scanner().GetState(), ScannerFailed);
    const std::string text = c.text(scanner);
    if (!text.empty())
        EXPECT_NE(debugOutput.find(std::string(scanner.name) + ": scan failed: " + text), std::string::npos)
            << debugOutput;
    if (!c.captureStarts)
        EXPECT_EQ(rig->scanner().GetRasterDescriptor().data, nullptr) << "the camera must not start";
}

INSTANTIATE_TEST_SUITE_P(Both, StageScannerFailure,
                         ::testing::Combine(::testing::Values(&kFerrolin, &kGemmaris), ::testing::ValuesIn(Cases())),
                         [](const ::testing::TestParamInfo<FailureParam>& info) {
                             return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
