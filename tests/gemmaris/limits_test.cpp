// The bounds of a Gemmaris scan: a raster too large for the host's image record is refused before the
// stage moves, and a camera that stops delivering fails the scan after 5 s with the stage at rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "capture_polling.h"
#include "gemmaris_rig.h"

namespace {

// 300 lines/s at 1 mm/s is 7,620 dpi along the transport, below the sensor's 20,000 dpi, so each
// camera line is an output line; 2400 mm then give 720,000 lines of 512 pixels at six bytes a pixel:
// 2,211,840,000 bytes, more than the image record's 32-bit byte count holds.
TEST(GemmarisLimits, ARasterBeyondTheImageRecordIsRefusedBeforeAnyStageCommand)
{
    GemmarisRig rig;
    rig.StartMotor();
    Settings settings = GemmarisRig::DefaultSettings();
    settings["vmotion"] = "1";
    settings["ccdresolution"] = "20000";
    settings["startpos"] = "0";
    settings["stoppos"] = "2400";
    rig.WriteSettings(settings);
    rig.scanner().Open();
    const size_t sentAtOpen = rig.motor().Lines().size();
    const ObservedScan scan = ScanWithDebugOutput(rig);
    ASSERT_FALSE(scan.states.empty());
    EXPECT_EQ(scan.states.back(), ScannerFailed);
    EXPECT_EQ(rig.motor().Lines().size(), sentAtOpen) << "nothing may reach the stage";
    EXPECT_EQ(rig.scanner().GetRasterDescriptor().data, nullptr) << "the camera must not start";
    EXPECT_NE(scan.debugOutput.find("Gemmaris: scan failed: invalid scan settings: the capture length gives a "
                                    "raster too large for the image record\nfile: Gemmaris, line: "),
              std::string::npos)
        << scan.debugOutput;
}

// A camera that delivers nothing (no lines at all, or none after a while) would leave the scan
// acquiring for ever. With the stage at the end of its travel, or without a stage, 5 s without a
// block end the scan in ScannerFailed, the stage put away first, and the debugger output tells how
// far the capture came.
TEST(GemmarisLimits, ACameraThatDeliversNoLinesFailsTheScanAfterFiveSeconds)
{
    struct Case {
        const char* name;
        bool motor;
        double lineRate;
        bool stopLinesHalfWay;  // the grabbers stop once the capture has begun
    };
    const Case cases[] = {
        {"no lines at all, no stage", false, 0, false},
        {"lines stop half way, with the stage", true, GemmarisRig::kLineRate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::MachineConfig machine = GemmarisRig::Machine();
        machine.lineRate = c.lineRate;
        GemmarisRig rig(machine);
        rig.StartMotor();
        Settings settings = GemmarisRig::DefaultSettings();
        settings["motorpresent"] = c.motor ? "1" : "0";
        settings["stoppos"] = "42";  // 40 mm: 200 output lines of 3 camera lines, 2 s of travel
        rig.WriteSettings(settings);
        rig.scanner().Open();
        const ObservedScan scan = ScanWithDebugOutput(rig, [&] {
            if (!c.stopLinesHalfWay)
                return;
            ASSERT_TRUE(WaitUntil([&] { return rig.scanner().GetProgress() > 0.0; }, 30));
            sim::SetProducer(0, 0);
            sim::SetProducer(1, 0);
        });
        ASSERT_FALSE(scan.states.empty()) << "the scan did not end";
        EXPECT_EQ(scan.states.back(), ScannerFailed);
        EXPECT_GE(scan.seconds, 5.0);
        EXPECT_LT(scan.seconds, 5.0 + 20.0);
        std::smatch match;
        const std::regex told("Gemmaris: scan failed: the camera delivered no lines for 5 s \\((\\d+) of 200 output "
                              "lines\\)\n");
        ASSERT_TRUE(std::regex_search(scan.debugOutput, match, told)) << scan.debugOutput;
        const int done = std::stoi(match[1]);
        if (c.stopLinesHalfWay) {
            EXPECT_GT(done, 0);
            EXPECT_LT(done, 200);
        } else {
            EXPECT_EQ(done, 0);
        }
        if (c.motor) {
            EXPECT_NE(std::find(scan.states.begin(), scan.states.end(), ScannerMovingToPlace), scan.states.end());
            EXPECT_TRUE(ContainsLine(rig.motor().LinesOnceContaining("MA 0"), "MA 0")) << "the stage is put away";
        }
    }
}

}  // namespace
