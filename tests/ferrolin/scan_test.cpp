// Whole scans through the loaded plug-in: the texts the stage receives, the states, and every line
// of the raster against the grabber's chart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "chart_lines.h"
#include "ferrolin_rig.h"

namespace {

// The number of lines a travel yields: its length in inches times the transport resolution, truncated.
int ExpectedLines(double start, double stop, double linesPerSecond, double vmotion)
{
    const double transport = linesPerSecond / vmotion * 25.4;
    return static_cast<int>(std::fabs(start - stop) / 25.4 * transport);
}

// Each raster line is a whole chart line, byte for byte, the one its position gives. A grabber that
// finds no request waiting loses the block, as a real one does when the machine falls behind (the
// simulator counts these overruns): its lines stay zero, at most as many as it lost since the rig set
// it up, and nothing else.
void ExpectChartLines(const raster_descriptor_t& raster)
{
    ASSERT_NE(raster.data, nullptr);
    ASSERT_EQ(get_sl_size(raster) / 8, size_t(raster.width) * 3);
    const uint64_t blockLines = static_cast<uint64_t>(sim::CurrentConfig().blockLines);
    const uint64_t dropped = sim::GetCounters(0).overruns;
    const ChartLineReading reading = ReadCameraRaster(raster);
    EXPECT_EQ(reading.wrongLines, 0) << reading.firstWrong;
    EXPECT_LE(static_cast<uint64_t>(reading.zeroLines), dropped * blockLines) << "lines missing that the grabber did not drop";
}

TEST(FerrolinScan, WithMotorSendsTheMovesInOrderAndFillsEveryLine)
{
    FerrolinRig rig;
    rig.StartMotor();
    rig.WriteSettings(FerrolinRig::DefaultSettings());
    rig.scanner().Open();
    ASSERT_EQ(rig.scanner().GetState(), ScannerReady);

    rig.scanner().StartScan();
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(states.back(), ScannerReady);
    // StartScan sets ScannerAcquiring; the scan thread may replace it before the first look.
    EXPECT_TRUE(states.front() == ScannerAcquiring || states.front() == ScannerMovingToStart) << states.front();
    ExpectStageScanOrder(states);

    EXPECT_EQ(FoldPolls(rig.motor().Lines()), DefaultStageScanTexts());

    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 100.0);
    const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
    EXPECT_EQ(raster.width, FerrolinRig::kWidth);
    EXPECT_EQ(raster.height, ExpectedLines(2, 6, 2000, 20));
    EXPECT_DOUBLE_EQ(raster.xResolution, 100.0);
    EXPECT_DOUBLE_EQ(raster.yResolution, 2000.0 / 20.0 * 25.4);
    ExpectChartLines(raster);
}

TEST(FerrolinScan, WithoutMotorSendsNothingAndFillsEveryLine)
{
    FerrolinRig rig;
    rig.StartMotor();
    Settings settings = FerrolinRig::DefaultSettings();
    settings["motorpresent"] = "0";
    rig.WriteSettings(settings);
    rig.scanner().Open();
    rig.scanner().StartScan();
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    EXPECT_EQ(std::count(states.begin(), states.end(), ScannerMovingToStart), 0);
    EXPECT_EQ(std::count(states.begin(), states.end(), ScannerMovingToPlace), 0);
    EXPECT_TRUE(rig.motor().Lines().empty());
    const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
    EXPECT_EQ(raster.height, ExpectedLines(2, 6, 2000, 20));
    ExpectChartLines(raster);
}

// The line count from the travel and the transport resolution, truncated; the direction of the
// travel does not matter and an empty travel gives an empty raster.
TEST(FerrolinScan, LineCountFollowsTravelAndResolution)
{
    struct Case {
        const char* start;
        const char* stop;
        const char* linesPerSecond;
        const char* vmotion;
    };
    const Case cases[] = {
        {"50", "450", "22050", "80"},  // the defaults: a fractional transport resolution
        {"450", "50", "22050", "80"},  // the same travel backwards
        {"0", "1.01", "1000", "20"},   // 50.5 lines by the formula
        {"7", "7", "2000", "20"},      // no travel
        {"-3", "2", "1500", "30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.stop + " at " + c.linesPerSecond + "/" + c.vmotion);
        sim::MachineConfig machine = FerrolinRig::Machine();
        machine.lineRate = 50000;  // quick even for the long travels, and kept up with under a sanitizer
        machine.blockLines = 4096;  // few blocks: the grabber keeps up on a busy machine
        FerrolinRig rig(machine);
        Settings settings = FerrolinRig::DefaultSettings();
        settings["motorpresent"] = "0";
        settings["startpos"] = c.start;
        settings["stoppos"] = c.stop;
        settings["linespersec"] = c.linesPerSecond;
        settings["vmotion"] = c.vmotion;
        rig.WriteSettings(settings);
        rig.scanner().Open();
        // The long travels take many blocks: a busy machine may lose some, which fails the scan alone.
        ExpectReadyOrFailedForLostLines(ScanWithDebugOutput(rig), "Ferrolin");
        const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
        EXPECT_EQ(raster.height, ExpectedLines(std::stod(c.start), std::stod(c.stop), std::stod(c.linesPerSecond),
                                               std::stod(c.vmotion)));
        EXPECT_DOUBLE_EQ(raster.yResolution, std::stod(c.linesPerSecond) / std::stod(c.vmotion) * 25.4);
    }
}

TEST(FerrolinScan, SecondStartWhileScanningIsBusyAndLeavesTheScanAlone)
{
    FerrolinRig rig;
    rig.StartMotor();
    rig.WriteSettings(FerrolinRig::DefaultSettings());
    rig.scanner().Open();
    rig.scanner().StartScan();
    try {
        rig.scanner().StartScan();
        FAIL() << "a second StartScan must be refused";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_TRUE(IsFerrolinError(error.what(), "Scanner is busy!")) << error.what();
        EXPECT_FALSE(error.flag);
    }
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    ExpectChartLines(rig.scanner().GetRasterDescriptor());

    // Another scan after the first one ends is accepted.
    rig.scanner().StartScan();
    const std::vector<int> again = rig.WatchScan();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), ScannerReady);
}

TEST(FerrolinScan, FailingGrabberFailsTheScanUntilTheNextOpen)
{
    sim::MachineConfig machine = FerrolinRig::Machine();
    machine.failEvery = 1;  // every block comes back with an error
    FerrolinRig rig(machine);
    rig.StartMotor();
    Settings settings = FerrolinRig::DefaultSettings();
    settings["motorpresent"] = "0";
    rig.WriteSettings(settings);
    rig.scanner().Open();
    rig.scanner().StartScan();
    std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerFailed);
    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 0.0);

    try {
        rig.scanner().StartScan();
        FAIL() << "a failed scanner must refuse to start";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_TRUE(IsFerrolinError(error.what(), "Scanner is busy!")) << error.what();
    }
    EXPECT_EQ(rig.scanner().GetState(), ScannerFailed);

    rig.scanner().Close();
    sim::Reset(FerrolinRig::Machine());
    rig.scanner().Open();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
    rig.scanner().StartScan();
    states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    ExpectChartLines(rig.scanner().GetRasterDescriptor());
}

}  // namespace
