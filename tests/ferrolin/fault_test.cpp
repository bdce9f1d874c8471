// Failures of a Ferrolin scan: camera errors (the failures of scans and of Open that both stage
// plug-ins share, settings refused for their range among them: tests/stage_scanners).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ferrolin_rig.h"

namespace {

// A camera that ends in error leaves a broken raster: the scan fails even when the stage is already
// at rest, after the stage has gone to the place position.
TEST(FerrolinFaults, CameraErrorFailsTheScanAfterThePlaceMove)
{
    struct Case {
        const char* name;
        const char* start;
        const char* stop;
    };
    const Case cases[] = {
        {"stage travelling when the camera fails", "2", "12"},
        {"stage at rest when the camera fails", "4", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::MachineConfig machine = FerrolinRig::Machine();
        machine.failEvery = 1;
        FerrolinRig rig(machine);
        rig.StartMotor();
        Settings settings = FerrolinRig::DefaultSettings();
        settings["startpos"] = c.start;
        settings["stoppos"] = c.stop;
        rig.WriteSettings(settings);
        rig.scanner().Open();
        rig.scanner().StartScan();
        // ScannerFailed also shows while the stage still travels; the scan is over once the stage
        // has been sent to the place position and the state is ScannerFailed again.
        std::vector<int> states;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const int state = rig.scanner().GetState();
            if (states.empty() || states.back() != state)
                states.push_back(state);
            if (state == ScannerReady || (state == ScannerFailed && ContainsLine(rig.motor().Lines(), "MA 0")))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), ScannerFailed);
        EXPECT_NE(std::find(states.begin(), states.end(), ScannerMovingToPlace), states.end());
        EXPECT_TRUE(ContainsLine(rig.motor().Lines(), "MA 0")) << "the stage goes to the place position first";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(rig.scanner().GetState(), ScannerFailed);
    }
}

}  // namespace
