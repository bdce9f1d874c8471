// Ending a Gemmaris scan early: StopScan in each phase, Open and Close during a scan, and deleting
// the scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "capture_polling.h"
#include "gemmaris_rig.h"

namespace {

const std::string kEsc = "\\x1b";

// A scan whose phases each last seconds: 40 mm to the start, 40 mm of travel (3000 camera lines at
// the producers' 2000 lines/s), 82 mm back to the place position, all at 20 mm/s.
Settings SlowScan()
{
    Settings settings = GemmarisRig::DefaultSettings();
    settings["startpos"] = "40";
    settings["stoppos"] = "80";
    settings["placepos"] = "-2";
    return settings;
}

TEST(GemmarisCancel, StopScanInEachPhase)
{
    struct Case {
        const char* name;
        Settings changes;
        // Waits until the scan is in the phase to cancel.
        std::function<bool(GemmarisRig&)> reached;
        bool stageStopped;  // ESC sent after the cancel
        double progress;    // after the stop: 0 unless the capture had completed
    };
    const std::vector<Case> cases = {
        {"moving to the start", {},
         [](GemmarisRig& rig) { return rig.WaitForState({ScannerMovingToStart}); }, true, 0.0},
        {"capturing while the stage travels", {},
         [](GemmarisRig& rig) {
             return WaitUntil([&] { return rig.scanner().GetProgress() > 0.0; }, 30) &&
                    rig.scanner().GetState() == ScannerAcquiring;
         },
         true, 0.0},
        {"waiting for the sync marker", {{"softsync", "1"}},
         [](GemmarisRig& rig) { return rig.WaitForState({ScannerWaiting}); }, true, 0.0},
        {"moving to the place position", {{"stoppos", "42"}},
         [](GemmarisRig& rig) { return rig.WaitForState({ScannerMovingToPlace}); }, false, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GemmarisRig rig;
        rig.StartMotor();
        Settings settings = SlowScan();
        for (const auto& change : c.changes)
            settings[change.first] = change.second;
        rig.WriteSettings(settings);
        rig.scanner().Open();
        rig.scanner().StartScan();
        ASSERT_TRUE(c.reached(rig));
        const auto begin = std::chrono::steady_clock::now();
        rig.scanner().StopScan();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 5.0);
        EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
        EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), c.progress);
        if (c.stageStopped) {
            EXPECT_TRUE(ContainsLine(rig.motor().LinesOnceContaining(kEsc), kEsc));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(ContainsLine(LinesAfter(rig.motor().Lines(), "MA -10239"), kEsc));
        }
        // The scanner takes the next scan.
        rig.scanner().StartScan();
        rig.scanner().StopScan();
    }
}

// A scan cancelled before its capture starts reports 0, not the completed scan before it (the same
// settings, no Open between: the camera still holds that scan's 100).
TEST(GemmarisCancel, AfterACompletedScanTheMoveToStartReportsProgressZero)
{
    GemmarisRig rig;
    rig.StartMotor();
    Settings settings = SlowScan();
    settings["stoppos"] = "42";
    rig.WriteSettings(settings);
    ExpectCancelAtTheStartReadsProgressZero(rig);
}

// Open and Close reach what a running scan uses (settings, grabbers, raster): each stops the scan
// first, and the scanner stays usable.
TEST(GemmarisCancel, OpenAndCloseDuringTheCaptureStopTheScanFirst)
{
    for (bool reopen : {true, false}) {
        SCOPED_TRACE(reopen ? "Open" : "Close");
        GemmarisRig rig;
        rig.StartMotor();
        rig.WriteSettings(SlowScan());
        rig.scanner().Open();
        rig.scanner().StartScan();
        ASSERT_TRUE(WaitUntil([&] { return rig.scanner().GetProgress() > 0.0; }, 30));
        if (reopen) {
            rig.scanner().Open();
            EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
            EXPECT_TRUE(ContainsLine(rig.motor().LinesOnceContaining(kEsc), kEsc));
            rig.scanner().StartScan();
            rig.scanner().StopScan();
        } else {
            rig.scanner().Close();
            EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
            EXPECT_EQ(rig.scanner().GetRasterDescriptor().data, nullptr);
            EXPECT_TRUE(ContainsLine(rig.motor().LinesOnceContaining(kEsc), kEsc));
        }
    }
}

TEST(GemmarisCancel, DeletingTheScannerEndsTheScanThenSavesTheSettings)
{
    GemmarisRig rig;
    rig.StartMotor();
    rig.WriteSettings(SlowScan());
    rig.scanner().Open();
    rig.scanner().StartScan();
    ASSERT_TRUE(rig.WaitForState({ScannerMovingToStart}));
    rig.DeleteScanner();
    const std::string saved = ReadFile(rig.SettingsFile());
    EXPECT_NE(saved.find("name=\"stoppos\""), std::string::npos);
    EXPECT_NE(saved.find("value=\"80\""), std::string::npos);
}

}  // namespace
