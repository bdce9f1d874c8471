// A whole scan through the loaded Gemmaris plug-in that is its own: the soft sync. The scans that hold
// for both stage plug-ins are in tests/stage_scanners.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gemmaris_rig.h"

namespace {

// Soft sync: the capture waits for the marker in grabber 1's lines, then runs to completion. Its first
// line is the one after the marker's block, on both grabbers: a capture that had not waited would
// begin anywhere in the marker's period.
TEST(GemmarisScan, SoftSyncStartsOnTheMarker)
{
    const int period = 1024;  // lines: half a second at the grabbers' rate
    sim::MachineConfig machine = GemmarisRig::Machine();
    machine.syncPeriod = period;
    GemmarisRig rig(machine);
    Settings settings = GemmarisRig::DefaultSettings();
    settings["softsync"] = "1";
    OpenWithoutStage(rig, settings);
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
