// Test rig for the Ferrolin plug-in loaded with dlopen: the stage rig with Ferrolin's settings file,
// its stage and its grabber.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "chart_lines.h"
#include "stage_rig.h"

class FerrolinRig : public StageRig {
public:
    static constexpr int kComPort = 7;
    static constexpr int kWidth = 256;        // pixels per grabber line
    static constexpr double kLineRate = 2000; // producer lines per second
    // Blocks of 32 ms: a scan loses none unless the machine stalls the camera for half a second.
    static constexpr int kBlockLines = 64;

    // A stage at 5120 steps/mm (threadpitch 10, degstep 1.8, 256 microsteps) on COM7, a 4 mm travel
    // at 20 mm/s, the camera at the producer's line rate: 400 lines.
    static Settings DefaultSettings();
    static sim::MachineConfig Machine();

    explicit FerrolinRig(const sim::MachineConfig& machine = Machine())
        : StageRig("Ferrolin", "ferrolinset.xml", kComPort, machine)
    {
    }
};

// True when `message` is `text`, then "\nfile: Ferrolin, line: " and a line number.
inline bool IsFerrolinError(const std::string& message, const std::string& text)
{
    return IsSourceError(message, text, "Ferrolin");
}

// Each raster line is a whole chart line, byte for byte, the one its position gives. A grabber that
// finds no request waiting loses the block, as a real one does when the machine falls behind (the
// simulator counts these overruns): its lines stay zero, at most as many as it lost since the rig set
// it up, and nothing else.
inline void ExpectCameraChartLines(const raster_descriptor_t& raster)
{
    ASSERT_NE(raster.data, nullptr);
    ASSERT_EQ(get_sl_size(raster) / 8, size_t(raster.width) * 3);
    const uint64_t blockLines = static_cast<uint64_t>(sim::CurrentConfig().blockLines);
    const uint64_t dropped = sim::GetCounters(0).overruns;
    const ChartLineReading reading = ReadCameraRaster(raster);
    EXPECT_EQ(reading.wrongLines, 0) << reading.firstWrong;
    EXPECT_LE(static_cast<uint64_t>(reading.zeroLines), dropped * blockLines)
        << "lines missing that the grabber did not drop";
}
