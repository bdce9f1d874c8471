// The two stage plug-ins on frame grabbers, Ferrolin (one grabber) and Gemmaris (two, merged), as the
// tests that hold for both see them: the rig, the default settings and what the default scan's image
// must hold. Each such test runs once per plug-in: a value-parameterised test over kFerrolin and
// kGemmaris (INSTANTIATE_OVER_STAGE_SCANNERS).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ferrolin_rig.h"
#include "gemmaris_rig.h"

// One of the two plug-ins under test; named apart from the scanner body they share (StageScanner).
struct StagePlugin {
    enum class Plugin { Ferrolin, Gemmaris };
    Plugin plugin;
    const char* name;

    Settings DefaultSettings() const
    {
        return plugin == Plugin::Ferrolin ? FerrolinRig::DefaultSettings() : GemmarisRig::DefaultSettings();
    }
    sim::MachineConfig Machine() const
    {
        return plugin == Plugin::Ferrolin ? FerrolinRig::Machine() : GemmarisRig::Machine();
    }
    std::unique_ptr<StageRig> MakeRig(const sim::MachineConfig& machine) const
    {
        if (plugin == Plugin::Ferrolin)
            return std::unique_ptr<StageRig>(new FerrolinRig(machine));
        return std::unique_ptr<StageRig>(new GemmarisRig(machine));
    }
    std::unique_ptr<StageRig> MakeRig() const { return MakeRig(Machine()); }

    // True when `message` is `text`, then "\nfile: <plug-in>, line: " and a line number.
    bool IsError(const std::string& message, const std::string& text) const
    {
        return IsSourceError(message, text, name);
    }

    // The image of a scan at the default settings (with or without the stage) holds the chart: every
    // line the one its position gives (Ferrolin), or the sums of its grabbers' lines (Gemmaris).
    void ExpectChart(const raster_descriptor_t& raster) const
    {
        if (plugin == Plugin::Ferrolin)
            ExpectCameraChartLines(raster);
        else
            ExpectMergedChart(raster, DefaultGeometry().n);
    }

    // The descriptor of a scan at the default settings: its size and resolutions, then the chart.
    void ExpectDefaultImage(const raster_descriptor_t& raster) const
    {
        if (plugin == Plugin::Ferrolin) {
            // 4 mm at 2000 lines/s and 20 mm/s: the travel in inches times the transport resolution.
            const double transport = 2000.0 / 20.0 * 25.4;
            EXPECT_EQ(raster.width, FerrolinRig::kWidth);
            EXPECT_EQ(raster.height, static_cast<int>(4.0 / 25.4 * transport));
            EXPECT_DOUBLE_EQ(raster.xResolution, 100.0);
            EXPECT_DOUBLE_EQ(raster.yResolution, transport);
        } else {
            const OutputGeometry geometry = DefaultGeometry();
            ASSERT_EQ(geometry.n, 3);
            EXPECT_EQ(raster.height, geometry.height);
            EXPECT_EQ(raster.height, 20);
            EXPECT_EQ(raster.xResolution, 127.0);
            EXPECT_EQ(raster.yResolution, geometry.yOut);
            EXPECT_EQ(raster.bitsPerPixel, 48);
        }
        ExpectChart(raster);
    }

private:
    // Gemmaris's output geometry at its default settings (300 lines/s at 20 mm/s, 127 dpi, 2 to 6 mm).
    static OutputGeometry DefaultGeometry() { return ExpectedGeometry(300, 20, 127, 2, 6); }
};

inline const StagePlugin kFerrolin{StagePlugin::Plugin::Ferrolin, "Ferrolin"};
inline const StagePlugin kGemmaris{StagePlugin::Plugin::Gemmaris, "Gemmaris"};

// The parameter of the tests over both plug-ins, named for the plug-in in the test's name.
#define INSTANTIATE_OVER_STAGE_SCANNERS(suite)                                               \
    INSTANTIATE_TEST_SUITE_P(Both, suite, ::testing::Values(&kFerrolin, &kGemmaris),         \
                             [](const ::testing::TestParamInfo<const StagePlugin*>& info) {  \
                                 return std::string(info.param->name);                       \
                             })
