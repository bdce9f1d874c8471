// Whole Gemmaris scans in which the grabbers do not deliver the same blocks: every output line's two
// halves must still come from the same camera lines. The chart's line index (the bars from pixel 0
// and bytes 192..195) is the same on both grabbers, so the first 196 samples of the two halves of a
// merged line are equal exactly when both halves sum the same lines.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "busy_load.h"
#include "capture_polling.h"
#include "gemmaris_rig.h"

namespace mv = mvIMPACT::acquire;

namespace {

const int kIndexSamples = 196;

// Output lines whose halves carry different line indices.
int MismatchedLines(const raster_descriptor_t& raster)
{
    const int half = GemmarisRig::kWidth * 3;
    int mismatched = 0;
    for (int k = 0; k < raster.height; ++k) {
        const uint16_t* line = reinterpret_cast<const uint16_t*>(get_sl_pointer(raster, k));
        mismatched += std::equal(line, line + kIndexSamples, line + half) ? 0 : 1;
    }
    return mismatched;
}

struct Row {
    const char* name;
    std::function<void(sim::MachineConfig&)> machine;
    double travelMillimetres;  // 5 output lines a millimetre, each of three camera lines
    std::function<void(GemmarisRig&)> duringScan;
    int unpairedGrabber;  // the grabber (1 or 2) whose blocks must have lost partners; 0: none needed
    unsigned loadThreads;
};

// One scan without a stage under the row's conditions; its fatal failures end only this row.
void ScanAndCompareHalves(const Row& row)
{
    sim::MachineConfig machine = GemmarisRig::Machine();
    row.machine(machine);
    GemmarisRig rig(machine);
    Settings settings = GemmarisRig::DefaultSettings();
    settings["motorpresent"] = "0";
    settings["stoppos"] = std::to_string(2 + row.travelMillimetres);
    rig.WriteSettings(settings);
    rig.scanner().Open();
    ObservedScan scan;
    {
        BusyLoad load(row.loadThreads);
        scan = ScanWithDebugOutput(rig, [&] {
            if (row.duringScan)
                row.duringScan(rig);
        });
    }
    ASSERT_FALSE(scan.states.empty()) << "the scan did not end";
    // A row that lost pairs ends failed with zero lines in their place (the lost-block table in
    // tests/grabber tells which); the capture completed either way.
    EXPECT_TRUE(scan.states.back() == ScannerReady || scan.states.back() == ScannerFailed) << scan.states.back();
    EXPECT_DOUBLE_EQ(rig.scanner().GetProgress(), 100.0);
    const raster_descriptor_t raster = rig.scanner().GetRasterDescriptor();
    ASSERT_NE(raster.data, nullptr);
    EXPECT_EQ(raster.height, static_cast<int>(5 * row.travelMillimetres));
    EXPECT_EQ(MismatchedLines(raster), 0) << "of " << raster.height << " output lines";

    // The capture tells what it could not pair; a grabber that lost blocks left its partner's unpaired.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(scan.debugOutput, match, CompletedPairingLine())) << scan.debugOutput;
    EXPECT_EQ(match[1], match[3]);
    if (row.unpairedGrabber > 0) {
        EXPECT_GT(std::stoi(match[row.unpairedGrabber == 1 ? 2 : 4]), 0) << match[0];
    }
}

TEST(GemmarisPairing, BothHalvesOfEveryOutputLineComeFromTheSameCameraLines)
{
    const auto onceCapturing = [](GemmarisRig& rig) {
        ASSERT_TRUE(WaitUntil([&] { return rig.scanner().GetProgress() > 0.0; }, 30));
    };
    const std::vector<Row> rows = {
        {"grabber 2 loses every 3rd block", [](sim::MachineConfig& m) { m.dropEvery = {0, 3}; }, 100, {}, 1, 0},
        {"grabber 1 loses every 7th block", [](sim::MachineConfig& m) { m.dropEvery = {7}; }, 100, {}, 2, 0},
        {"a lone request: grabber 2's wait times out once during the capture", [](sim::MachineConfig&) {}, 100,
         [&](GemmarisRig& rig) {
             onceCapturing(rig);
             sim::ForceWaitResults(1, {mv::DEV_WAIT_FOR_REQUEST_FAILED});
         },
         0, 0},
        {"grabber 2 starts 3 blocks late", [](sim::MachineConfig& m) { m.startLate = {0, 3}; }, 100, {}, 0, 0},
        {"4 x 22,050 lines/s on a loaded machine",
         [](sim::MachineConfig& m) {
             m.lineRate = 4 * 22050.0;
             m.blockLines = 32;
         },
         1400, {}, 0, BusyLoad::HalfTheProcessors()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScanAndCompareHalves(row);
    }
}

}  // namespace
