// The image's height from the travel, for both stage plug-ins: Ferrolin's line count is the travel in
// inches times the transport resolution, truncated; Gemmaris hands the camera the travel in
// micrometres, which at its output resolution gives the lines. The direction of the travel does not
// matter, and an empty travel gives an empty image.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stage_plugin.h"

namespace {

struct Row {
    const StagePlugin* scanner;
    const char* start;
    const char* stop;
    const char* linesPerSecond;  // empty: the rig's default
    const char* vmotion;         // empty: the rig's default
    int height;                  // the lines, worked out by hand
};

// The number of lines a travel yields: its length in inches times the transport resolution, truncated.
int FerrolinLines(double start, double stop, double linesPerSecond, double vmotion)
{
    const double transport = linesPerSecond / vmotion * 25.4;
    return static_cast<int>(std::fabs(start - stop) / 25.4 * transport);
}

TEST(StageScannerLineCount, FollowsTheTravelAndTheResolution)
{
    const std::vector<Row> rows = {
        {&kFerrolin, "50", "450", "22050", "80", 110250},  // the defaults: a fractional transport resolution
        {&kFerrolin, "450", "50", "22050", "80", 110250},  // the same travel backwards
        {&kFerrolin, "0", "1.01", "1000", "20", 50},       // 50.5 lines by the formula
        {&kFerrolin, "7", "7", "2000", "20", 0},           // no travel
        {&kFerrolin, "-3", "2", "1500", "30", 250},
        // 400 mm is 400,000 um, which at 127 dpi out (three camera lines a line) gives 2000 lines.
        {&kGemmaris, "50", "450", "", "", 2000},
        {&kGemmaris, "450", "50", "", "", 2000},
    };
    for (const Row& row : rows) {
        const StagePlugin& scanner = *row.scanner;
        SCOPED_TRACE(std::string(scanner.name) + ", " + row.start + " to " + row.stop + " at " + row.linesPerSecond +
                     "/" + row.vmotion);
        sim::MachineConfig machine = scanner.Machine();
        if (scanner.plugin == StagePlugin::Plugin::Ferrolin) {
            machine.lineRate = 50000;   // quick even for the long travels, and kept up with under a sanitizer
            machine.blockLines = 4096;  // few blocks: the grabber keeps up on a busy machine
        } else {
            machine.lineRate = 20000;  // quick for the long travel, and a rate a grabber keeps up with under a sanitizer
            machine.blockLines = 512;
        }
        const std::unique_ptr<StageRig> rig = scanner.MakeRig(machine);
        Settings settings = scanner.DefaultSettings();
        settings["motorpresent"] = "0";
        settings["startpos"] = row.start;
        settings["stoppos"] = row.stop;
        if (*row.linesPerSecond)
            settings["linespersec"] = row.linesPerSecond;
        if (*row.vmotion)
            settings["vmotion"] = row.vmotion;
        rig->WriteSettings(settings);
        rig->scanner().Open();
        // The long travels take many blocks: a busy machine may lose some, which fails the scan alone.
        ExpectReadyOrFailedForLostLines(ScanWithDebugOutput(*rig), scanner.name);
        const raster_descriptor_t raster = rig->scanner().GetRasterDescriptor();
        EXPECT_EQ(raster.height, row.height);
        const double start = std::stod(row.start), stop = std::stod(row.stop);
        const double linesPerSecond = std::stod(settings.at("linespersec")), vmotion = std::stod(settings.at("vmotion"));
        if (scanner.plugin == StagePlugin::Plugin::Ferrolin) {
            EXPECT_EQ(raster.height, FerrolinLines(start, stop, linesPerSecond, vmotion));
            EXPECT_DOUBLE_EQ(raster.yResolution, linesPerSecond / vmotion * 25.4);
        } else {
            const double ccd = std::stod(settings.at("ccdresolution"));
            EXPECT_EQ(raster.height, static_cast<int>((127.0 / 25.4) * (std::fabs(start - stop) * 1000 * 0.001)));
            EXPECT_EQ(raster.height, ExpectedGeometry(linesPerSecond, vmotion, ccd, start, stop).height);
            EXPECT_EQ(raster.yResolution, 127.0);
        }
    }
}

}  // namespace
