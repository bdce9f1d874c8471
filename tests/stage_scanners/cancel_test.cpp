// Ending a scan of either stage plug-in early: StopScan in each phase, Open and Close during the
// capture, and deleting the scanner.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "polling.h"
#include "stage_plugin.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\\x1b";
// The stage texts of the slow scan (5120 steps/mm): the move to 40 mm, the travel to 80 mm, and the
// place move to -2 mm (-10240 + 0.5 truncated toward zero).
const std::string kStartMove = "MA 204800";
const std::string kTravel = "MA 409600";
const std::string kPlaceMove = "MA -10239";

class StageScannerCancel : public ::testing::TestWithParam<const StagePlugin*> {
protected:
    // A scan whose phases each last seconds: 40 mm to the start, 40 mm of travel, 82 mm back to the
    // place position, all at 20 mm/s; `stoppos` shortens the travel. Started at once.
    void StartSlowScan(const char* stoppos = "80")
    {
        m_rig = GetParam()->MakeRig();
        m_rig->StartMotor();
        Settings settings = GetParam()->DefaultSettings();
        settings["startpos"] = "40";
        settings["stoppos"] = stoppos;
        settings["placepos"] = "-2";
        m_rig->WriteSettings(settings);
        m_rig->scanner().Open();
        m_rig->scanner().StartScan();
    }
    IScanner01& scanner() { return m_rig->scanner(); }
    MotorSimulator& motor() { return m_rig->motor(); }
    // Waits for the capture to run (progress above 0) while the stage travels.
    void WaitForCapture()
    {
        ASSERT_TRUE(m_rig->WaitForState({ScannerAcquiring, ScannerMovingToStart}));
        ASSERT_TRUE(m_rig->WaitForState({ScannerMovingToStart}));
        ASSERT_TRUE(WaitUntil([&] { return scanner().GetProgress() > 0.0; }, 30));
        ASSERT_EQ(scanner().GetState(), ScannerAcquiring);
    }
    // Runs `end` (a stop, a Close, ...) and expects it to return within `seconds`, the scanner ready.
    void ExpectEndsWithin(const std::function<void()>& end, double seconds)
    {
        const auto begin = Clock::now();
        end();
        EXPECT_LT(SecondsSince(begin), seconds);
        EXPECT_EQ(scanner().GetState(), ScannerReady);
    }
    void ExpectStopWithin5Seconds()
    {
        ExpectEndsWithin([this] { scanner().StopScan(); }, 5.0);
    }
    // The scanner takes the next scan after a stop.
    void ExpectTakesTheNextScan()
    {
        scanner().StartScan();
        scanner().StopScan();
        EXPECT_EQ(scanner().GetState(), ScannerReady);
    }

    std::unique_ptr<StageRig> m_rig;
};

TEST_P(StageScannerCancel, DuringTheMoveToStartStopsTheStageAndNeverStartsTheCamera)
{
    StartSlowScan();
    ASSERT_TRUE(m_rig->WaitForState({ScannerMovingToStart}));
    // The move to the start takes 2 s once sent; stop as soon as it is under way.
    ASSERT_TRUE(ContainsLine(motor().LinesOnceContaining(kStartMove), kStartMove));
    ExpectStopWithin5Seconds();
    const std::vector<std::string> lines = motor().LinesOnceContaining(kEsc);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kEsc);
    EXPECT_TRUE(ContainsLine(lines, kStartMove));
    EXPECT_FALSE(ContainsLine(lines, kTravel)) << "the travel must not start";
    EXPECT_EQ(scanner().GetRasterDescriptor().data, nullptr) << "the camera must not start";
    EXPECT_DOUBLE_EQ(scanner().GetProgress(), 0.0);
    ExpectTakesTheNextScan();
}

TEST_P(StageScannerCancel, DuringTheCaptureAbortsTheCameraAndStopsTheStage)
{
    StartSlowScan();
    WaitForCapture();
    ExpectStopWithin5Seconds();
    EXPECT_DOUBLE_EQ(scanner().GetProgress(), 0.0);
    const std::vector<std::string> afterTravel = LinesAfter(motor().LinesOnceContaining(kEsc), kTravel);
    EXPECT_TRUE(ContainsLine(afterTravel, kEsc));
    EXPECT_FALSE(ContainsLine(afterTravel, kPlaceMove)) << "no move to the place position";
    ExpectTakesTheNextScan();
}

