// Ending a Gemmaris scan early where only Gemmaris has the phase: the wait for the sync marker. The
// phases both stage plug-ins share are in tests/stage_scanners.
#include <gtest/gtest.h>

#include <chrono>

#include "gemmaris_rig.h"

namespace {

const std::string kEsc = "\\x1b";

// Soft sync on grabbers that never show the marker: the scan waits for it with the stage travelling
// (40 mm to the start, then 40 mm of travel, at 20 mm/s), and a stop then stops the stage.
TEST(GemmarisCancel, WhileWaitingForTheSyncMarkerStopsTheStage)
{
    GemmarisRig rig;
    rig.StartMotor();
    Settings settings = GemmarisRig::DefaultSettings();
    settings["startpos"] = "40";
    settings["stoppos"] = "80";
    settings["placepos"] = "-2";
    settings["softsync"] = "1";
    rig.WriteSettings(settings);
    rig.scanner().Open();
    rig.scanner().StartScan();
    ASSERT_TRUE(rig.WaitForState({ScannerWaiting}));
    const auto begin = std::chrono::steady_clock::now();
    rig.scanner().StopScan();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 5.0);
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 0.0);
    EXPECT_TRUE(ContainsLine(rig.motor().LinesOnceContaining(kEsc), kEsc));
    // The scanner takes the next scan.
    rig.scanner().StartScan();
    rig.scanner().StopScan();
}

}  // namespace
