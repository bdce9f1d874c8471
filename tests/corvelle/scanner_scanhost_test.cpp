// scanhost end to end with Corvelle: discovery, the relayed stage, the transfer, and a TIFF whose pixels
// are the bytes the device sent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pixel_chart.h"
#include "scanner_rig.h"
#include "subprocess.h"
#include "tiff_reading.h"

namespace {

TEST(CorvelleScanhost, WritesTheLinesTheDeviceSentAsATiff)
{
    // The rig provides PROGRAMDATA with the settings file and the device; scanhost makes its own scanner.
    CorvelleRig rig(CorvelleRig::StageSettings(), {"--pixel-pace", "stage"});
    rig.DeleteScanner();
    TempDir out;
    const std::string output = out / "corvelle.tiff";
    const CommandResult result =
        RunCommand({SCANHOST_PATH, PluginPath("Corvelle"), "open", "scan", "--output", output, "delete"}, 120);
    ASSERT_EQ(result.status, 0) << result.output << rig.device().Output();
    EXPECT_NE(result.output.find("received valid response!"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("image written to " + output), std::string::npos) << result.output;

    const TiffFile tiff = OpenTiff(output);
    ASSERT_TRUE(tiff);
    const TiffLayout layout = ReadTiffLayout(tiff.get());
    ASSERT_EQ(layout.width, uint32_t(kChartWidth));
    ASSERT_EQ(layout.height, uint32_t(CorvelleRig::kStageLines));
    EXPECT_EQ(layout.samples, 3);
    EXPECT_EQ(layout.bits, 8);
    std::vector<unsigned char> line(kChartLineBytes);
    for (uint32_t row = 0; row < layout.height; ++row) {
        ASSERT_EQ(TIFFReadScanline(tiff.get(), line.data(), row, 0), 1);
        ASSERT_EQ(FirstChartMismatch(line.data(), static_cast<int>(row)), kChartLineBytes) << "row " << row;
    }
    // The settings were written back when scanhost deleted the scanner.
    EXPECT_NE(ReadFile(rig.SettingsFile()).find("controllerport"), std::string::npos);
}

}  // namespace
