// Whole scans of both stage plug-ins through the loaded plug-in: the texts the stage receives, the
// states, every line of the image against the grabbers' chart, a second start, and a failing grabber.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "stage_plugin.h"

namespace {

class StageScannerScan : public ::testing::TestWithParam<const StagePlugin*> {
protected:
    const StagePlugin& scanner() const { return *GetParam(); }
};

TEST_P(StageScannerScan, WithMotorSendsTheMovesInOrderAndFillsEveryLine)
{
    const std::unique_ptr<StageRig> rig = scanner().MakeRig();
    rig->StartMotor();
    rig->WriteSettings(scanner().DefaultSettings());
    rig->scanner().Open();
    ASSERT_EQ(rig->scanner().GetState(), ScannerReady);

    rig->scanner().StartScan();
    const std::vector<int> states = rig->WatchScan();
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(states.back(), ScannerReady);
    // StartScan sets ScannerAcquiring; the scan thread may replace it before the first look.
    EXPECT_TRUE(states.front() == ScannerAcquiring || states.front() == ScannerMovingToStart) << states.front();
    ExpectStageScanOrder(states);

    EXPECT_EQ(FoldPolls(rig->motor().Lines()), DefaultStageScanTexts());

    EXPECT_DOUBLE_EQ(rig->scanner().GetProgress(), 100.0);
    scanner().ExpectDefaultImage(rig->scanner().GetRasterDescriptor());
}

TEST_P(StageScannerScan, WithoutMotorSendsNothingAndFillsEveryLine)
{
    const std::unique_ptr<StageRig> rig = scanner().MakeRig();
    OpenWithoutStage(*rig, scanner().DefaultSettings());
    rig->scanner().StartScan();
    const std::vector<int> states = rig->WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    EXPECT_EQ(std::count(states.begin(), states.end(), ScannerMovingToStart), 0);
    EXPECT_EQ(std::count(states.begin(), states.end(), ScannerMovingToPlace), 0);
    EXPECT_TRUE(rig->motor().Lines().empty());
    scanner().ExpectDefaultImage(rig->scanner().GetRasterDescriptor());
}

// A start before Open or during a scan is refused as busy and leaves the scan alone; the scan after
// the first one ends is accepted, into the same buffer.
TEST_P(StageScannerScan, StartWhenNotReadyIsBusyAndLeavesTheScanAlone)
{
    const std::unique_ptr<StageRig> rig = scanner().MakeRig();
    rig->StartMotor();
    rig->WriteSettings(scanner().DefaultSettings());
    const auto busy = [&] {
        try {
            rig->scanner().StartScan();
        } catch (const IScannerBase::Exception& error) {
            EXPECT_FALSE(error.flag);
            EXPECT_TRUE(scanner().IsError(error.what(), "Scanner is busy!")) << error.what();
            return true;
        }
        return false;
    };
    EXPECT_TRUE(busy()) << "before Open";
    EXPECT_EQ(rig->scanner().GetState(), ScannerCreated);
    rig->scanner().Open();
    rig->scanner().StartScan();
    EXPECT_TRUE(busy()) << "while scanning";
    const std::vector<int> states = rig->WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    scanner().ExpectChart(rig->scanner().GetRasterDescriptor());

    const unsigned char* buffer = rig->scanner().GetRasterDescriptor().data;
    rig->scanner().StartScan();
    const std::vector<int> again = rig->WatchScan();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), ScannerReady);
    EXPECT_EQ(rig->scanner().GetRasterDescriptor().data, buffer);
    scanner().ExpectChart(rig->scanner().GetRasterDescriptor());
}

// A capture that ends in error fails the scan with what failed, and the scanner refuses the next one
// until Open.
TEST_P(StageScannerScan, FailingGrabberFailsTheScanUntilTheNextOpen)
{
    sim::MachineConfig machine = scanner().Machine();
    machine.failEvery = 1;  // every block comes back with an error
    const std::unique_ptr<StageRig> rig = scanner().MakeRig(machine);
    OpenWithoutStage(*rig, scanner().DefaultSettings());
    const ObservedScan scan = ScanWithDebugOutput(*rig);
    std::vector<int> states = scan.states;
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerFailed);
    EXPECT_DOUBLE_EQ(rig->scanner().GetProgress(), 0.0);
    // Failures before the capture count too: the run is at least 11 long.
    const std::regex failure(std::string(scanner().name) + ": scan failed: " +
                             (scanner().plugin == StagePlugin::Plugin::Ferrolin
                                  ? "the frame grabber failed (\\d+) requests in a row \\(the last: request result "
                                    "Error\\)\n"
                                  : "the frame grabbers gave (\\d+) unusable pairs of blocks in a row \\(the last: "
                                    "grabber 1: request result Error, grabber 2: request result Error\\)\n"));
    std::smatch told;
    ASSERT_TRUE(std::regex_search(scan.debugOutput, told, failure)) << scan.debugOutput;
    EXPECT_GE(std::stoi(told[1]), 11);

    try {
        rig->scanner().StartScan();
        ADD_FAILURE() << "a failed scanner must refuse to start";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_TRUE(scanner().IsError(error.what(), "Scanner is busy!")) << error.what();
    }
    EXPECT_EQ(rig->scanner().GetState(), ScannerFailed);

    rig->scanner().Close();
    sim::Reset(scanner().Machine());
    rig->scanner().Open();
    EXPECT_EQ(rig->scanner().GetState(), ScannerReady);
    rig->scanner().StartScan();
    states = rig->WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    scanner().ExpectChart(rig->scanner().GetRasterDescriptor());
}

INSTANTIATE_OVER_STAGE_SCANNERS(StageScannerScan);

}  // namespace
