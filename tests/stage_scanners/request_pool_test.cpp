// The grabbers' request pools of both stage plug-ins hold a time of lines, not a count: at the line
// rate of the settings the scanner is opened with and the block height of the camera description,
// at least 20 ms of blocks besides the request the camera's thread holds and one waiting for its
// partner, never fewer than 16 requests, and never more than the library takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage_plugin.h"

namespace {

struct Row {
    const StagePlugin* scanner;
    const char* linesPerSecond;
    int blockLines;
    int requests;  // worked out by hand: 20 ms of blocks, rounded up, and 2
};

TEST(StageScannerRequestPool, HoldsTwentyMillisecondsOfLinesAtTheSettingsRate)
{
    const std::vector<Row> rows = {
        {&kFerrolin, "22050", 32, 16},     // 13.8 blocks: the smallest pool
        {&kFerrolin, "44100", 32, 30},     // 27.6 blocks
        {&kFerrolin, "88200", 32, 58},     // 55.1 blocks
        {&kGemmaris, "88200", 32, 58},     // on both grabbers
        {&kGemmaris, "2000", 16, 16},
        {&kFerrolin, "100000", 64, 34},    // the fastest line rate the settings dialog takes
        {&kFerrolin, "100000", 1, 1024},   // 2,000 blocks: as many as the library takes
    };
    for (const Row& row : rows) {
        const StagePlugin& scanner = *row.scanner;
        SCOPED_TRACE(std::string(scanner.name) + " at " + row.linesPerSecond + " lines/s in blocks of " +
                     std::to_string(row.blockLines));
        sim::MachineConfig machine = scanner.Machine();
        machine.lineRate = 0;  // the pool is set up whether or not lines come
        machine.width = 64;
        machine.blockLines = row.blockLines;
        const std::unique_ptr<StageRig> rig = scanner.MakeRig(machine);
        Settings settings = scanner.DefaultSettings();
        settings["linespersec"] = row.linesPerSecond;
        OpenWithoutStage(*rig, settings);
        for (int device = 0; device < machine.devices; ++device) {
            const int requests = row.requests;
            EXPECT_TRUE(sim::WaitForCounters(device, [requests](const sim::Counters& c) {
                return c.requestCount == requests && c.queued == requests - 1;
            }, 10)) << "grabber " << device + 1 << " has " << sim::GetCounters(device).requestCount << " requests";
        }
        rig->scanner().Close();
    }
}

}  // namespace
