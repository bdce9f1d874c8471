// A Ferrolin scan whose camera delivers no lines: 5 s without a block, with the stage at the end of
// its travel, fail the scan instead of leaving it acquiring for ever.
#include <gtest/gtest.h>

#include <algorithm>

#include "ferrolin_rig.h"

namespace {

TEST(FerrolinLimits, ACameraThatDeliversNoLinesFailsTheScanAfterFiveSeconds)
{
    sim::MachineConfig machine = FerrolinRig::Machine();
    machine.lineRate = 0;
    FerrolinRig rig(machine);
    rig.StartMotor();
    rig.WriteSettings(FerrolinRig::DefaultSettings());
    rig.scanner().Open();
    const ObservedScan scan = ScanWithDebugOutput(rig);
    ASSERT_FALSE(scan.states.empty()) << "the scan did not end";
    EXPECT_EQ(scan.states.back(), ScannerFailed);
    EXPECT_GE(scan.seconds, 5.0);
    EXPECT_LT(scan.seconds, 5.0 + 20.0);
    EXPECT_NE(scan.debugOutput.find("Ferrolin: scan failed: the camera delivered no lines for 5 s (0 of 400 output "
                                    "lines)\n"),
              std::string::npos)
        << scan.debugOutput;
    EXPECT_NE(std::find(scan.states.begin(), scan.states.end(), ScannerMovingToPlace), scan.states.end());
    EXPECT_TRUE(ContainsLine(rig.motor().LinesOnceContaining("MA 0"), "MA 0")) << "the stage is put away";
}

}  // namespace
