// The device's test chart as the pixel channel sends it, so a test can check every received byte.
#pragma once

#include <cstddef>
#include <cstdint>

const int kChartWidth = 7296;
const std::size_t kChartLineBytes = 7296 * 3;

// Sample c (0 R, 1 G, 2 B) of pixel x in chart line `line`: the line index as 32 bars of 8 pixels
// (most significant bit first, white for a set bit), then diagonal stripes.
inline std::uint8_t ChartSample(int line, int x, int c)
{
    if (x < 256)
        return (static_cast<std::uint32_t>(line) >> (31 - x / 8)) & 1u ? 255 : 0;
    const std::uint32_t u = static_cast<std::uint32_t>(x);
    const std::uint32_t l = static_cast<std::uint32_t>(line);
    switch (c) {
    case 0: return static_cast<std::uint8_t>(u);
    case 1: return static_cast<std::uint8_t>(u + l);
    default: return static_cast<std::uint8_t>(u - 2 * l);
    }
}

// The index that a received line's bars carry (the middle of each bar decides).
inline int ChartLineIndex(const unsigned char* line)
{
    std::uint32_t index = 0;
    for (int bar = 0; bar < 32; ++bar)
        index = (index << 1) | (line[(bar * 8 + 4) * 3] > 127 ? 1u : 0u);
    return static_cast<int>(index);
}

// Offset of the first byte of a received line that differs from chart line `line`; kChartLineBytes
// when all match.
inline std::size_t FirstChartMismatch(const unsigned char* received, int line)
{
    for (std::size_t k = 0; k < kChartLineBytes; ++k)
        if (received[k] != ChartSample(line, static_cast<int>(k / 3), static_cast<int>(k % 3)))
            return k;
    return kChartLineBytes;
}
