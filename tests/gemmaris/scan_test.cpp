// Whole scans through the loaded Gemmaris plug-in: the stage's texts, the states, every merged line
// against both grabbers' charts, the length handed to the camera, and a second start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "chart_lines.h"
#include "gemmaris_rig.h"

namespace {

// One half of merged output line k: the sums of camera lines first + kN .. first + kN + N - 1 of
// `device`'s chart, scaled by 256/N in single precision.
std::vector<uint16_t> ExpectedHalf(uint32_t first, int k, int n, int device)
{
    return MergedChartHalf(first + static_cast<int64_t>(k) * n, n, GemmarisRig::kWidth, device);
}

std::vector<uint16_t> Half(const raster_descriptor_t& raster, int k, int device)
{
    const int samples = GemmarisRig::kWidth * 3;
    const uint16_t* line = reinterpret_cast<const uint16_t*>(get_sl_pointer(raster, k)) + device * samples;
    return std::vector<uint16_t>(line, line + samples);
}

// Each half of every output line holds the sums of consecutive chart lines of its own grabber. The
// capture starts at some block of each grabber's stream; that block is found from output line 0, and
// its first chart line is left in startLine[device] when given.
void ExpectMergedChart(const raster_descriptor_t& raster, int n, uint32_t* startLine = nullptr)
{
    ASSERT_NE(raster.data, nullptr);
    ASSERT_EQ(raster.width, 2 * GemmarisRig::kWidth);
    for (int device : {0, 1}) {
        SCOPED_TRACE(device == 0 ? "grabber 1, left" : "grabber 2, right");
        const std::vector<uint16_t> firstLine = Half(raster, 0, device);
        uint32_t first = 0;
        bool found = false;
        for (uint32_t block = 0; block < 4096 && !found; ++block) {
            first = block * GemmarisRig::kBlockLines;
            found = ExpectedHalf(first, 0, n, device) == firstLine;
        }
        ASSERT_TRUE(found) << "output line 0 is no sum of chart lines";
        if (startLine)
            startLine[device] = first;
        int wrong = 0;
        for (int k = 0; k < raster.height; ++k)
            if (Half(raster, k, device) != ExpectedHalf(first, k, n, device) && ++wrong <= 3)
                ADD_FAILURE() << "output line " << k << " is not the sum of chart lines from " << first + k * n;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GemmarisScan, WithMotorSendsTheMovesInOrderAndMergesEveryLine)
{
    GemmarisRig rig;
    rig.StartMotor();
    rig.WriteSettings(GemmarisRig::DefaultSettings());
    rig.scanner().Open();
    ASSERT_EQ(rig.scanner().GetState(), ScannerReady);

    rig.scanner().StartScan();
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty()) << "the scan did not end";
    EXPECT_EQ(states.back(), ScannerReady);
    ExpectStageScanOrder(states);

    EXPECT_EQ(FoldPolls(rig.motor().Lines()), DefaultStageScanTexts());

    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 100.0);
    const OutputGeometry geometry = ExpectedGeometry(300, 20, 127, 2, 6);
    ASSERT_EQ(geometry.n, 3);
    const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
    EXPECT_EQ(raster.height, geometry.height);
    EXPECT_EQ(raster.height, 20);
    EXPECT_EQ(raster.xResolution, 127.0);
    EXPECT_EQ(raster.yResolution, geometry.yOut);
    EXPECT_EQ(raster.bitsPerPixel, 48);
    ExpectMergedChart(raster, geometry.n);
}

// The camera gets the travel's length in micrometres whichever way the stage goes: 400 mm is
// 400,000 um, which at 127 dpi out gives 2000 output lines.
TEST(GemmarisScan, LengthHandedToTheCameraIsTheTravelInMicrometres)
{
    for (const auto& travel : {std::make_pair("50", "450"), std::make_pair("450", "50")}) {
        SCOPED_TRACE(std::string(travel.first) + " to " + travel.second);
        sim::MachineConfig machine = GemmarisRig::Machine();
        machine.lineRate = 20000;  // quick for the long travel, and a rate a grabber keeps up with under a sanitizer
        machine.blockLines = 512;
        GemmarisRig rig(machine);
        Settings settings = GemmarisRig::DefaultSettings();
        settings["motorpresent"] = "0";
        settings["startpos"] = travel.first;
        settings["stoppos"] = travel.second;
        rig.WriteSettings(settings);
        rig.scanner().Open();
        // The long travels take many blocks: a busy machine may lose some, which fails the scan alone.
        ExpectReadyOrFailedForLostLines(ScanWithDebugOutput(rig), "Gemmaris");
        const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
        EXPECT_EQ(raster.height, static_cast<int>((127.0 / 25.4) * (400000 * 0.001)));
        EXPECT_EQ(raster.height, ExpectedGeometry(300, 20, 127, 50, 450).height);
        EXPECT_EQ(raster.yResolution, 127.0);
    }
}

TEST(GemmarisScan, StartWhenNotReadyIsBusy)
{
    GemmarisRig rig;
    rig.StartMotor();
    rig.WriteSettings(GemmarisRig::DefaultSettings());
    const auto busy = [&] {
        try {
            rig.scanner().StartScan();
        } catch (const IScannerBase::Exception& error) {
            EXPECT_FALSE(error.flag);
            return IsGemmarisError(error.what(), "Scanner is busy!");
        }
        return false;
    };
    EXPECT_TRUE(busy()) << "before Open";
    EXPECT_EQ(rig.scanner().GetState(), ScannerCreated);
    rig.scanner().Open();
    rig.scanner().StartScan();
    EXPECT_TRUE(busy()) << "while scanning";
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    ExpectMergedChart(rig.scanner().GetRasterDescriptor(), 3);

    // Another scan after the first one ends is accepted, into the same buffer.
    const unsigned char* buffer = rig.scanner().GetRasterDescriptor().data;
    rig.scanner().StartScan();
    const std::vector<int> again = rig.WatchScan();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), ScannerReady);
    EXPECT_EQ(rig.scanner().GetRasterDescriptor().data, buffer);
    ExpectMergedChart(rig.scanner().GetRasterDescriptor(), 3);
}

// Soft sync: the capture waits for the marker in grabber 1's lines, then runs to completion. Its first
// line is the one after the marker's block, on both grabbers: a capture that had not waited would
// begin anywhere in the marker's period.
TEST(GemmarisScan, SoftSyncStartsOnTheMarker)
{
    const int period = 1024;  // lines: half a second at the grabbers' rate
    sim::MachineConfig machine = GemmarisRig::Machine();
    machine.syncPeriod = period;
    GemmarisRig rig(machine);
    rig.StartMotor();
    Settings settings = GemmarisRig::DefaultSettings();
    settings["motorpresent"] = "0";
    settings["softsync"] = "1";
    rig.WriteSettings(settings);
    rig.scanner().Open();
    rig.scanner().StartScan();
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerReady);
    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 100.0);
    // The capture starts with the pair after the marker's, clear of the next marker.
    const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
    EXPECT_EQ(raster.height, 20);
    uint32_t first[2] = {0, 0};
    ExpectMergedChart(raster, 3, first);
    EXPECT_EQ(first[0], first[1]) << "both halves begin with the same camera line";
    EXPECT_EQ(first[0] % period, static_cast<uint32_t>(GemmarisRig::kBlockLines))
        << "the first line " << first[0] << " does not follow a marker block";
}

}  // namespace
