// scanhost end to end with Corvelle: discovery, the relayed stage, the transfer, and a TIFF whose pixels
// are the bytes the device sent.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <memory>
#include <vector>

#include "pixel_chart.h"
#include "scanner_rig.h"
#include "subprocess.h"

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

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

    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(output.c_str(), "r"));
    ASSERT_TRUE(tiff);
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    ASSERT_EQ(width, uint32_t(kChartWidth));
    ASSERT_EQ(height, uint32_t(CorvelleRig::kStageLines));
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(bits, 8);
    std::vector<unsigned char> line(kChartLineBytes);
    for (uint32_t row = 0; row < height; ++row) {
        ASSERT_EQ(TIFFReadScanline(tiff.get(), line.data(), row, 0), 1);
        ASSERT_EQ(FirstChartMismatch(line.data(), static_cast<int>(row)), kChartLineBytes) << "row " << row;
    }
    // The settings were written back when scanhost deleted the scanner.
    EXPECT_NE(ReadFile(rig.SettingsFile()).find("controllerport"), std::string::npos);
}

}  // namespace
