// Test rig for the Gemmaris plug-in loaded with dlopen: the stage rig with Gemmaris's settings file,
// its stage and two grabbers, and what a merged output line must hold.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <vector>

#include "chart_lines.h"
#include "stage_rig.h"

class GemmarisRig : public StageRig {
public:
    static constexpr int kComPort = 8;
    static constexpr int kWidth = 256;         // pixels per grabber line; 512 in the merged line
    static constexpr double kLineRate = 2000;  // producer lines per second on each grabber
    static constexpr int kBlockLines = 16;

    // A stage at 5120 steps/mm (threadpitch 10, degstep 1.8, 256 microsteps) on COM8, a 4 mm travel
    // at 20 mm/s; 300 lines/s give 381 dpi along the transport, three times the sensor's 127 dpi, so
    // three camera lines make one output line of 127 dpi: 20 output lines.
    static Settings DefaultSettings()
    {
        return {{"threadpitch", "10"}, {"degstep", "1.8"},    {"microsteps", "8"},
                {"homemode", "0"},     {"motorpresent", "1"}, {"ComPortString", "COM" + std::to_string(kComPort)},
                {"startpos", "2"},     {"stoppos", "6"},      {"placepos", "0"},
                {"vmotion", "20"},     {"linespersec", "300"}, {"ccdresolution", "127"},
                {"softsync", "0"}};
    }

    static sim::MachineConfig Machine()
    {
        sim::MachineConfig config;
        config.devices = 2;
        config.width = kWidth;
        config.lineRate = kLineRate;
        config.blockLines = kBlockLines;
        config.loadResultForced = true;  // the grabber setting file's content is not ours to ship
        config.loadResult = 0;
        return config;
    }

    explicit GemmarisRig(const sim::MachineConfig& machine = Machine())
        : StageRig("Gemmaris", "gemmarisset.xml", kComPort, machine)
    {
    }
};

// True when `message` is `text`, then "\nfile: Gemmaris, line: " and a line number.
inline bool IsGemmarisError(const std::string& message, const std::string& text)
{
    return IsSourceError(message, text, "Gemmaris");
}

// The output geometry the camera derives: N, yOut and H, as doubles in the camera's own order.
struct OutputGeometry {
    int n;
    double yOut;
    int height;
};
inline OutputGeometry ExpectedGeometry(double linesPerSecond, double vmotion, double ccd, double start, double stop)
{
    const double y = linesPerSecond / vmotion * 25.4;
    const int length = static_cast<int>(std::fabs(start - stop) * 1000.0);
    const int n = y / ccd > 1.0 ? static_cast<int>(y / ccd) : 1;
    const double yOut = y / n;
    return {n, yOut, static_cast<int>((yOut / 25.4) * (length * 0.001))};
}

// The line that tells a completed capture's pairing on the debugger output. Groups: 1 and 3 the blocks
// grabbers 1 and 2 merged, 2 and 4 their unpaired blocks, 5, 6 and 7 the frames lost on grabber 1
// only, on grabber 2 only and on both.
inline const std::regex& CompletedPairingLine()
{
    static const std::regex line("Gemmaris: capture complete: grabber 1 merged (\\d+) blocks, (\\d+) unpaired; "
                                 "grabber 2 merged (\\d+) blocks, (\\d+) unpaired; frames lost: (\\d+) on "
                                 "grabber 1 only, (\\d+) on grabber 2 only, (\\d+) on both\n");
    return line;
}

// One half of merged output line k: the sums of camera lines first + kN .. first + kN + N - 1 of
// `device`'s chart, scaled by 256/N in single precision.
inline std::vector<uint16_t> ExpectedMergedHalf(uint32_t first, int k, int n, int device)
{
    return MergedChartHalf(first + static_cast<int64_t>(k) * n, n, GemmarisRig::kWidth, device);
}

inline std::vector<uint16_t> MergedHalf(const raster_descriptor_t& raster, int k, int device)
{
    const int samples = GemmarisRig::kWidth * 3;
    const uint16_t* line = reinterpret_cast<const uint16_t*>(get_sl_pointer(raster, k)) + device * samples;
    return std::vector<uint16_t>(line, line + samples);
}

// Each half of every output line holds the sums of consecutive chart lines of its own grabber. The
// capture starts at some block of each grabber's stream; that block is found from output line 0, and
// its first chart line is left in startLine[device] when given.
inline void ExpectMergedChart(const raster_descriptor_t& raster, int n, uint32_t* startLine = nullptr)
{
    ASSERT_NE(raster.data, nullptr);
    ASSERT_EQ(raster.width, 2 * GemmarisRig::kWidth);
    for (int device : {0, 1}) {
        SCOPED_TRACE(device == 0 ? "grabber 1, left" : "grabber 2, right");
        const std::vector<uint16_t> firstLine = MergedHalf(raster, 0, device);
        uint32_t first = 0;
        bool found = false;
        for (uint32_t block = 0; block < 4096 && !found; ++block) {
            first = block * GemmarisRig::kBlockLines;
            found = ExpectedMergedHalf(first, 0, n, device) == firstLine;
        }
        ASSERT_TRUE(found) << "output line 0 is no sum of chart lines";
        if (startLine)
            startLine[device] = first;
        int wrong = 0;
        for (int k = 0; k < raster.height; ++k)
            if (MergedHalf(raster, k, device) != ExpectedMergedHalf(first, k, n, device) && ++wrong <= 3)
                ADD_FAILURE() << "output line " << k << " is not the sum of chart lines from " << first + k * n;
        EXPECT_EQ(wrong, 0);
    }
}
