// The blocks the grabber benchmarks feed their cameras: the simulated grabber's default line and block
// size at its default line rate, the machine set up with them, and one block of its test chart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mvIMPACT/acquire_simulation.h"

namespace grabber_bench {

const int kWidth = 7296;
const size_t kLineBytes = kWidth * 3;  // 21,888 bytes
const int kBlockLines = 32;
const size_t kBlockBytes = kLineBytes * kBlockLines;
const double kDefaultRate = 22050.0;

// Sets the simulated machine up with `devices` grabbers of the default line and block feeding their
// chart at `lineRate` lines/s (0: none), loading any setting file.
inline void ResetMachine(double lineRate, int devices = 1)
{
    mvIMPACT::acquire::simulation::MachineConfig config;
    config.devices = devices;
    config.lineRate = lineRate;
    config.width = kWidth;
    config.blockLines = kBlockLines;
    config.loadResultForced = true;
    mvIMPACT::acquire::simulation::Reset(config);
}

// Lines 0 to kBlockLines - 1 of grabber `device`'s chart.
inline std::vector<unsigned char> ChartBlock(int device = 0)
{
    std::vector<unsigned char> block(kBlockBytes);
    for (int j = 0; j < kBlockLines; ++j)
        mvIMPACT::acquire::simulation::ChartLine(static_cast<uint32_t>(j), kWidth, 0, 0, &block[kLineBytes * j],
                                                 device);
    return block;
}

}  // namespace grabber_bench
