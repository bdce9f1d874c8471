// Ending a scan early: StopScan in each phase, Open and Close during a scan, and deleting the scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ferrolin_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

const std::string kEsc = "\\x1b";
// -2 mm: -10240 + 0.5 truncated toward zero.
const std::string kPlaceMove = "MA -10239";

// A scan whose phases each last seconds: 40 mm to the start, 40 mm of travel (4000 lines at the
// producer's 2000 lines/s), 82 mm back to the place position, all at 20 mm/s.
Settings SlowScan()
{
    Settings settings = FerrolinRig::DefaultSettings();
    settings["startpos"] = "40";
    settings["stoppos"] = "80";
    settings["placepos"] = "-2";
    return settings;
}

class FerrolinCancel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rig.StartMotor();
        m_rig.WriteSettings(SlowScan());
        m_rig.scanner().Open();
        m_rig.scanner().StartScan();
    }
    IScanner01& scanner() { return m_rig.scanner(); }
    // Waits for the capture to run (progress above 0).
    void WaitForCapture()
    {
        ASSERT_TRUE(m_rig.WaitForState({ScannerAcquiring, ScannerMovingToStart}));
        ASSERT_TRUE(m_rig.WaitForState({ScannerMovingToStart}));
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (scanner().GetProgress() <= 0.0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(scanner().GetProgress(), 0.0);
        ASSERT_EQ(scanner().GetState(), ScannerAcquiring);
    }

    FerrolinRig m_rig;
};

TEST_F(FerrolinCancel, DuringTheMoveToStartStopsTheStageAndNeverStartsTheCamera)
{
    ASSERT_TRUE(m_rig.WaitForState({ScannerMovingToStart}));
    // The move to the start takes 2 s once sent; stop as soon as it is under way.
    ASSERT_TRUE(ContainsLine(m_rig.motor().LinesOnceContaining("MA 204800"), "MA 204800"));
    const auto begin = Clock::now();
    scanner().StopScan();
    EXPECT_LT(SecondsSince(begin), 5.0);
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    const std::vector<std::string> lines = m_rig.motor().LinesOnceContaining(kEsc);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kEsc);
    EXPECT_TRUE(ContainsLine(lines, "MA 204800"));
    EXPECT_FALSE(ContainsLine(lines, "MA 409600")) << "the travel must not start";
    EXPECT_EQ(scanner().GetRasterDescriptor().data, nullptr) << "the camera must not start";
    EXPECT_DOUBLE_EQ(scanner().GetProgress(), 0.0);
}

TEST_F(FerrolinCancel, DuringTheCaptureAbortsTheCameraAndStopsTheStage)
{
    WaitForCapture();
    scanner().StopScan();
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    EXPECT_DOUBLE_EQ(scanner().GetProgress(), 0.0);
    const std::vector<std::string> afterTravel = LinesAfter(m_rig.motor().LinesOnceContaining(kEsc), "MA 409600");
    EXPECT_TRUE(ContainsLine(afterTravel, kEsc));
    EXPECT_FALSE(ContainsLine(afterTravel, kPlaceMove)) << "no move to the place position";
}

TEST_F(FerrolinCancel, DuringTheMoveToPlaceEndsAtOnceWithoutStop)
{
    ASSERT_TRUE(m_rig.WaitForState({ScannerMovingToPlace}, 60));
    // Stop once the place move is sent (it takes 4 s), not a guessed time after the state changed.
    ASSERT_TRUE(ContainsLine(m_rig.motor().LinesOnceContaining(kPlaceMove), kPlaceMove));
    const auto begin = Clock::now();
    scanner().StopScan();
    EXPECT_LT(SecondsSince(begin), 5.0);
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a stray ESC to arrive
    const std::vector<std::string> afterPlace = LinesAfter(m_rig.motor().Lines(), kPlaceMove);
    ASSERT_NE(afterPlace.size(), m_rig.motor().Lines().size()) << "the place move was sent";
    EXPECT_FALSE(ContainsLine(afterPlace, kEsc));
    // The capture completed before the stop: the image is whole and keeps its 100.
    EXPECT_DOUBLE_EQ(scanner().GetProgress(), 100.0);
}

TEST_F(FerrolinCancel, DeletingTheScannerEndsTheScanThenSavesTheSettings)
{
    WaitForCapture();
    const auto begin = Clock::now();
    m_rig.DeleteScanner();
    EXPECT_LT(SecondsSince(begin), 10.0);
    const std::string file = ReadFile(m_rig.SettingsFile());
    // All twenty keys come back, the stored ones with their values.
    EXPECT_NE(file.find("<parameter name=\"startpos\" value=\"40\"/>"), std::string::npos) << file;
    EXPECT_NE(file.find("<parameter name=\"motorpresent\" value=\"1\"/>"), std::string::npos) << file;
    EXPECT_NE(file.find("<parameter name=\"accel\" value=\"10\"/>"), std::string::npos) << file;
    EXPECT_NE(file.find("<parameter name=\"scanmode\" value=\"0\"/>"), std::string::npos) << file;
    EXPECT_TRUE(ContainsLine(LinesAfter(m_rig.motor().LinesOnceContaining(kEsc), "MA 409600"), kEsc));
}

// Open during a scan stops the scan first: nothing of the old scan runs on after Open returns.
TEST_F(FerrolinCancel, OpenDuringTheCaptureStopsTheScanFirst)
{
    WaitForCapture();
    scanner().Open();
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    EXPECT_TRUE(ContainsLine(LinesAfter(m_rig.motor().LinesOnceContaining(kEsc), "MA 409600"), kEsc));
    const size_t sent = m_rig.motor().Lines().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(scanner().GetState(), ScannerReady);
    EXPECT_EQ(m_rig.motor().Lines().size(), sent) << "the old scan must not go on to the place move";

    Settings quick = FerrolinRig::DefaultSettings();
    m_rig.WriteSettings(quick);
    scanner().Open();
    scanner().StartScan();
    const std::vector<int> states = m_rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
}

// Close during a scan stops the scan before the camera and its raster go away.
TEST_F(FerrolinCancel, CloseDuringTheCaptureStopsTheScanFirst)
{
    WaitForCapture();
    const auto begin = Clock::now();
    scanner().Close();
    EXPECT_LT(SecondsSince(begin), 10.0);
    EXPECT_TRUE(m_rig.WaitForState({ScannerReady}, 5)) << "state " << scanner().GetState();
    EXPECT_EQ(scanner().GetRasterDescriptor().data, nullptr);
    EXPECT_TRUE(ContainsLine(LinesAfter(m_rig.motor().LinesOnceContaining(kEsc), "MA 409600"), kEsc));
    EXPECT_FALSE(ContainsLine(LinesAfter(m_rig.motor().Lines(), "MA 409600"), kPlaceMove));
}

// A scan cancelled before its capture starts reports 0, not the completed scan before it (the same
// settings, no Open between: the camera still holds that scan's 100).
TEST(FerrolinCancelAfterAScan, DuringTheMoveToStartReportsProgressZero)
{
    FerrolinRig rig;
    rig.StartMotor({"--time-scale", "0.5"});
    Settings settings = FerrolinRig::DefaultSettings();
    settings["startpos"] = "40";
    settings["stoppos"] = "44";
    settings["placepos"] = "-2";  // each scan starts 42 mm away from its start position
    rig.WriteSettings(settings);
    ExpectCancelAtTheStartReadsProgressZero(rig);
}

}  // namespace
