// Failures of a Gemmaris scan and of Open that are its own: settings that give no capture, a grabber
// without a camera description, too few grabbers (a failing grabber and the failures of Open that
// both stage plug-ins share: tests/stage_scanners).
#include <gtest/gtest.h>

#include <algorithm>

#include "debug_output.h"
#include "gemmaris_rig.h"

namespace {

// Settings inside their ranges that give no output line end the scan in ScannerFailed before anything
// reaches the stage (settings outside their ranges Open refuses: tests/stage_scanners).
TEST(GemmarisFaults, UnusableScanSettingsFailBeforeAnyMove)
{
    const std::vector<Settings> cases = {
        {{"startpos", "7"}, {"stoppos", "7"}},    // no travel, no output line
        {{"startpos", "2"}, {"stoppos", "2.1"}},  // 100 um: less than one line at 127 dpi
    };
    GemmarisRig rig;
    ExpectEachScanFailsBeforeTheStage(rig, GemmarisRig::DefaultSettings(), cases);
}

// A grabber whose camera description matches nothing would give a raster of width -1: the capture
// start refuses it and the scan fails after the stage went to the start.
TEST(GemmarisFaults, NoCameraDescriptionFailsTheScan)
{
    GemmarisRig rig;
    OpenWithoutStage(rig, GemmarisRig::DefaultSettings());
    sim::CameraTable table = sim::GetCameraTable(0);
    table.typeValue = -7;
    sim::SetCameraTable(0, table);
    rig.scanner().StartScan();
    const std::vector<int> states = rig.WatchScan();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ScannerFailed);
    EXPECT_EQ(rig.scanner().GetRasterDescriptor().data, nullptr);
}

// The camera's own texts carry no file and line: too few grabbers for the two halves.
TEST(GemmarisFaults, TooFewGrabbersFailOpenWithTheCamerasText)
{
    GemmarisRig rig;
    Settings settings = GemmarisRig::DefaultSettings();
    settings["motorpresent"] = "0";
    rig.WriteSettings(settings);
    sim::SetDeviceCount(1);
    try {
        rig.scanner().Open();
        ADD_FAILURE() << "Open must fail";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_STREQ(error.what(), "Not enough capture devices available.");
    }
    EXPECT_EQ(rig.scanner().GetState(), ScannerCreated);
    sim::SetDeviceCount(2);
    rig.scanner().Open();
    EXPECT_EQ(rig.scanner().GetState(), ScannerReady);
}

}  // namespace
