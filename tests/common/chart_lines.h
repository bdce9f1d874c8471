// Reading a scanned raster of the simulated grabber's chart line by line: every line must be the
// chart line that its position gives (the first line's index + its row), or zero where the grabber
// did not deliver it. Works on Ferrolin's 8-bit lines and on Gemmaris's merged 16-bit lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lattice/raster.h"
#include "mvIMPACT/acquire_simulation.h"

// What a reading found.
struct ChartLineReading {
    int64_t lines = 0;       // raster lines
    int64_t zeroLines = 0;   // lines that are zero from end to end
    int64_t firstZero = -1;  // the first of them
    int64_t wrongLines = 0;  // lines that are neither zero nor the chart line their position gives
    std::string firstWrong;  // what the first wrong line held
    int64_t firstIndex = -1; // the chart index (camera line) that raster line 0 stands for; -1: all zero
};

namespace chart_lines_detail {

template <typename Sample>
bool AllZero(const Sample* line, size_t samples)
{
    return std::all_of(line, line + samples, [](Sample s) { return s == 0; });
}

}  // namespace chart_lines_detail

// Ferrolin's raster (8-bit RGB): each line either zero or, byte for byte, chart line
// firstIndex + row.
inline ChartLineReading ReadCameraRaster(const raster_descriptor_t& raster)
{
    namespace sim = mvIMPACT::acquire::simulation;
    ChartLineReading reading;
    reading.lines = raster.height;
    const size_t lineBytes = get_sl_size(raster) / 8;
    std::vector<unsigned char> expected(lineBytes);
    for (int row = 0; row < raster.height; ++row) {
        const unsigned char* line = get_sl_pointer(raster, row);
        if (chart_lines_detail::AllZero(line, lineBytes)) {
            reading.zeroLines += 1;
            if (reading.firstZero < 0)
                reading.firstZero = row;
            continue;
        }
        const uint32_t index = sim::ChartLineIndex(line);
        if (reading.firstIndex < 0)
            reading.firstIndex = static_cast<int64_t>(index) - row;
        const int64_t wanted = reading.firstIndex + row;
        sim::ChartLine(static_cast<uint32_t>(wanted), raster.width, 0, 0, expected.data());
        if (std::memcmp(line, expected.data(), lineBytes) != 0 && ++reading.wrongLines == 1)
            reading.firstWrong = "line " + std::to_string(row) + " holds chart line " + std::to_string(index) +
                                 ", not " + std::to_string(wanted);
    }
    return reading;
}

// One half of a merged output line: the sums of chart lines first .. first + n - 1 of grabber
// `device`'s chart (width pixels a line), scaled by 256 / n in single precision, truncated.
inline std::vector<uint16_t> MergedChartHalf(int64_t first, int n, int width, int device)
{
    namespace sim = mvIMPACT::acquire::simulation;
    const size_t count = static_cast<size_t>(width) * 3;
    std::vector<uint32_t> sums(count, 0);
    std::vector<unsigned char> line(count);
    for (int j = 0; j < n; ++j) {
        sim::ChartLine(static_cast<uint32_t>(first + j), width, 0, 0, line.data(), device);
        for (size_t k = 0; k < count; ++k)
            sums[k] += line[k];
    }
    const float f = static_cast<float>(256.0 / n);
    std::vector<uint16_t> samples(count);
    for (size_t k = 0; k < count; ++k)
        samples[k] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(sums[k]) * f));
    return samples;
}

// The sum of n samples that a merged sample holds: the s for which the camera's truncated
// single-precision s x 256 / n is that sample (below 2 for n of 128 or more, so rounding alone would
// not find it).
inline int64_t MergedSampleSum(uint16_t sample, int n)
{
    const float f = static_cast<float>(256.0 / n);
    const auto scaled = [f](int64_t sum) {
        return static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(sum) * f));
    };
    const int64_t guess = static_cast<int64_t>(sample / static_cast<double>(f));
    for (int64_t sum = std::max<int64_t>(0, guess - 1); sum <= guess + 2; ++sum)
        if (scaled(sum) == sample)
            return sum;
    return guess;
}

// The chart index of the first of the n camera lines summed into a merged output line, from the sums
// of the index bytes 192..195: the indices of n consecutive lines add up to n x first + n (n - 1) / 2.
inline int64_t MergedLineIndex(const uint16_t* line, int n)
{
    int64_t sum = 0;
    for (int j = 3; j >= 0; --j)
        sum = sum * 256 + MergedSampleSum(line[192 + j], n);
    return (sum - static_cast<int64_t>(n) * (n - 1) / 2) / n;
}

// Gemmaris's merged raster (16-bit, grabber 1's line left, grabber 2's right, n camera lines a line):
// each line either zero or, in each half, the sums of its grabber's chart lines firstIndex + row x n
// .. + n - 1.
inline ChartLineReading ReadMergedRaster(const raster_descriptor_t& raster, int n)
{
    ChartLineReading reading;
    reading.lines = raster.height;
    const size_t samples = static_cast<size_t>(raster.width) * 3;
    const size_t half = samples / 2;
    const int cameraWidth = raster.width / 2;
    for (int row = 0; row < raster.height; ++row) {
        const uint16_t* line = reinterpret_cast<const uint16_t*>(get_sl_pointer(raster, row));
        if (chart_lines_detail::AllZero(line, samples)) {
            reading.zeroLines += 1;
            if (reading.firstZero < 0)
                reading.firstZero = row;
            continue;
        }
        const int64_t index = MergedLineIndex(line, n);
        if (reading.firstIndex < 0)
            reading.firstIndex = index - static_cast<int64_t>(row) * n;
        const int64_t wanted = reading.firstIndex + static_cast<int64_t>(row) * n;
        const std::vector<uint16_t> expected1 = MergedChartHalf(wanted, n, cameraWidth, 0);
        const std::vector<uint16_t> expected2 = MergedChartHalf(wanted, n, cameraWidth, 1);
        const bool left = std::equal(expected1.begin(), expected1.end(), line);
        const bool right = std::equal(expected2.begin(), expected2.end(), line + half);
        if (!(left && right) && ++reading.wrongLines == 1)
            reading.firstWrong = "line " + std::to_string(row) + " holds chart lines from " + std::to_string(index) +
                                 (left ? "" : " (left half wrong)") + (right ? "" : " (right half wrong)") +
                                 ", not from " + std::to_string(wanted);
    }
    return reading;
}

// The text a scan that lost lines ends with: "the frame grabber did not deliver N of M lines (first
// missing: line K)".
inline std::string ShortfallText(const ChartLineReading& reading)
{
    return "the frame grabber did not deliver " + std::to_string(reading.zeroLines) + " of " +
           std::to_string(reading.lines) + " lines (first missing: line " + std::to_string(reading.firstZero) + ")";
}