TEST_P(StageScannerCancel, DuringTheMoveToPlaceEndsAtOnceWithoutStop)
{
    StartSlowScan("42");
    ASSERT_TRUE(m_rig->WaitForState({ScannerMovingToPlace}, 60));
    // Stop once the place move is sent (it takes 2 s), not a guessed time after the state changed.
    ASSERT_TRUE(ContainsLine(motor().LinesOnceContaining(kPlaceMove), kPlaceMove));
    ExpectStopWithin5Seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a stray ESC to arrive
    const std::vector<std::string> afterPlace = LinesAfter(motor().Lines(), kPlaceMove);
    ASSERT_NE(afterPlace.size(), motor().Lines().size()) << "the place move was sent";
    EXPECT_FALSE(ContainsLine(afterPlace, kEsc));
    // The capture completed before the stop: the image is whole and keeps its 100.
    EXPECT_DOUBLE_EQ(scanner().GetProgress(), 100.0);
    ExpectTakesTheNextScan();
}

// Deleting the scanner in either phase of the stage ends the scan (the stage stopped) before the
// settings are saved.
TEST_P(StageScannerCancel, DeletingTheScannerEndsTheScanThenSavesTheSettings)
{
    for (bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "capturing" : "moving to the start");
        StartSlowScan();
        if (capturing)
            WaitForCapture();
        else
            ASSERT_TRUE(m_rig->WaitForState({ScannerMovingToStart}));
        const auto begin = Clock::now();
        m_rig->DeleteScanner();
        EXPECT_LT(SecondsSince(begin), 10.0);
        const std::string file = ReadFile(m_rig->SettingsFile());
        // All twenty keys come back, the stored ones with their values.
        EXPECT_NE(file.find("<parameter name=\"startpos\" value=\"40\"/>"), std::string::npos) << file;
        EXPECT_NE(file.find("<parameter name=\"stoppos\" value=\"80\"/>"), std::string::npos) << file;
        EXPECT_NE(file.find("<parameter name=\"motorpresent\" value=\"1\"/>"), std::string::npos) << file;
        EXPECT_NE(file.find("<parameter name=\"accel\" value=\"10\"/>"), std::string::npos) << file;
        EXPECT_NE(file.find("<parameter name=\"scanmode\" value=\"0\"/>"), std::string::npos) << file;
        const std::vector<std::string> lines = motor().LinesOnceContaining(kEsc);
        EXPECT_TRUE(ContainsLine(capturing ? LinesAfter(lines, kTravel) : lines, kEsc));
        m_rig.reset();
    }
}

// Open during a scan stops the scan first: nothing of the old scan runs on after Open returns, and
// the scanner stays usable.
TEST_P(StageScannerCancel, OpenDuringTheCaptureStopsTheScanFirst)
{
    StartSlowScan();
    WaitForCapture();
    scanner().Open();
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    EXPECT_TRUE(ContainsLine(LinesAfter(motor().LinesOnceContaining(kEsc), kTravel), kEsc));
    const size_t sent = motor().Lines().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    EXPECT_EQ(motor().Lines().size(), sent) << "the old scan must not go on to the place move";

    m_rig->WriteSettings(GetParam()->DefaultSettings());
    scanner().Open();
    scanner().StartScan();
    const std::vector<int> states = m_rig->WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
}

// Close during a scan stops the scan before the camera and its raster go away.
TEST_P(StageScannerCancel, CloseDuringTheCaptureStopsTheScanFirst)
{
    StartSlowScan();
    WaitForCapture();
    ExpectEndsWithin([this] { scanner().Close(); }, 10.0);
    EXPECT_EQ(scanner().GetRasterDescriptor().data, nullptr);
    EXPECT_TRUE(ContainsLine(LinesAfter(motor().LinesOnceContaining(kEsc), kTravel), kEsc));
    EXPECT_FALSE(ContainsLine(LinesAfter(motor().Lines(), kTravel), kPlaceMove));
}

// A scan cancelled before its capture starts reports 0, not the completed scan before it (the same
// settings, no Open between: the camera still holds that scan's 100).
TEST_P(StageScannerCancel, AfterACompletedScanTheMoveToStartReportsProgressZero)
{
    m_rig = GetParam()->MakeRig();
    m_rig->StartMotor({"--time-scale", "0.5"});
    Settings settings = GetParam()->DefaultSettings();
    settings["startpos"] = "40";
    settings["stoppos"] = "44";
    settings["placepos"] = "-2";  // each scan starts 42 mm away from its start position
    m_rig->WriteSettings(settings);
    ExpectCancelAtTheStartReadsProgressZero(*m_rig);
}

INSTANTIATE_OVER_STAGE_SCANNERS(StageScannerCancel);

}  // namespace
